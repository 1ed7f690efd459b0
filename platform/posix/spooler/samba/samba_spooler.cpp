#include "platform/posix/spooler/samba/samba_spooler.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <set>
#include <utility>

#include "platform/posix/process/ending_signals.h"
#include "platform/posix/report/run_report.h"
#include "platform/posix/spooler/samba/samba_files.h"
#include "platform/posix/spooler/samba/samba_journal.h"
#include "platform/posix/spooler/samba/samba_logon.h"
#include "platform/posix/spooler/samba/smb_library.h"
#include "platform/posix/support/errors.h"
#include "platform/posix/support/native_path.h"
#include "platform/posix/support/run_failure.h"
#include "platform/posix/support/trace.h"
#include "platform/posix/support/windows_name.h"

namespace {

bool EndsWith(const std::string& text, const std::string& tail)
{
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

} // namespace

// After each command the channel sends a line rpcclient does not know, and its "command not
// found" answer marks where the command's own answer ends. rpcclient reads its input through
// stdio and waits for more in poll(): a marker that reached its buffer together with the command
// would sit there unread until the next write. So the marker is written only once the pipe holds
// nothing: the command has been read, alone.
RpcChannel::RpcChannel(Starter start, long long answerMilliseconds, std::string place)
    : start_(std::move(start)), answerMilliseconds_(answerMilliseconds), place_(std::move(place))
{
}

RpcChannel::~RpcChannel()
{
    EndChild(child_);
}

// A server may drop an idle session (seen after a thousand registrations and removals, while a
// long upload went on beside it): rpcclient then answers the next command with its one line
// saying it could not open the pipe, and the command never reached the server. The session is
// then opened again once, with the same logon (read once per run), and the command sent again:
// harmless for every command, since the first never ran.
DWORD RpcChannel::Exchange(const char* operation, const std::string& command,
                           std::string& answer)
{
    std::lock_guard<std::mutex> hold(lock_);
    DWORD error = ExchangeOnce(operation, command, answer);
    if (error != ERROR_SUCCESS || !SessionDropped(answer))
        return error;
    EndChild(child_, 5);
    return ExchangeOnce(operation, command, answer);
}

DWORD RpcChannel::ExchangeOnce(const char* operation, const std::string& command,
                               std::string& answer)
{
    answer.clear();
    if (child_.pid < 0) {
        DWORD error = start_(operation, child_);
        if (error != ERROR_SUCCESS)
            return error;
    }
    long long deadline = MonotonicMilliseconds() + answerMilliseconds_;
    std::string marker = "folvane-end-" + std::to_string(++serial_);
    std::string ending = "command not found: " + marker + "\n";
    std::string received;
    int written = WriteToChild(child_, command + "\n", received, deadline);
    bool drained = written == 0 && Drained(received, deadline);
    if (drained)
        written = WriteToChild(child_, marker + "\n", received, deadline);
    if (drained && written == 0 && ReadUntil(ending, received, deadline)) {
        answer = received.substr(0, received.size() - ending.size());
        // A line the pipe carried before the first answer (a banner) belongs to nobody.
        return ERROR_SUCCESS;
    }
    // The child ended (it could not connect, or lost the server) or hangs: everything it said
    // says why. A child that hangs is not waited for. The next call starts a new one.
    bool late = MonotonicMilliseconds() >= deadline;
    EndChild(child_, late ? 0 : 5);
    if (late) {
        TraceCause(operation, place_,
                   "no answer in " + std::to_string(answerMilliseconds_) + " ms",
                   RPC_S_SERVER_UNAVAILABLE);
        return RPC_S_SERVER_UNAVAILABLE;
    }
    return ReadFailedExchange(operation, received, place_);
}

// Waits until the child has read all we wrote, reading its answers meanwhile.
bool RpcChannel::Drained(std::string& received, long long deadline)
{
    for (;;) {
        int unread = 0;
        if (ioctl(child_.input, FIONREAD, &unread) != 0)
            return false;
        if (unread == 0)
            return true;
        if (MonotonicMilliseconds() >= deadline)
            return false;
        if (ReadFromChild(child_, received, 1) < 0)
            return false; // it ended with our command unread
    }
}

// Reads until received ends with the whole line ending.
bool RpcChannel::ReadUntil(const std::string& ending, std::string& received, long long deadline)
{
    while (!EndsWith(received, ending) ||
           (received.size() > ending.size() &&
            received[received.size() - ending.size() - 1] != '\n')) {
        long long left = deadline - MonotonicMilliseconds();
        if (left <= 0)
            return false;
        if (ReadFromChild(child_, received, left > 1000 ? 1000 : (int)left) < 0)
            return false;
    }
    return true;
}

namespace {

// A command that gets no answer in this time finds the server gone; registering one driver
// takes well under a second.
const long long kAnswerMilliseconds = 120 * 1000;

// Starts rpcclient on the server the settings name, with the configuration, the port and the
// run's logon (on pipes, so that the password is in no file, argument or environment of its: the
// logon variables it would read itself are withheld), and names in UTF-8.
DWORD StartRpcclient(const char* operation, ChildProcess& child)
{
    DWORD error;
    const SambaSettings* settings = CurrentSambaSettings(operation, error);
    if (settings == NULL)
        return error;
    const SambaLogon& logon = RunLogon();
    std::vector<std::string> argv = {"rpcclient"};
    if (!settings->conf.empty())
        argv.insert(argv.end(), {"--configfile", settings->conf});
    if (settings->port != 0)
        argv.insert(argv.end(), {"--port", std::to_string(settings->port)});
    argv.insert(argv.end(), {"--authentication-file", "/dev/fd/3"});
    if (!logon.hasPassword)
        argv.push_back("--no-pass"); // never a password prompt on the terminal of a quiet run
    argv.push_back("--option=unix charset=UTF-8");
    // The address alone, which rpcclient cannot take for a binding string (checked).
    argv.push_back(settings->host);
    // The user and domain as an authentication file on a pipe, its descriptor 3; the password
    // alone in a file in memory, its descriptor 4, read as PASSWD_FILE=/dev/fd/4: the
    // authentication file's "password = " form drops the blanks a password may begin with, and
    // rpcclient reads PASSWD_FD more than once, finding a pipe empty the second time, where each
    // opening of /dev/fd/4 reads the memory file from its start.
    int logonFds[2];
    int passwordFd = -1;
    if (pipe2(logonFds, O_CLOEXEC) != 0) {
        TraceCause(operation, "rpcclient", ErrnoCause(errno), RPC_S_SERVER_UNAVAILABLE);
        return RPC_S_SERVER_UNAVAILABLE;
    }
    // A few bytes, far below what a pipe holds: written whole before the child reads.
    int started = WriteSambaLogon(logon, logonFds[1]);
    close(logonFds[1]);
    std::vector<int> handOvers = {logonFds[0]};
    std::vector<std::string> added;
    if (started == 0 && logon.hasPassword) {
        passwordFd = memfd_create("folvane-logon", MFD_CLOEXEC);
        if (passwordFd < 0)
            started = errno;
        else
            started = WriteSambaPassword(logon, passwordFd);
        if (started == 0) {
            handOvers.push_back(passwordFd);
            added.push_back("PASSWD_FILE=/dev/fd/4");
        }
    }
    if (started == 0)
        started = StartChild(argv, child, handOvers,
                             {"PASSWD", "PASSWD_FILE", "PASSWD_FD", "USER", "LOGNAME"}, added);
    close(logonFds[0]);
    if (passwordFd >= 0)
        close(passwordFd);
    if (started != 0) {
        TraceCause(operation, "rpcclient", ErrnoCause(started), RPC_S_SERVER_UNAVAILABLE);
        return RPC_S_SERVER_UNAVAILABLE;
    }
    return ERROR_SUCCESS;
}

RpcChannel& Session(const SambaSettings& settings)
{
    static RpcChannel session(StartRpcclient, kAnswerMilliseconds, settings.place);
    return session;
}

// ERROR_SUCCESS when the command (ANSI) fits rpcclient's line once in UTF-8, else 87 with the
// cause traced.
DWORD CheckFits(const char* operation, const SambaSettings& settings, const std::string& command)
{
    std::string utf8 = AnsiToUtf8(command);
    if (SambaCommandFits(utf8))
        return ERROR_SUCCESS;
    TraceCause(operation, settings.place,
               "a command of " + std::to_string(utf8.size()) +
                   " bytes, past the 8191 of rpcclient's line",
               ERROR_INVALID_PARAMETER);
    return ERROR_INVALID_PARAMETER;
}

// Sends a command (ANSI) as UTF-8 and gives its answer back in ANSI; 87 for a command that does
// not fit rpcclient's line, before anything is sent.
DWORD Send(const char* operation, const SambaSettings& settings, const std::string& command,
           std::string& answer)
{
    DWORD fits = CheckFits(operation, settings, command);
    if (fits != ERROR_SUCCESS)
        return fits;
    std::string utf8 = AnsiToUtf8(command);
    std::string received;
    DWORD error = Session(settings).Exchange(operation, utf8, received);
    // A name Windows-1252 cannot spell reads as an A function hands it out: with Windows' best
    // fit ("Kaldoran Ā PS" as "Kaldoran A PS"), else '?'; the other names of the answer are
    // whole. Such a name cannot be said back: the server compares names as spelled (letter case
    // aside), so deleting the best-fit spelling removes a driver of exactly that name or none
    // (1797), never the one listed, as on Windows.
    Utf8ToAnsiBestFit(received, answer);
    return error;
}

// 87 for what cannot be sent, its cause traced; the caller passes the code on (no last error is
// set here).
DWORD InvalidParameter(const char* operation, const SambaSettings& settings,
                       const std::string& cause)
{
    TraceCause(operation, settings.place, cause, ERROR_INVALID_PARAMETER);
    return ERROR_INVALID_PARAMETER;
}

// Windows' ERROR_OPERATION_ABORTED.
const DWORD kOperationAborted = 995;

// A run that has failed (a signal's thread is putting its drivers back) asks for nothing more.
DWORD Ending(const char* operation, const SambaSettings* settings)
{
    TraceCause(operation, settings != NULL ? settings->place : "server",
               "the run is ending: it failed, or a signal ends it", kOperationAborted);
    return kOperationAborted;
}

// The folder in an environment's folder where the server keeps a registered driver's files:
// Samba files a driver under the version it finds for the environment, not the one asked for,
// and that is 3 (a driver of Windows NT 4 and later) everywhere but in "Windows 4.0" (0).
std::string VersionFolder(const Environment& environment)
{
    return std::string(environment.name) == "Windows 4.0" ? "0" : "3";
}

// Sends the driver's files and registers it; then checks that the server's registered copies
// are the bytes sent.
DWORD SendAndRegister(const SambaSettings& settings, const Environment& environment,
                      const DriverRecord& driver, const std::string (&files)[3],
                      const std::string& command, bool& sent)
{
    sent = false;
    std::string folder = environment.folder;
    std::string versionFolder = VersionFolder(environment);
    std::string local = DriverDirectory(environment);
    // The names in the program's code page, as rpcclient's command carries them; on this disk and
    // in an SMB path they are UTF-8.
    std::string names[3];
    for (size_t i = 0; i < 3; i++)
        names[i] = NativePath(files[i].c_str());
    for (const std::string& name : names) {
        // A run a signal is ending stops after the file under way, before anything else
        // changes on the server.
        if (RunHasFailed())
            return Ending("AddPrinterDriverA", &settings);
        DWORD failure = SendDriverFile(settings, folder, versionFolder, local + name, name);
        if (failure != ERROR_SUCCESS)
            return failure;
    }
    if (RunHasFailed())
        return Ending("AddPrinterDriverA", &settings);
    sent = true;
    std::string answer;
    DWORD error = Send("AddPrinterDriverA", settings, command, answer);
    if (error == ERROR_SUCCESS)
        error = ReadAddAnswer(driver.name, answer, settings.place);
    for (size_t i = 0; i < 3 && error == ERROR_SUCCESS; i++)
        error = CheckRegisteredFile(settings, folder, versionFolder, local + names[i], names[i]);
    return error;
}

void EndLogon()
{
    WipeSambaLogon(RunLogon());
}

// Opens the run's whole session at its first call, before anything on the server changes: the
// logon read, the client library loaded, rpcclient logged on (it enforces the encryption the
// configuration requires, which the library does not: so it goes first), and [print$] reached
// and written to under the same logon, in the upload folder and in the registered copies' one.
// A run that cannot finish is thereby refused before its first deletion, and the server keeps
// every driver it had. The outcome stands for the process: each later call fails with the same
// code and cause. ERROR_SUCCESS, or the code with its cause traced under operation.
DWORD OpenSession(const char* operation, const Environment& environment,
                  const SambaSettings*& settings)
{
    static std::mutex lock;
    static bool tried = false;
    static DWORD outcome = ERROR_SUCCESS;
    static TracedCause why;
    std::lock_guard<std::mutex> hold(lock);
    DWORD error;
    settings = CurrentSambaSettings(operation, error);
    if (settings == NULL)
        return error;
    if (tried) {
        if (outcome != ERROR_SUCCESS)
            TraceCause(operation, why.path, why.cause, outcome);
        return outcome;
    }
    tried = true;
    ForgetLastCause();
    outcome = ReadSambaLogon(operation, *settings, RunLogon());
    atexit(EndLogon);
    std::string cause;
    if (outcome == ERROR_SUCCESS && LoadSmbLibrary(cause) == NULL) {
        outcome = ERROR_MOD_NOT_FOUND;
        TraceCause(operation, "libsmbclient.so.0", cause, outcome);
    }
    std::string answer;
    if (outcome == ERROR_SUCCESS)
        outcome = Send(operation, *settings,
                       "getdriverdir \"" + std::string(environment.name) + "\"", answer);
    if (outcome == ERROR_SUCCESS)
        outcome = OpenSambaShare(operation, *settings, environment.folder,
                                  VersionFolder(environment));
    why = LastCause();
    return outcome;
}

// Held through each operation on the server, the putting back of a failed run's drivers
// included: a signal's thread puts them back only once the operation under way has ended, and
// the two never share the rpcclient session or the client library's context midway.
std::mutex& OperationLock()
{
    static std::mutex lock;
    return lock;
}

// The environment's drivers as the server lists them at level 3, read once, when the run's
// first deletion is recorded; read again for a driver it does not hold (registered since).
DWORD Registrations(const SambaSettings& settings, const Environment& environment, bool fresh,
                    const std::vector<DriverRecord>*& listing)
{
    static std::vector<DriverRecord> drivers;
    static std::string listed; // the environment listed; "" none yet
    listing = &drivers;
    if (!fresh && listed == environment.name)
        return ERROR_SUCCESS;
    std::string answer;
    DWORD error = Send("DeletePrinterDriverA", settings,
                       "enumdrivers 3 \"" + std::string(environment.name) + "\"", answer);
    if (error == ERROR_SUCCESS)
        error = ReadListAnswer(environment.name, answer, drivers, settings.place, 3);
    listed = error == ERROR_SUCCESS ? environment.name : "";
    return error;
}

// The driver's whole registration, to be recorded before it is deleted: ERROR_SUCCESS, or the
// code with its cause traced, and then the driver is not deleted, since what the deletion
// destroys could not be put back.
DWORD RecordedRegistration(const SambaSettings& settings, const Environment& environment,
                           const std::string& name, DriverRecord& registration)
{
    const std::vector<DriverRecord>* listing;
    DWORD error = Registrations(settings, environment, false, listing);
    if (error == ERROR_SUCCESS && !FindRegistration(*listing, name, registration)) {
        error = Registrations(settings, environment, true, listing);
        if (error == ERROR_SUCCESS && !FindRegistration(*listing, name, registration)) {
            TraceCause("DeletePrinterDriverA", settings.place,
                       "the server's level-3 listing does not hold the driver",
                       ERROR_UNKNOWN_PRINTER_DRIVER);
            return ERROR_UNKNOWN_PRINTER_DRIVER;
        }
    }
    if (error != ERROR_SUCCESS)
        return error;
    if (!CanPutBack(registration))
        return InvalidParameter("DeletePrinterDriverA", settings,
                                "a driver whose registration could not be sent back if the run "
                                "failed: \"" + AnsiToUtf8(name) + "\"");
    return ERROR_SUCCESS;
}

// Registers one deleted driver again, its files put back in the upload folder from the server's
// own copies first; ERROR_SUCCESS or the code, its cause traced.
DWORD PutBack(const SambaSettings& settings, const DriverRecord& driver,
              std::set<std::string>& inUploadFolder)
{
    const Environment* environment = FindEnvironment(driver.environment.c_str());
    if (environment == NULL)
        return InvalidParameter("AddPrinterDriverA", settings,
                                "an environment the server does not know");
    std::string folder = environment->folder;
    std::string versionFolder = VersionFolder(*environment);
    for (const std::string& name : RegisteredFileNames(driver)) {
        std::string native = NativePath(name.c_str());
        if (inUploadFolder.count(native) != 0)
            continue;
        DWORD error = PutRegisteredCopyBack(settings, folder, versionFolder, native);
        if (error != ERROR_SUCCESS)
            return error;
        inUploadFolder.insert(native);
    }
    std::string command = PutBackCommand(driver);
    std::string answer;
    DWORD error = Send("AddPrinterDriverA", settings, command, answer);
    if (error == ERROR_SUCCESS)
        error = ReadAddAnswer(driver.name, answer, settings.place);
    // The same registration sent twice is harmless: once more when the session was lost (the
    // next exchange starts a new one).
    if (error == RPC_S_SERVER_UNAVAILABLE) {
        error = Send("AddPrinterDriverA", settings, command, answer);
        if (error == ERROR_SUCCESS)
            error = ReadAddAnswer(driver.name, answer, settings.place);
    }
    return error;
}

// The run failed: each driver it deleted and did not register again is registered again, and
// the run report told which were and which could not be (with the cause).
void PutBackDeleted()
{
    std::lock_guard<std::mutex> hold(OperationLock());
    std::vector<DriverRecord> drivers = DriversToPutBack();
    if (drivers.empty())
        return;
    DWORD error;
    const SambaSettings* settings = CurrentSambaSettings("AddPrinterDriverA", error);
    std::set<std::string> inUploadFolder;
    for (const DriverRecord& driver : drivers) {
        ForgetLastCause();
        error = settings == NULL ? error : PutBack(*settings, driver, inUploadFolder);
        if (error == ERROR_SUCCESS) {
            NoteRestored(driver.name);
            continue;
        }
        const TracedCause& cause = LastCause();
        NoteLost(driver.name, error, cause.operation.empty() ? "" : CauseLine(cause));
    }
}

} // namespace

DWORD SambaList(const Environment& environment, std::vector<DriverRecord>& drivers)
{
    std::lock_guard<std::mutex> hold(OperationLock());
    const SambaSettings* settings;
    DWORD error = OpenSession("EnumPrinterDriversA", environment, settings);
    if (error != ERROR_SUCCESS)
        return error;
    std::string answer;
    error = Send("EnumPrinterDriversA", *settings,
                 "enumdrivers 2 \"" + std::string(environment.name) + "\"", answer);
    if (error != ERROR_SUCCESS)
        return error;
    return ReadListAnswer(environment.name, answer, drivers, settings->place);
}

DWORD SambaAdd(const DriverRecord& driver)
{
    DWORD error;
    const SambaSettings* settings = CurrentSambaSettings("AddPrinterDriverA", error);
    if (settings == NULL)
        return error;
    std::string files[3] = {AnsiName(LastName(NativePath(driver.driverPath.c_str()))),
                            AnsiName(LastName(NativePath(driver.dataFile.c_str()))),
                            AnsiName(LastName(NativePath(driver.configFile.c_str())))};
    // The refused name is named, in UTF-8 and quoted: the admin has a folder of many to search.
    if (!SambaCarries(driver.name))
        return InvalidParameter("AddPrinterDriverA", *settings,
                                "a driver name the server cannot take: \"" +
                                    AnsiToUtf8(driver.name) + "\"");
    for (const std::string& file : files)
        if (!SambaCarriesFileName(file))
            return InvalidParameter("AddPrinterDriverA", *settings,
                                    "a file name the server cannot take: \"" +
                                        AnsiToUtf8(file) + "\"");
    const Environment* environment = FindEnvironment(driver.environment.c_str());
    if (environment == NULL)
        return InvalidParameter("AddPrinterDriverA", *settings,
                                "an environment the server does not know");
    std::string command = "adddriver \"" + driver.environment + "\" \"" + driver.name + ":" +
                          files[0] + ":" + files[1] + ":" + files[2] +
                          ":NULL:NULL:RAW:NULL\" " + std::to_string(driver.version);
    // Refused before any file is sent.
    error = CheckFits("AddPrinterDriverA", *settings, command);
    if (error != ERROR_SUCCESS)
        return error;
    std::lock_guard<std::mutex> hold(OperationLock());
    if (RunHasFailed())
        return Ending("AddPrinterDriverA", settings);
    // The whole session first, once per process: a server that refuses the logon, or the
    // encryption one side requires, is given no file.
    error = OpenSession("AddPrinterDriverA", *environment, settings);
    if (error != ERROR_SUCCESS)
        return error;
    bool sent;
    error = SendAndRegister(*settings, *environment, driver, files, command, sent);
    // A file another run was replacing at that moment (the server found none, or registered
    // another's bytes): sent and registered once more, after which the answer stands.
    if (sent && (error == ERROR_FILE_NOT_FOUND || error == ERROR_SHARING_VIOLATION))
        error = SendAndRegister(*settings, *environment, driver, files, command, sent);
    // A driver of this name deleted earlier in the run is replaced, not to be put back.
    if (error == ERROR_SUCCESS)
        JournalRegistered(driver.name);
    return error;
}

DWORD SambaDelete(const Environment& environment, const std::string& name)
{
    std::lock_guard<std::mutex> hold(OperationLock());
    const SambaSettings* settings;
    DWORD error = OpenSession("DeletePrinterDriverA", environment, settings);
    if (error != ERROR_SUCCESS)
        return error;
    if (RunHasFailed())
        return Ending("DeletePrinterDriverA", settings);
    // A name the server listed but rpcclient's command line cannot say back (a line break, a
    // quote): that driver is kept, and the removal goes on with the others.
    if (!SambaCarries(name))
        return InvalidParameter("DeletePrinterDriverA", *settings,
                                "a listed driver name rpcclient cannot send back");
    // Windows' spooler refuses to delete a driver a printer uses (3001). Samba refuses it only for
    // a printer defined as a share of its own: a printer loaded from a printcap through
    // [printers] was left naming a driver that is gone (measured on 4.17). So the server's
    // printers are asked first, and the driver kept as Windows keeps it.
    std::string printers;
    error = Send("DeletePrinterDriverA", *settings, "enumprinters 2", printers);
    if (error == ERROR_SUCCESS)
        error = ReadPrintersAnswer(name, printers, settings->place);
    if (error != ERROR_SUCCESS)
        return error;
    // In a run, what the deletion destroys is written down first; a driver whose registration
    // cannot be recorded is kept.
    bool journaled = RunBegun();
    if (journaled) {
        DriverRecord registration;
        error = RecordedRegistration(*settings, environment, name, registration);
        if (error != ERROR_SUCCESS)
            return error;
        if (JournalIsEmpty()) {
            WhenRunFails(PutBackDeleted);
            CatchEndingSignals();
        }
        JournalBeforeDeletion(registration);
    }
    // No version: every version of the driver in this environment goes, and no flag asks for
    // its files to go too.
    std::string answer;
    error = Send("DeletePrinterDriverA", *settings,
                 "deldriverex \"" + name + "\" \"" + environment.name + "\"", answer);
    if (error == ERROR_SUCCESS)
        error = ReadDeleteAnswer(environment.name, name, answer, settings->place);
    // A refusal leaves the driver where it was; a lost server may have deleted it or not, and
    // registering it again is harmless either way.
    if (journaled && error != ERROR_SUCCESS && error != RPC_S_SERVER_UNAVAILABLE)
        JournalDeletionRefused();
    return error;
}
