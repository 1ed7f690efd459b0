#include "platform/posix/report/run_report.h"

#include <ctype.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <mutex>

#include "platform/posix/report/json_text.h"
#include "platform/posix/support/errors.h"
#include "platform/posix/support/machine.h"
#include "platform/posix/support/native_path.h"
#include "platform/posix/support/write_all.h"

namespace {

const char kSetupFailed[] = "Setup failed!"; // the program's last box of a failed run

struct Box {
    UINT style;
    std::string caption;
    std::string text;
    int button;
    std::vector<TracedCause> causes;
    bool shown;
};

struct Kept {
    std::string name;
    DWORD code;
};

struct Registered {
    std::string name;
    std::string driver;
    std::string data;
    std::string config;
};

struct Lost {
    std::string name;
    DWORD code;
    std::string cause;
};

struct Record {
    std::string path; // WINSHIM_REPORT; "" while nothing is recorded
    std::string spooler = "sqlite";
    std::string server; // "" none
    std::vector<std::string> restored;
    std::vector<Lost> lost;
    std::string endingSignal; // "" none
    std::vector<Box> boxes;
    std::vector<std::string> removed;
    std::vector<Kept> kept;
    std::vector<Registered> registered;
    bool registrationRefused = false;
    std::string refusedName; // the driver of the last registration refused
};

std::mutex lock;
Record record;

const char* ReportPath()
{
    const char* path = getenv("WINSHIM_REPORT");
    return path != NULL && path[0] != '\0' ? path : NULL;
}

std::string CodeOrNull(bool known, DWORD code)
{
    return known ? std::to_string(code) : "null";
}

std::string TextOrNull(const char* text)
{
    return text != NULL ? JsonString(text) : "null";
}

const char* AnswerWord(int button)
{
    return button == IDOK ? "ok" : button == IDCANCEL ? "cancel" : "none";
}

std::string List(const std::vector<std::string>& items)
{
    if (items.empty())
        return "[]";
    std::string list = "[\n";
    for (size_t i = 0; i < items.size(); i++)
        list += "    " + items[i] + (i + 1 < items.size() ? ",\n" : "\n");
    return list + "  ]";
}

bool IsErrorBox(const Box& box)
{
    return (box.style & 0xF0) == MB_ICONHAND;
}

// The code a failure box reports: its cause's, else the one whose system text it is, else the
// number of the program's own "Unknown error N" for a code no text was found for.
bool BoxCode(const Box& box, const TracedCause* cause, DWORD& code)
{
    if (cause != NULL && cause->code != ERROR_SUCCESS) {
        code = cause->code;
        return true;
    }
    if (FindSystemErrorCode(box.text, code))
        return true;
    long number;
    char rest;
    if (sscanf(box.text.c_str(), "Unknown error %ld%c", &number, &rest) == 1) {
        code = (DWORD)number;
        return true;
    }
    return false;
}

// The failure: the box that said why, right before "Setup failed!", or "Setup failed!" itself
// when it stood alone; with the cause the stand-in wrote under either, and the driver (JSON) of
// the registration the run stopped at.
std::string Failure(const std::vector<Box>& boxes, size_t failedAt, const std::string& driver)
{
    const Box* said = &boxes[failedAt];
    if (failedAt > 0 && IsErrorBox(boxes[failedAt - 1]))
        said = &boxes[failedAt - 1];
    const TracedCause* cause = NULL;
    for (const Box* box : {said, &boxes[failedAt]})
        if (cause == NULL && !box->causes.empty())
            cause = &box->causes.front();
    DWORD code = ERROR_SUCCESS;
    bool known = BoxCode(*said, cause, code);
    return "{\"text\": " + JsonName(said->text) + ", \"code\": " + CodeOrNull(known, code) +
           ", \"operation\": " + TextOrNull(cause ? cause->operation.c_str() : NULL) +
           ", \"path\": " + TextOrNull(cause ? cause->path.c_str() : NULL) +
           ", \"cause\": " + TextOrNull(cause ? cause->cause.c_str() : NULL) +
           ", \"driver\": " + driver + "}";
}

// A run a signal ended: no box said why, the signal did.
std::string SignalFailure(const std::string& signalName)
{
    return "{\"text\": null, \"code\": null, \"operation\": null, \"path\": null, "
           "\"cause\": " +
           JsonString("ended by " + signalName) + ", \"driver\": null}";
}

// The name of a report's temporary file (ReplaceFileWhole): "." NAME "." and the six letters
// and digits mkostemp puts in place of XXXXXX.
bool IsTemporaryReportName(const std::string& entry, const std::string& name)
{
    std::string start = "." + name + ".";
    if (entry.size() != start.size() + 6 || entry.compare(0, start.size(), start) != 0)
        return false;
    for (size_t at = start.size(); at < entry.size(); at++)
        if (!isalnum((unsigned char)entry[at]))
            return false;
    return true;
}

// A run killed between writing its report and putting it in place leaves the temporary file
// for good. One older than an hour is no run's still at work (a run writes it in well under a
// second), so it goes; only files of this report's own name, and only those this process may
// remove: another user's in a shared folder stays, unremarked.
void RemoveAbandonedReports(const std::string& path)
{
    const time_t kAbandonedAfter = 3600;
    std::string folder = FolderOf(path);
    std::string name = LastName(path);
    DIR* entries = opendir(folder.c_str());
    if (entries == NULL)
        return;
    time_t now = time(NULL);
    while (struct dirent* entry = readdir(entries)) {
        if (!IsTemporaryReportName(entry->d_name, name))
            continue;
        std::string temporary = folder + entry->d_name;
        struct stat info;
        if (lstat(temporary.c_str(), &info) == 0 && info.st_mtime < now - kAbandonedAfter)
            unlink(temporary.c_str());
    }
    closedir(entries);
}

} // namespace

