#include "tools/captured_box.h"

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
int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT style)
{
    (void)owner;
    (void)caption;
    (void)style;
    boxShown = true;
    boxText = text != NULL ? text : "";
    return IDOK;
}
