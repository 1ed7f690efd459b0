#include "tools/check/captured_box.h"

#include "platform/platform.h"

namespace {

bool boxShown = false;
std::string boxText;

} // namespace

void ForgetBoxes()
{
    boxShown = false;
    boxText.clear();
}

bool LastBoxText(std::string& text)
{
    if (boxShown)
        text = boxText;
    return boxShown;
}

// Keeps the text instead of showing it. The core ignores the button of an error box; IDOK is
// what a person would have pressed.
#ifdef _WIN32
// The core calls user32's MessageBoxA through its import slot; the slot defined here is found
// before user32's, so the call lands in CapturedBox and user32 is never asked.
namespace {
int WINAPI CapturedBox(HWND owner, LPCSTR text, LPCSTR caption, UINT style)
#else
int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT style)
#endif
{
    (void)owner;
    (void)caption;
    (void)style;
    boxShown = true;
    boxText = text != NULL ? text : "";
    return IDOK;
}

#ifdef _WIN32
} // namespace

extern "C" {
int(WINAPI* __imp_MessageBoxA)(HWND, LPCSTR, LPCSTR, UINT) = CapturedBox;
}
#endif
