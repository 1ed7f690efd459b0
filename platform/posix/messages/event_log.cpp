// The Application event log of the stand-in machine: <root>/eventlog/Application.log, one line per
// event, appended whole so that runs at once never mix their lines:
//   TIME<TAB>TYPE<TAB>SOURCE<TAB>ID<TAB>CATEGORY<TAB>STRING...
// TIME in UTC (2026-12-13T16:21:41Z), TYPE Error, Warning or Information, the strings escaped as
// in the box log. Each event is also written to stderr, where a cron job's or a unit's output is
// read, with the causes the stand-in knows under an error, as under an error box.
//
// The program logs the boxes it answered itself because nobody could see them; such an event's
// ID is the box's style and its category the answer, so the run report lists it among the boxes.
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/posix/messages/reported_causes.h"
#include "platform/posix/report/run_report.h"
#include "platform/posix/support/run_failure.h"
#include "platform/posix/support/errors.h"
#include "platform/posix/support/escape_text.h"
#include "platform/posix/support/machine.h"
#include "platform/posix/support/write_all.h"

namespace {

struct EventSource {
    std::string name;
};

std::mutex lock;
std::map<HANDLE, std::unique_ptr<EventSource>> sources;

const char* TypeWord(WORD type)
{
    switch (type) {
    case EVENTLOG_ERROR_TYPE: return "Error";
    case EVENTLOG_WARNING_TYPE: return "Warning";
    case EVENTLOG_INFORMATION_TYPE: return "Information";
    default: return NULL;
    }
}

std::string UtcNow()
{
    time_t now = time(NULL);
    struct tm parts;
    gmtime_r(&now, &parts);
    char text[32];
    strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

std::string EventLogPath()
{
    return MachineRoot() + "/eventlog/Application.log";
}

} // namespace

// The local machine's log only, as the program asks for it.
HANDLE RegisterEventSourceA(LPCSTR server, LPCSTR source)
{
    ErrnoKept kept;
    if (server != NULL && server[0] != '\0')
        return Refuse(RPC_S_SERVER_UNAVAILABLE, (HANDLE)NULL);
    if (source == NULL || source[0] == '\0')
        return Refuse(ERROR_INVALID_PARAMETER, (HANDLE)NULL);
    auto entry = std::make_unique<EventSource>(EventSource{source});
    HANDLE handle = entry.get();
    std::lock_guard<std::mutex> hold(lock);
    sources[handle] = std::move(entry);
    return handle;
}

BOOL DeregisterEventSource(HANDLE eventLog)
{
    ErrnoKept kept;
    std::lock_guard<std::mutex> hold(lock);
    if (sources.erase(eventLog) == 0)
        return Refuse(ERROR_INVALID_HANDLE);
    return TRUE;
}

BOOL ReportEventA(HANDLE eventLog, WORD type, WORD category, DWORD eventId, PSID user,
                  WORD stringCount, DWORD dataSize, LPCSTR* strings, LPVOID data)
{
    ErrnoKept kept; // the C library's error an error event reports, read for its causes
    (void)user;
    (void)data;
    std::string source;
    {
        std::lock_guard<std::mutex> hold(lock);
        auto found = sources.find(eventLog);
        if (found == sources.end())
            return Refuse(ERROR_INVALID_HANDLE);
        source = found->second->name;
    }
    const char* typeWord = TypeWord(type);
    if (typeWord == NULL || (stringCount > 0 && strings == NULL) || dataSize != 0)
        return Refuse(ERROR_INVALID_PARAMETER);
    // An error event stands for an error box nobody could see: the run ends failed, and what it
    // must put back goes back before the event is written.
    if (type == EVENTLOG_ERROR_TYPE)
        RunFailing();
    std::vector<std::string> texts;
    for (WORD i = 0; i < stringCount; i++)
        texts.push_back(strings[i] != NULL ? strings[i] : "");

    std::string line = UtcNow() + "\t" + typeWord + "\t" + EscapeText(source) + "\t" +
                       std::to_string(eventId) + "\t" + std::to_string(category);
    for (const std::string& text : texts)
        line += "\t" + EscapeText(text);
    std::string path = EventLogPath();
    if (MakeFolders(MachineRoot() + "/eventlog") == 0)
        AppendLine(path.c_str(), line + "\n");

    std::vector<TracedCause> causes;
    if (type == EVENTLOG_ERROR_TYPE && !texts.empty())
        causes = CausesOfReportedFailure(texts[0], kept.saved);
    std::string shown = std::string("Application event log, ") + typeWord + " (" + source +
                        ", event " + std::to_string(eventId) + "):\n";
    for (const std::string& text : texts)
        shown += "  " + text + "\n";
    for (const TracedCause& cause : causes)
        shown += CauseLine(cause) + "\n";
    WriteAll(STDERR_FILENO, shown.data(), shown.size());

    if (!texts.empty())
        NoteUnseenBox((UINT)eventId, source.c_str(), texts[0].c_str(), category, causes);
    return TRUE;
}
