#include "platform/posix/samba_spooler.h"

#include <ctype.h>
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <mutex>

#include "platform/posix/child_process.h"
#include "platform/posix/errors.h"
#include "platform/posix/native_path.h"
#include "platform/posix/trace.h"

namespace {

// A command that gets no answer in this time finds the server gone; registering one driver
// takes well under a second.
const int kAnswerSeconds = 120;

std::string Variable(const char* name)
{
    const char* value = getenv(name);
    return value != NULL ? value : "";
}

// What the trace names as the place of a failure: the server's configuration.
std::string ServerName()
{
    std::string conf = Variable("WINSHIM_SAMBA_CONF");
    return conf.empty() ? "smb.conf" : conf;
}

// The Windows code behind a WERR name rpcclient prints; 0 for one we do not map.
DWORD WerrCode(const std::string& name)
{
    static const struct {
        const char* name;
        DWORD code;
    } kCodes[] = {
        {"WERR_FILE_NOT_FOUND", ERROR_FILE_NOT_FOUND},
        {"WERR_BADFILE", ERROR_FILE_NOT_FOUND},
        // A driver file the server cannot open: what Windows reports for a missing one.
        {"WERR_APP_INIT_FAILURE", ERROR_FILE_NOT_FOUND},
        {"WERR_PATH_NOT_FOUND", ERROR_PATH_NOT_FOUND},
        {"WERR_ACCESS_DENIED", ERROR_ACCESS_DENIED},
        {"WERR_NOT_ENOUGH_MEMORY", ERROR_NOT_ENOUGH_MEMORY},
        {"WERR_NOMEM", ERROR_NOT_ENOUGH_MEMORY},
        {"WERR_WRITE_PROTECT", ERROR_WRITE_PROTECT},
        {"WERR_SHARING_VIOLATION", ERROR_SHARING_VIOLATION},
        {"WERR_FILE_EXISTS", ERROR_FILE_EXISTS},
        {"WERR_INVALID_PARAMETER", ERROR_INVALID_PARAMETER},
        {"WERR_INVALID_PARAM", ERROR_INVALID_PARAMETER},
        {"WERR_DISK_FULL", ERROR_DISK_FULL},
        {"WERR_INSUFFICIENT_BUFFER", ERROR_INSUFFICIENT_BUFFER},
        {"WERR_INVALID_NAME", ERROR_INVALID_NAME},
        {"WERR_INVALID_LEVEL", ERROR_INVALID_LEVEL},
        {"WERR_UNKNOWN_LEVEL", ERROR_INVALID_LEVEL},
        {"WERR_IO_DEVICE", ERROR_IO_DEVICE},
        {"WERR_UNKNOWN_PRINTER_DRIVER", ERROR_UNKNOWN_PRINTER_DRIVER},
        {"WERR_INVALID_ENVIRONMENT", ERROR_INVALID_ENVIRONMENT},
        {"WERR_PRINTER_DRIVER_IN_USE", ERROR_PRINTER_DRIVER_IN_USE},
    };
    for (const auto& entry : kCodes)
        if (name == entry.name)
            return entry.code;
    return 0;
}

// Credentials the server refused, as rpcclient names them on connecting.
bool IsRefusedLogon(const std::string& status)
{
    static const char* const kRefused[] = {
        "NT_STATUS_LOGON_FAILURE",        "NT_STATUS_ACCESS_DENIED",
        "NT_STATUS_WRONG_PASSWORD",       "NT_STATUS_NO_SUCH_USER",
        "NT_STATUS_ACCOUNT_DISABLED",     "NT_STATUS_ACCOUNT_LOCKED_OUT",
        "NT_STATUS_PASSWORD_EXPIRED",     "NT_STATUS_ACCOUNT_RESTRICTION",
        "NT_STATUS_PASSWORD_MUST_CHANGE", "NT_STATUS_LOGON_TYPE_NOT_GRANTED",
    };
    for (const char* refused : kRefused)
        if (status == refused)
            return true;
    return false;
}

// The first WERR_ or NT_STATUS_ name in text, or "".
std::string StatusName(const std::string& text)
{
    size_t at = std::string::npos;
    for (const char* prefix : {"WERR_", "NT_STATUS_"}) {
        size_t found = text.find(prefix);
        if (found < at)
            at = found;
    }
    if (at == std::string::npos)
        return "";
    size_t end = at;
    while (end < text.size() && (isalnum((unsigned char)text[end]) || text[end] == '_'))
        end++;
    return text.substr(at, end - at);
}

// The last non-empty line of text, for a cause with no status name in it.
std::string LastLine(const std::string& text)
{
    size_t end = text.find_last_not_of("\r\n");
    if (end == std::string::npos)
        return "";
    size_t start = text.find_last_of('\n', end);
    start = start == std::string::npos ? 0 : start + 1;
    return text.substr(start, end + 1 - start);
}

// The code for an answer that reports a failure, with its cause traced under operation.
DWORD FailureCode(const char* operation, const std::string& answer)
{
    std::string status = StatusName(answer);
    DWORD code = status.compare(0, 5, "WERR_") == 0 ? WerrCode(status) : 0;
    if (code == 0)
        code = IsRefusedLogon(status) ? ERROR_ACCESS_DENIED : RPC_S_SERVER_UNAVAILABLE;
    std::string cause = status.empty() ? LastLine(answer) : status;
    TraceCause(operation, ServerName(), cause.empty() ? "no answer" : cause, code);
    return code;
}

// One rpcclient for the process. It reads a command per line; after each we send a line it
// does not know, and its "command not found" answer marks where the command's own answer ends.
// rpcclient reads its input through stdio and waits for more in poll(): a marker that reached
// its buffer together with the command would sit there unread until the next write. So the
// marker is written only once the pipe holds nothing: the command has been read, alone.
class RpcSession {
public:
    ~RpcSession() { EndChild(child_); }