bool StartRunReport()
{
    const char* path = ReportPath();
    std::lock_guard<std::mutex> hold(lock);
    record = Record();
    if (path == NULL)
        return true;
    RemoveAbandonedReports(path);
    if (unlink(path) != 0 && errno != ENOENT) {
        // Left there, it would be read as this run's verdict, whatever this run does.
        fprintf(stderr,
                "winshim: WINSHIM_REPORT: cannot remove the earlier report %s: %s; the run "
                "stops before it changes anything, so that it is not read as this run's\n",
                path, ErrnoCause(errno).c_str());
        return false;
    }
    record.path = path;
    return true;
}

void NoteBox(UINT style, const char* caption, const char* text, int button,
             const std::vector<TracedCause>& causes)
{
    std::lock_guard<std::mutex> hold(lock);
    if (!record.path.empty())
        record.boxes.push_back(Box{style, caption, text, button, causes, true});
}

void NoteUnseenBox(UINT style, const char* source, const char* text, int button,
                   const std::vector<TracedCause>& causes)
{
    std::lock_guard<std::mutex> hold(lock);
    if (!record.path.empty())
        record.boxes.push_back(Box{style, source, text, button, causes, false});
}

void NoteDeletion(const char* name, DWORD result)
{
    std::lock_guard<std::mutex> hold(lock);
    if (record.path.empty() || name == NULL)
        return;
    if (result == ERROR_SUCCESS)
        record.removed.push_back(name);
    else
        record.kept.push_back(Kept{name, result});
}

void NoteRegistration(const char* name, const char* driverPath, const char* dataFile,
                      const char* configFile)
{
    std::lock_guard<std::mutex> hold(lock);
    if (!record.path.empty())
        record.registered.push_back(Registered{name, LastName(NativePath(driverPath)),
                                               LastName(NativePath(dataFile)),
                                               LastName(NativePath(configFile))});
}

void NoteRefusedRegistration(const char* name)
{
    std::lock_guard<std::mutex> hold(lock);
    if (record.path.empty())
        return;
    record.registrationRefused = name != NULL;
    record.refusedName = name != NULL ? name : "";
}

void NoteSpooler(const std::string& spooler, const std::string& server)
{
    std::lock_guard<std::mutex> hold(lock);
    record.spooler = spooler;
    record.server = server;
}

void NoteRestored(const std::string& name)
{
    std::lock_guard<std::mutex> hold(lock);
    if (!record.path.empty())
        record.restored.push_back(name);
}

void NoteLost(const std::string& name, DWORD code, const std::string& cause)
{
    std::lock_guard<std::mutex> hold(lock);
    if (!record.path.empty())
        record.lost.push_back(Lost{name, code, cause});
}

void NoteEndingSignal(const char* signalName)
{
    std::lock_guard<std::mutex> hold(lock);
    record.endingSignal = signalName;
}

