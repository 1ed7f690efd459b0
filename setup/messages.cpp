#include "setup/messages.h"

#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

// The Application event log's source for boxes nobody saw; its own name, so an admin can filter
// for it.
static const char kEventSource[] = "Folvane Printer Driver Setup";

// 1 when someone can see and answer a box in this process's window station. A station whose
// flags cannot be read is taken as visible: the box is shown, as it always was.
static int SessionIsVisible(void)
{
    HWINSTA station = GetProcessWindowStation();
    if (station == NULL)
        return 1;
    USEROBJECTFLAGS flags;
    DWORD needed = 0;
    if (!GetUserObjectInformationA(station, UOI_FLAGS, &flags, sizeof flags, &needed))
        return 1;
    return (flags.dwFlags & WSF_VISIBLE) != 0;
}

static WORD EventTypeOf(UINT style)
{
    switch (style & 0xF0) {
    case MB_ICONHAND: return EVENTLOG_ERROR_TYPE;
    case MB_ICONQUESTION: return EVENTLOG_WARNING_TYPE; // a question left unasked: nothing ran
    default: return EVENTLOG_INFORMATION_TYPE;
    }
}

// A box in a session nobody sees would wait until the deployment tool gives up (an hour, for
// some). It is answered at once instead, with the answer that changes least: Cancel where the
// box has it, so an unattended run that asks first changes nothing, else OK. What the box said
// and the answer go to the Application event log, where the admin of an unattended machine
// looks. The event's ID is the box's style and its category the answer, so the event says
// exactly which box it stands for; its second string says the same in words.
static int AnswerUnseen(const char* text, UINT style)
{
    const int answer = (style & 0xF) == MB_OKCANCEL ? IDCANCEL : IDOK;
    const char* how =
        answer == IDCANCEL
            ? "Answered Cancel without showing the box: nobody can see or answer boxes in this "
              "session, so nothing was changed. Start the setup with the argument quiet to "
              "install without asking."
            : "Answered OK without showing the box: nobody can see or answer boxes in this "
              "session.";
    HANDLE eventLog = RegisterEventSourceA(NULL, kEventSource);
    if (eventLog != NULL) {
        LPCSTR strings[2] = {text, how};
        ReportEventA(eventLog, EventTypeOf(style), (WORD)answer, style, NULL, 2, 0, strings, NULL);
        DeregisterEventSource(eventLog);
    }
    return answer;
}

int ShowMessage(const char* text, UINT style)
{
    if (!SessionIsVisible())
        return AnswerUnseen(text, style);
    return MessageBoxA(NULL, text, SETUP_TITLE, style);
}

void ShowInformation(const char* text)
{
    ShowMessage(text, STYLE_INFORMATION);
}

void ShowError(const char* text)
{
    ShowMessage(text, STYLE_ERROR);
}

void ReportSystemError(void)
{
    ReportErrorCode(GetLastError());
}

void ReportErrorCode(DWORD code)
{
    if (code == 0)
        return;

    char text[256];
    // IGNORE_INSERTS: without an argument list, a text holding %1 would make the system read
    // arguments that are not there. With it, such a text is shown as it stands.
    DWORD stored = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL,
                                  code, 0, text, sizeof text, NULL);
    if (stored == 0) {
        // Codes are 32-bit; an NTSTATUS-like code with the top bit set reads as negative, as it
        // would where long is 32 bits wide.
        snprintf(text, sizeof text, "Unknown error %ld", (long)(int32_t)code);
    } else {
        text[sizeof text - 1] = '\0';
        size_t length = strlen(text);
        while (length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n'))
            text[--length] = '\0';
    }
    ShowError(text);
}

void ReportRuntimeError(void)
{
    int number = errno;
    if (number == 0)
        return;
    ShowError(strerror(number));
}