    // Sends one command and collects its answer. ERROR_SUCCESS, or 1722 / 5 with the cause
    // traced when rpcclient cannot be started, ends, or stops answering.
    DWORD Exchange(const char* operation, const std::string& command, std::string& answer)
    {
        std::lock_guard<std::mutex> hold(lock_);
        answer.clear();
        if (child_.pid < 0) {
            DWORD error = Start(operation);
            if (error != ERROR_SUCCESS)
                return error;
        }
        std::string marker = "folvane-end-" + std::to_string(++serial_);
        std::string ending = "command not found: " + marker + "\n";
        std::string received;
        bool sent = Write(command + "\n") && Drained(received) && Write(marker + "\n");
        if (sent && ReadUntil(ending, received)) {
            answer = received.substr(0, received.size() - ending.size());
            // A line the pipe carried before the first answer (a banner) belongs to nobody.
            return ERROR_SUCCESS;
        }
        // rpcclient ended (it could not connect, or lost the server) or hangs: everything it
        // said says why. The next call starts a new one.
        EndChild(child_);
        return FailureCode(operation, received);
    }

private:
    DWORD Start(const char* operation)
    {
        // A write to an rpcclient that has just ended must fail with EPIPE, not end us.
        signal(SIGPIPE, SIG_IGN);
        std::vector<std::string> argv = {"rpcclient"};
        std::string conf = Variable("WINSHIM_SAMBA_CONF");
        if (!conf.empty())
            argv.insert(argv.end(), {"--configfile", conf});
        std::string port = Variable("WINSHIM_SAMBA_PORT");
        if (!port.empty())
            argv.insert(argv.end(), {"--port", port});
        std::string auth = Variable("WINSHIM_SAMBA_AUTH");
        if (!auth.empty()) {
            if (access(auth.c_str(), R_OK) != 0) {
                TraceCause(operation, auth, ErrnoCause(errno), ERROR_ACCESS_DENIED);
                return ERROR_ACCESS_DENIED;
            }
            argv.insert(argv.end(), {"--authentication-file", auth});
        } else if (getenv("PASSWD") == NULL && getenv("PASSWD_FILE") == NULL) {
            // Never a password prompt on the terminal of a quiet run.
            argv.push_back("--no-pass");
        }
        // Names are bytes in the Windows code page; so rpcclient reads and writes them.
        argv.push_back("--option=unix charset=CP1252");
        argv.push_back("127.0.0.1");
        int error = StartChild(argv, child_);
        if (error != 0) {
            TraceCause(operation, "rpcclient", ErrnoCause(error), RPC_S_SERVER_UNAVAILABLE);
            return RPC_S_SERVER_UNAVAILABLE;
        }
        return ERROR_SUCCESS;
    }