std::string RunReportDocument()
{
    std::lock_guard<std::mutex> hold(lock);
    const std::string& spooler = record.spooler;
    std::string server = record.server.empty() ? "null" : JsonString(record.server);

    std::string outcome = "installed";
    size_t failedAt = record.boxes.size();
    for (size_t i = 0; i < record.boxes.size(); i++) {
        const Box& box = record.boxes[i];
        if ((box.style & 0xF) == MB_OKCANCEL && box.button != IDOK) {
            outcome = "cancelled";
            break;
        }
        if (IsErrorBox(box) && box.text == kSetupFailed) {
            outcome = "failed";
            failedAt = i;
            break;
        }
    }

    // A signal that ended the run after its boxes is its failure, unless a box said so first.
    bool signalled = !record.endingSignal.empty() && outcome != "failed";
    if (signalled)
        outcome = "failed";

    std::vector<std::string> removed, kept, registered, boxes, restored, lost;
    for (const std::string& name : record.restored)
        restored.push_back(JsonName(name));
    for (const Lost& driver : record.lost)
        lost.push_back("{\"name\": " + JsonName(driver.name) + ", \"code\": " +
                       std::to_string(driver.code) + ", \"text\": " +
                       TextOrNull(SystemErrorText(driver.code)) + ", \"cause\": " +
                       JsonString(driver.cause) + "}");
    for (const std::string& name : record.removed)
        removed.push_back(JsonName(name));
    for (const Kept& driver : record.kept)
        kept.push_back("{\"name\": " + JsonName(driver.name) + ", \"code\": " +
                       std::to_string(driver.code) + ", \"text\": " +
                       TextOrNull(SystemErrorText(driver.code)) + "}");
    for (const Registered& driver : record.registered)
        registered.push_back("{\"name\": " + JsonName(driver.name) + ", \"driver\": " +
                             JsonString(driver.driver) + ", \"data\": " +
                             JsonString(driver.data) + ", \"config\": " +
                             JsonString(driver.config) + "}");
    for (const Box& box : record.boxes) {
        char style[16];
        snprintf(style, sizeof style, "0x%04x", box.style);
        boxes.push_back(std::string("{\"style\": \"") + style + "\", \"title\": " +
                        JsonName(box.caption) + ", \"text\": " + JsonName(box.text) +
                        ", \"answer\": \"" + AnswerWord(box.button) + "\", \"shown\": " +
                        (box.shown ? "true" : "false") + "}");
    }

    return "{\n"
           "  \"format\": 2,\n"
           "  \"outcome\": \"" + outcome + "\",\n"
           "  \"spooler\": " + JsonString(spooler) + ",\n"
           "  \"server\": " + server + ",\n"
           "  \"root\": " + JsonString(MachineRoot()) + ",\n"
           "  \"environment\": " + JsonString(CurrentEnvironment().name) + ",\n"
           "  \"removed\": " + List(removed) + ",\n"
           "  \"kept\": " + List(kept) + ",\n"
           "  \"registered\": " + List(registered) + ",\n"
           "  \"restored\": " + List(restored) + ",\n"
           "  \"lost\": " + List(lost) + ",\n"
           "  \"boxes\": " + List(boxes) + ",\n"
           "  \"failure\": " +
           (signalled ? SignalFailure(record.endingSignal)
            : outcome == "failed"
                ? Failure(record.boxes, failedAt,
                          record.registrationRefused ? JsonName(record.refusedName) : "null")
                : std::string("null")) +
           "\n}\n";
}

int ReplaceFileWhole(const std::string& path, const std::string& text)
{
    size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    // In the same folder, so that the rename is one step of one file system; a dot first, so
    // that a reader listing the folder for reports passes it over.
    std::string temporary = folder + "." + path.substr(folder.size()) + ".XXXXXX";
    int fd = mkostemp(&temporary[0], O_CLOEXEC);
    if (fd < 0)
        return errno;
    // Readable as any file this process makes (mkostemp's own mode is 0600).
    mode_t mask = umask(0);
    umask(mask);
    int error = fchmod(fd, 0666 & ~mask) != 0 ? errno : 0;
    if (error == 0)
        error = WriteAll(fd, text.data(), text.size());
    if (error == 0 && fsync(fd) != 0)
        error = errno;
    if (close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0 && rename(temporary.c_str(), path.c_str()) != 0)
        error = errno;
    if (error != 0) {
        unlink(temporary.c_str());
        return error;
    }
    // The rename lasts once the folder is on disk too.
    int dir = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
    return 0;
}

void FinishRunReport()
{
    std::string path;
    {
        std::lock_guard<std::mutex> hold(lock);
        path = record.path;
    }
    if (path.empty())
        return;
    int error = ReplaceFileWhole(path, RunReportDocument());
    if (error != 0)
        fprintf(stderr, "winshim: WINSHIM_REPORT: cannot write the run report %s: %s\n",
                path.c_str(), ErrnoCause(error).c_str());
}

void ResetRunReport()
{
    std::lock_guard<std::mutex> hold(lock);
    record = Record();
}
