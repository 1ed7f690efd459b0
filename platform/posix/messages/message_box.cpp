// MessageBoxA without a window system. A box is answered, in this order of preference, from
// WINSHIM_ANSWERS (scripts and tests), on the terminal (a person), or not at all (written to
// stderr, result 0, which the program takes as Cancel). Every box shown or attempted is also
// appended to WINSHIM_BOXLOG when that is set, so tests read back exactly what a user saw.
// Under an error box, however it is answered, the causes the stand-in knows of the failure it
// reports go to stderr, one line each as the trace has them (reported_causes.h). Each box, its
// answer and those causes go into the run report too (run_report.h).
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/posix/support/escape_text.h"
#include "platform/posix/messages/reported_causes.h"
#include "platform/posix/report/run_report.h"
#include "platform/posix/support/run_failure.h"
#include "platform/posix/support/errors.h"
#include "platform/posix/support/windows_name.h"
#include "platform/posix/support/write_all.h"

namespace {

const UINT kButtonsMask = 0x0000000F;
const UINT kIconMask = 0x000000F0;

enum class Answer { Ok, Cancel, None };

void AppendToBoxLog(const char* text, const char* caption, UINT style)
{
    const char* log = getenv("WINSHIM_BOXLOG");
    if (log == NULL || log[0] == '\0')
        return;
    char styleText[16];
    snprintf(styleText, sizeof styleText, "0x%04x", style);
    AppendLine(log, std::string(styleText) + "\t" + EscapeText(caption) + "\t" + EscapeText(text) +
                        "\n");
}

// The whole text on the terminal or stderr; a box that cannot be drawn is still answered.
void Show(int fd, const std::string& text)
{
    WriteAll(fd, text.data(), text.size());
}

// The n-th answer of WINSHIM_ANSWERS for this process; false when the variable is not set.
bool ScriptedAnswer(Answer& answer)
{
    static std::mutex lock;
    static size_t boxesAnswered = 0;
    const char* answers = getenv("WINSHIM_ANSWERS");
    if (answers == NULL)
        return false;
    std::lock_guard<std::mutex> hold(lock);
    std::vector<std::string> list;
    std::stringstream stream(answers);
    for (std::string item; std::getline(stream, item, ',');) {
        item.erase(0, item.find_first_not_of(" \t"));
        item.erase(item.find_last_not_of(" \t") + 1);
        list.push_back(item);
    }
    size_t index = boxesAnswered++;
    // Past the end of the list, and for a word it does not know, no box could be shown.
    answer = Answer::None;
    // The words in any letter case: no character outside ASCII folds onto an ASCII letter under
    // Windows' rule, so this is A-Z alone.
    if (index < list.size() && CompareWindowsNames(list[index], "ok") == 0)
        answer = Answer::Ok;
    else if (index < list.size() && CompareWindowsNames(list[index], "cancel") == 0)
        answer = Answer::Cancel;
    return true;
}

const char* IconLabel(UINT style)
{
    switch (style & kIconMask) {
    case MB_ICONHAND: return "[X] ";
    case MB_ICONQUESTION: return "[?] ";
    case MB_ICONINFORMATION: return "[i] ";
    default: return "";
    }
}

// The box as lines of text: the caption, the text with its line breaks, then the buttons.
std::string DrawBox(const char* text, const char* caption, UINT style)
{
    std::vector<std::string> lines;
    std::string current = IconLabel(style);
    std::string indent(current.size(), ' ');
    for (const char* p = text; *p != '\0'; p++) {
        if (*p == '\r' && p[1] == '\n')
            continue;
        if (*p == '\r' || *p == '\n') {
            lines.push_back(current);
            current = indent;
        } else {
            current += *p;
        }
    }
    lines.push_back(current);
    bool okCancel = (style & kButtonsMask) == MB_OKCANCEL;
    std::string buttons = okCancel ? "[ OK ]  [ Cancel ]" : "[ OK ]";

    size_t width = std::max(strlen(caption) + 2, buttons.size());
    for (const std::string& line : lines)
        width = std::max(width, line.size());
    std::string box = "\n+- " + std::string(caption) + " " +
                      std::string(width - strlen(caption), '-') + "+\n";
    auto row = [&](const std::string& content) {
        box += "| " + content + std::string(width - content.size(), ' ') + " |\n";
    };
    row("");
    for (const std::string& line : lines)
        row(line);
    row("");
    row(std::string(width - buttons.size(), ' ') + buttons);
    box += "+" + std::string(width + 2, '-') + "+\n";
    box += okCancel ? "Enter: OK    Esc or c: Cancel\n" : "Enter: OK\n";
    return box;
}

// Puts the terminal into single-key mode for as long as it lives. Signals from the keyboard are
// taken as keys too, so that Ctrl-C cancels the box instead of killing the process with the
// terminal left silent.
struct RawTerminal {
    int fd;
    struct termios saved;
    bool changed = false;
    explicit RawTerminal(int terminal) : fd(terminal)
    {
        if (tcgetattr(fd, &saved) != 0)
            return;
        struct termios raw = saved;
        raw.c_lflag &= ~(tcflag_t)(ICANON | ECHO | ISIG);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        // Keys typed before the box appeared must not answer it.
        changed = tcsetattr(fd, TCSAFLUSH, &raw) == 0;
    }
    ~RawTerminal()
    {
        if (changed)
            tcsetattr(fd, TCSANOW, &saved);
    }
};

// Waits for Enter (OK) or Escape, c, Ctrl-C, Ctrl-D (Cancel). Other keys are passed over, the
// escape sequences of arrow and function keys included.
Answer ReadAnswer(int terminal)
{
    for (;;) {
        unsigned char key;
        ssize_t got = read(terminal, &key, 1);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return Answer::None; // the terminal went away
        if (key == '\r' || key == '\n')
            return Answer::Ok;
        if (key == 'c' || key == 'C' || key == 3 || key == 4)
            return Answer::Cancel;
        if (key == 27) {
            // A lone Escape is the key itself; bytes right behind it are a key's sequence.
            struct pollfd more = {terminal, POLLIN, 0};
            if (poll(&more, 1, 50) <= 0)
                return Answer::Cancel;
            unsigned char rest[16];
            while (poll(&more, 1, 0) > 0 && read(terminal, rest, sizeof rest) > 0) {
            }
        }
    }
}

int ButtonFor(Answer answer, UINT buttons)
{
    switch (answer) {
    case Answer::Ok: return IDOK;
    case Answer::Cancel: return buttons == MB_OKCANCEL ? IDCANCEL : IDOK;
    default: return 0;
    }
}

} // namespace