    bool Write(const std::string& text)
    {
        size_t done = 0;
        while (done < text.size()) {
            ssize_t wrote = write(child_.input, text.data() + done, text.size() - done);
            if (wrote < 0 && errno == EINTR)
                continue;
            if (wrote <= 0)
                return false;
            done += (size_t)wrote;
        }
        return true;
    }

    // Reads what is there into received; false at the end of rpcclient's output.
    bool ReadSome(std::string& received, int milliseconds)
    {
        struct pollfd ready = {child_.output, POLLIN, 0};
        int polled = poll(&ready, 1, milliseconds);
        if (polled <= 0)
            return polled == 0 || errno == EINTR;
        char chunk[8192];
        ssize_t got = read(child_.output, chunk, sizeof chunk);
        if (got > 0)
            received.append(chunk, (size_t)got);
        return got > 0 || (got < 0 && errno == EINTR);
    }

    // Waits until rpcclient has read all we wrote, reading its answers meanwhile.
    bool Drained(std::string& received)
    {
        time_t deadline = time(NULL) + kAnswerSeconds;
        for (;;) {
            int unread = 0;
            if (ioctl(child_.input, FIONREAD, &unread) != 0)
                return false;
            if (unread == 0)
                return true;
            if (!ReadSome(received, 1) || time(NULL) > deadline)
                return false;
        }
    }

    bool ReadUntil(const std::string& ending, std::string& received)
    {
        time_t deadline = time(NULL) + kAnswerSeconds;
        while (received.size() < ending.size() ||
               received.compare(received.size() - ending.size(), ending.size(), ending) != 0) {
            if (!ReadSome(received, 1000) || time(NULL) > deadline)
                return false;
        }
        return true;
    }

    ChildProcess child_;
    unsigned serial_ = 0;
    std::mutex lock_;
};

RpcSession& Session()
{
    static RpcSession session;
    return session;
}

// A value between the brackets of a line "\t<label>: [value]" of rpcclient's driver listing.
bool Field(const std::string& line, const char* label, std::string& value)
{
    std::string head = std::string("\t") + label + ": [";
    if (line.size() < head.size() + 1 || line.compare(0, head.size(), head) != 0 ||
        line.back() != ']')
        return false;
    value = line.substr(head.size(), line.size() - head.size() - 1);
    return true;
}

} // namespace

bool SambaCarries(const std::string& text)
{
    if (text.empty() || strcasecmp(text.c_str(), "NULL") == 0)
        return false;
    for (unsigned char byte : text) {
        if (byte < 0x20 || byte == 0x7f || strchr("\"'\\:;", byte) != NULL)
            return false;
        // Windows-1252 leaves these undefined.
        if (byte == 0x81 || byte == 0x8d || byte == 0x8f || byte == 0x90 || byte == 0x9d)
            return false;
    }
    return true;
}

