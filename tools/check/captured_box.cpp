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

// The core shows a box only where someone can see it, and logs it as an event elsewhere; the
// checker takes every box's text itself, whatever session it runs in, so its station is always
// one where boxes are seen.
#ifdef _WIN32
int checkerStationTag;

HWINSTA WINAPI CapturedStation(void)
{
    return (HWINSTA)&checkerStationTag;
}

BOOL WINAPI CapturedStationFlags(HANDLE object, int index, PVOID info, DWORD length,
                                 LPDWORD needed)
#else
namespace {
int checkerStationTag;
}

HWINSTA GetProcessWindowStation(void)
{
    return &checkerStationTag;
}

BOOL GetUserObjectInformationA(HANDLE object, int index, PVOID info, DWORD length,
                               LPDWORD needed)
#endif
{
    (void)object;
    if (needed != NULL)
        *needed = sizeof(USEROBJECTFLAGS);
    if (index != UOI_FLAGS || info == NULL || length < sizeof(USEROBJECTFLAGS))
        return FALSE;
    USEROBJECTFLAGS flags = {FALSE, FALSE, WSF_VISIBLE};
    *(USEROBJECTFLAGS*)info = flags;
    return TRUE;
}

#ifdef _WIN32
} // namespace

extern "C" {
int(WINAPI* __imp_MessageBoxA)(HWND, LPCSTR, LPCSTR, UINT) = CapturedBox;
HWINSTA(WINAPI* __imp_GetProcessWindowStation)(void) = CapturedStation;
BOOL(WINAPI* __imp_GetUserObjectInformationA)(HANDLE, int, PVOID, DWORD, LPDWORD) =
    CapturedStationFlags;
}
#endif