// Shows a modal box and returns the button chosen: IDOK, IDCANCEL, or 0 when no box could be
// shown. Escape on a box that has only OK gives IDOK, as on Windows. Only MB_OK and MB_OKCANCEL
// boxes are offered; the other button sets are refused with 87.
int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT style)
{
    int readError = errno; // what a text of the C library's was made from
    (void)owner;
    // An error box ends the run failed: what the run must put back goes back first, while the
    // run still holds its lock, and before the box waits for anyone.
    if ((style & kIconMask) == MB_ICONHAND)
        RunFailing();
    if (text == NULL)
        text = "";
    if (caption == NULL)
        caption = "Error"; // Windows' caption for a box that names none
    AppendToBoxLog(text, caption, style);

    UINT buttons = style & kButtonsMask;
    if (buttons != MB_OK && buttons != MB_OKCANCEL) {
        NoteBox(style, caption, text, 0, {});
        return Refuse<int>(ERROR_INVALID_PARAMETER, 0);
    }

    std::vector<TracedCause> reported;
    if ((style & kIconMask) == MB_ICONHAND)
        reported = CausesOfReportedFailure(text, readError);
    std::string causes;
    for (const TracedCause& cause : reported)
        causes += CauseLine(cause) + "\n";

    Answer answer;
    int button;
    if (!ScriptedAnswer(answer)) {
        int terminal = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (terminal < 0) {
            Show(STDERR_FILENO, DrawBox(text, caption, style) + causes +
                                    "(no terminal to answer on: the box counts as not shown)\n");
            NoteBox(style, caption, text, 0, reported);
            return 0;
        }
        {
            // Single-key mode before the box is drawn, so that a key pressed as soon as it shows
            // is not lost to the switch.
            RawTerminal raw(terminal);
            Show(terminal, DrawBox(text, caption, style));
            Show(STDERR_FILENO, causes);
            answer = ReadAnswer(terminal);
        }
        button = ButtonFor(answer, buttons);
        Show(terminal, button == IDOK ? "OK\n" : button == IDCANCEL ? "Cancel\n" : "\n");
        close(terminal);
    } else {
        Show(STDERR_FILENO, causes);
        button = ButtonFor(answer, buttons);
    }
    NoteBox(style, caption, text, button, reported);
    return button;
}