DWORD SambaDriverDirectory(const Environment& environment, std::string& directory)
{
    static std::mutex lock;
    static std::string share; // the [print$] folder: read once per process
    std::lock_guard<std::mutex> hold(lock);
    if (share.empty()) {
        std::vector<std::string> argv = {"testparm", "--suppress-prompt"};
        std::string conf = Variable("WINSHIM_SAMBA_CONF");
        if (!conf.empty())
            argv.push_back(conf);
        argv.insert(argv.end(), {"--section-name", "print$", "--parameter-name", "path"});
        std::string output;
        std::string errors;
        int status = 0;
        int error = RunChild(argv, output, errors, status);
        if (error != 0) {
            TraceCause("GetPrinterDriverDirectoryA", "testparm", ErrnoCause(error),
                       RPC_S_SERVER_UNAVAILABLE);
            return RPC_S_SERVER_UNAVAILABLE;
        }
        std::string path = output.substr(0, output.find('\n'));
        if (status != 0 || path.empty() || path[0] != '/') {
            // No [print$] share: the server has no place for drivers.
            TraceCause("GetPrinterDriverDirectoryA", ServerName(),
                       "no [print$] path: " + LastLine(errors), RPC_S_SERVER_UNAVAILABLE);
            return RPC_S_SERVER_UNAVAILABLE;
        }
        while (path.size() > 1 && path.back() == '/')
            path.pop_back();
        share = path;
    }
    directory = share + "/" + environment.folder + "/";
    return ERROR_SUCCESS;
}

DWORD SambaList(const Environment& environment, std::vector<DriverRecord>& drivers)
{
    std::string answer;
    DWORD error = Session().Exchange("EnumPrinterDriversA",
                                     "enumdrivers 2 \"" + std::string(environment.name) + "\"",
                                     answer);
    if (error != ERROR_SUCCESS)
        return error;
    if (!StatusName(answer).empty())
        return FailureCode("EnumPrinterDriversA", answer);
    drivers.clear();
    size_t start = 0;
    while (start < answer.size()) {
        size_t end = answer.find('\n', start);
        if (end == std::string::npos)
            end = answer.size();
        std::string line = answer.substr(start, end - start);
        start = end + 1;
        std::string value;
        // Each driver's block starts with its version.
        if (Field(line, "Version", value)) {
            drivers.emplace_back();
            drivers.back().environment = environment.name;
            drivers.back().version = (DWORD)strtoul(value.c_str(), NULL, 10);
        } else if (drivers.empty()) {
            continue;
        } else if (Field(line, "Driver Name", value)) {
            drivers.back().name = value;
        } else if (Field(line, "Driver Path", value)) {
            drivers.back().driverPath = value;
        } else if (Field(line, "Datafile", value)) {
            drivers.back().dataFile = value;
        } else if (Field(line, "Configfile", value)) {
            drivers.back().configFile = value;
        }
    }
    return ERROR_SUCCESS;
}

DWORD SambaAdd(const DriverRecord& driver)
{
    std::string files[3] = {LastName(NativePath(driver.driverPath.c_str())),
                            LastName(NativePath(driver.dataFile.c_str())),
                            LastName(NativePath(driver.configFile.c_str()))};
    if (!SambaCarries(driver.name) || !SambaCarries(files[0]) || !SambaCarries(files[1]) ||
        !SambaCarries(files[2]))
        return ERROR_INVALID_PARAMETER;
    std::string command = "adddriver \"" + driver.environment + "\" \"" + driver.name + ":" +
                          files[0] + ":" + files[1] + ":" + files[2] +
                          ":NULL:NULL:RAW:NULL\" " + std::to_string(driver.version);
    std::string answer;
    DWORD error = Session().Exchange("AddPrinterDriverA", command, answer);
    if (error != ERROR_SUCCESS)
        return error;
    if (answer.find("successfully installed") == std::string::npos)
        return FailureCode("AddPrinterDriverA", answer);
    return ERROR_SUCCESS;
}

DWORD SambaDelete(const Environment& environment, const std::string& name)
{
    if (!SambaCarries(name))
        return ERROR_INVALID_PARAMETER;
    // No version: every version of the driver in this environment goes, and no flag asks for
    // its files to go too.
    std::string answer;
    DWORD error = Session().Exchange(
        "DeletePrinterDriverA", "deldriverex \"" + name + "\" \"" + environment.name + "\"",
        answer);
    if (error != ERROR_SUCCESS)
        return error;
    if (answer.find("removed for arch") == std::string::npos)
        return FailureCode("DeletePrinterDriverA", answer);
    return ERROR_SUCCESS;
}
