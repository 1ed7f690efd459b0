#include "platform/posix/spooler/samba/samba_spooler.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <utility>

#include "platform/posix/errors.h"
#include "platform/posix/native_path.h"
#include "platform/posix/spooler/samba/child_process.h"
#include "platform/posix/trace.h"
#include "setup/no_case.h"

namespace {

std::string Variable(const char* name)
{
    const char* value = getenv(name);
    return value != NULL ? value : "";
}

// The print server as WINSHIM_SAMBA_HOST names it; this machine when it names none. Reached over
// the network either way (SambaHostUsable says which names are taken).
std::string ServerHost()
{
    std::string host = Variable("WINSHIM_SAMBA_HOST");
    return host.empty() ? "127.0.0.1" : host;
}

// What the trace names as the place of a failure: the server.
std::string ServerName()
{
    return ServerHost();
}

// Windows codes beyond those platform.h names.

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

// rpcclient reads a command line with fgets into a buffer of BUFSIZ (8,192) bytes.
const size_t kLongestLine = 8191;
// The longest driver name Samba's registry keeps, in UTF-8 bytes.
const size_t kLongestName = 255;

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// The last non-empty line of text, for a cause with no status line in it.
std::string LastLine(const std::string& text)
{
    std::vector<std::string> lines = Lines(text);
    for (size_t i = lines.size(); i > 0; i--)
        if (!lines[i - 1].empty())
            return lines[i - 1];
    return "";
}

bool StartsWith(const std::string& text, const std::string& head)
{
    return text.compare(0, head.size(), head) == 0;
}

bool EndsWith(const std::string& text, const std::string& tail)
{
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Whether text is a status as rpcclient prints one: a single word of capitals, digits and
// underscores (WERR_..., NT_STATUS_..., HRES_...).
bool IsStatusWord(const std::string& text)
{
    if (text.empty())
        return false;
    for (char c : text)
        if (!isupper((unsigned char)c) && !isdigit((unsigned char)c) && c != '_')
            return false;
    return true;
}

// The status of one of rpcclient's own report lines, which never hold a name: a command's
// result ("result was STATUS"), or a connection or pipe that failed ("Cannot connect to server.
//  Error was STATUS", "Could not initialise spoolss. Error was STATUS").
bool ReportedStatus(const std::string& line, std::string& status)
{
    static const char kResult[] = "result was ";
    static const char kError[] = " Error was ";
    if (StartsWith(line, kResult)) {
        status = line.substr(sizeof kResult - 1);
    } else if (StartsWith(line, "Cannot connect to server") ||
               StartsWith(line, "Could not initialise ")) {
        size_t at = line.rfind(kError);
        if (at == std::string::npos)
            return false;
        status = line.substr(at + sizeof kError - 1);
    } else {
        return false;
    }
    return IsStatusWord(status);
}

// The first status rpcclient reported in answer on a line of its own, or "".
std::string ReportedStatus(const std::string& answer)
{
    std::string status;
    for (const std::string& line : Lines(answer))
        if (ReportedStatus(line, status))
            return status;
    return "";
}

// The Windows code behind an NT status either client prints (connecting, opening, writing);
// 1722 for any other, a server gone or not answering among them.
DWORD NtCode(const std::string& status)
{
    static const struct {
        const char* name;
        DWORD code;
    } kCodes[] = {
        {"NT_STATUS_NETWORK_ACCESS_DENIED", ERROR_ACCESS_DENIED},
        {"NT_STATUS_MEDIA_WRITE_PROTECTED", ERROR_ACCESS_DENIED},
        {"NT_STATUS_BAD_NETWORK_NAME", ERROR_BAD_NET_NAME},
        {"NT_STATUS_DISK_FULL", ERROR_DISK_FULL},
        // One side requires encryption (or signing) that the other does not offer.
        {"NT_STATUS_NOT_SUPPORTED", ERROR_NOT_SUPPORTED},
    };
    if (IsRefusedLogon(status))
        return ERROR_ACCESS_DENIED;
    for (const auto& entry : kCodes)
        if (status == entry.name)
            return entry.code;
    return RPC_S_SERVER_UNAVAILABLE;
}

// The code for a failure whose status is known ("" when none is), with its cause traced under
// operation at place: the status, else the answer's last line.
DWORD FailureCode(const char* operation, const std::string& place, const std::string& status,
                  const std::string& answer)
{
    DWORD code = StartsWith(status, "WERR_") ? WerrCode(status) : 0;
    if (code == 0)
        code = NtCode(status);
    std::string cause = status.empty() ? LastLine(answer) : status;
    TraceCause(operation, place, cause.empty() ? "no answer" : cause, code);
    return code;
}

DWORD FailureCode(const char* operation, const std::string& status, const std::string& answer)
{
    return FailureCode(operation, ServerName(), status, answer);
}

// The code for an answer that holds no success line.
DWORD FailureCode(const char* operation, const std::string& answer)
{
    return FailureCode(operation, ReportedStatus(answer), answer);
}

// Refuses what cannot be sent, with the reason in the trace.
DWORD Refused(const char* operation, const std::string& cause)
{
    TraceCause(operation, ServerName(), cause, ERROR_INVALID_PARAMETER);
    return ERROR_INVALID_PARAMETER;
}

// The bytes a Windows-1252 byte takes in UTF-8, as Samba converts a name.
size_t Utf8Bytes(unsigned char byte)
{
    if (byte < 0x80)
        return 1;
    if (byte >= 0xa0)
        return 2; // U+00A0..U+00FF
    // 0x80..0x9f: the letters of Latin Extended and the modifiers take two, the punctuation
    // and symbols of U+2000 and up three.
    return strchr("\x83\x88\x8a\x8c\x8e\x98\x9a\x9c\x9e\x9f", byte) != NULL ? 2 : 3;
}

// Whether rpcclient carries text unchanged as one field (the character rule of SambaCarries).
bool CarriesUnchanged(const std::string& text)
{
    if (text.empty() || CompareNoCase(text.c_str(), "NULL") == 0)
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

long long Now()
{
    return MonotonicMilliseconds();
}

} // namespace

// After each command the channel sends a line rpcclient does not know, and its "command not
// found" answer marks where the command's own answer ends. rpcclient reads its input through
// stdio and waits for more in poll(): a marker that reached its buffer together with the command
// would sit there unread until the next write. So the marker is written only once the pipe holds
// nothing: the command has been read, alone.
RpcChannel::RpcChannel(Starter start, long long answerMilliseconds)
    : start_(std::move(start)), answerMilliseconds_(answerMilliseconds)
{
}

RpcChannel::~RpcChannel()
{
    EndChild(child_);
}

DWORD RpcChannel::Exchange(const char* operation, const std::string& command,
                           std::string& answer)
{
    std::lock_guard<std::mutex> hold(lock_);
    answer.clear();
    if (child_.pid < 0) {
        DWORD error = start_(operation, child_);
        if (error != ERROR_SUCCESS)
            return error;
    }
    long long deadline = Now() + answerMilliseconds_;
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
    bool late = Now() >= deadline;
    EndChild(child_, late ? 0 : 5);
    if (late && ReportedStatus(received).empty()) {
        TraceCause(operation, ServerName(),
                   "no answer in " + std::to_string(answerMilliseconds_) + " ms",
                   RPC_S_SERVER_UNAVAILABLE);
        return RPC_S_SERVER_UNAVAILABLE;
    }
    return FailureCode(operation, received);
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
        if (Now() >= deadline)
            return false;
        struct pollfd ready = {child_.output, POLLIN, 0};
        if (poll(&ready, 1, 1) > 0) {
            char chunk[8192];
            ssize_t got = read(child_.output, chunk, sizeof chunk);
            if (got > 0)
                received.append(chunk, (size_t)got);
            else if (got == 0 || errno != EINTR)
                return false; // it ended with our command unread
        }
    }
}

// Reads until received ends with the whole line ending.
bool RpcChannel::ReadUntil(const std::string& ending, std::string& received, long long deadline)
{
    while (!EndsWith(received, ending) ||
           (received.size() > ending.size() &&
            received[received.size() - ending.size() - 1] != '\n')) {
        long long left = deadline - Now();
        if (left <= 0)
            return false;
        struct pollfd ready = {child_.output, POLLIN, 0};
        int polled = poll(&ready, 1, left > 1000 ? 1000 : (int)left);
        if (polled < 0 && errno != EINTR)
            return false;
        if (polled <= 0)
            continue;
        char chunk[8192];
        ssize_t got = read(child_.output, chunk, sizeof chunk);
        if (got > 0)
            received.append(chunk, (size_t)got);
        else if (got == 0 || errno != EINTR)
            return false;
    }
    return true;
}

namespace {

// A command that gets no answer in this time finds the server gone; registering one driver
// takes well under a second.
const long long kAnswerMilliseconds = 120 * 1000;

// The arguments both of Samba's clients take from the environment: the client configuration,
// the port, the credentials (opened and checked here, handed to the client as its descriptor 3
// in authFile, -1 for none) and the code page of names. ERROR_SUCCESS, or the code with its
// cause traced.
DWORD ClientArguments(const char* operation, std::vector<std::string>& argv, int& authFile)
{
    authFile = -1;
    if (!SambaHostUsable(ServerHost()))
        return Refused(operation, "WINSHIM_SAMBA_HOST is not a host name or address");
    std::string conf = Variable("WINSHIM_SAMBA_CONF");
    if (!conf.empty())
        argv.insert(argv.end(), {"--configfile", conf});
    std::string port = Variable("WINSHIM_SAMBA_PORT");
    if (!port.empty())
        argv.insert(argv.end(), {"--port", port});
    std::string auth = Variable("WINSHIM_SAMBA_AUTH");
    if (!auth.empty()) {
        // Checked on what was opened, and handed to the client opened, so that the file it
        // reads is the one checked. Not blocking: a FIFO must not hold the run until someone
        // writes to it.
        authFile = open(auth.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        std::string cause;
        struct stat status;
        if (authFile < 0) {
            cause = ErrnoCause(errno);
        } else if (fstat(authFile, &status) != 0) {
            cause = ErrnoCause(errno);
        } else if (!S_ISREG(status.st_mode)) {
            cause = "not a regular file";
        } else if ((status.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
            // It holds a password: others must not read it, nor put their own in it.
            char mode[8];
            snprintf(mode, sizeof mode, "%04o", (unsigned)(status.st_mode & 07777));
            cause = std::string("group or others have access (mode ") + mode + ")";
        }
        if (!cause.empty()) {
            if (authFile >= 0)
                close(authFile);
            authFile = -1;
            TraceCause(operation, auth, cause, ERROR_ACCESS_DENIED);
            return ERROR_ACCESS_DENIED;
        }
        argv.insert(argv.end(), {"--authentication-file", "/dev/fd/3"});
    } else if (getenv("PASSWD") == NULL && getenv("PASSWD_FILE") == NULL) {
        // Never a password prompt on the terminal of a quiet run.
        argv.push_back("--no-pass");
    }
    // Names are bytes in the Windows code page; so the clients read and write them.
    argv.push_back("--option=unix charset=CP1252");
    return ERROR_SUCCESS;
}

// Starts rpcclient on the server the environment names.
DWORD StartRpcclient(const char* operation, ChildProcess& child)
{
    std::vector<std::string> argv = {"rpcclient"};
    int authFile;
    DWORD failure = ClientArguments(operation, argv, authFile);
    if (failure != ERROR_SUCCESS)
        return failure;
    argv.push_back(ServerHost());
    int error = StartChild(argv, child, authFile);
    if (authFile >= 0)
        close(authFile);
    if (error != 0) {
        TraceCause(operation, "rpcclient", ErrnoCause(error), RPC_S_SERVER_UNAVAILABLE);
        return RPC_S_SERVER_UNAVAILABLE;
    }
    return ERROR_SUCCESS;
}

RpcChannel& Session()
{
    static RpcChannel session(StartRpcclient, kAnswerMilliseconds);
    return session;
}

// Sends a command that fits rpcclient's line; 87 for one that does not, before anything is
// sent.
DWORD Send(const char* operation, const std::string& command, std::string& answer)
{
    if (!SambaCommandFits(command))
        return Refused(operation, "a command of " + std::to_string(command.size()) +
                                      " bytes, past the " + std::to_string(kLongestLine) +
                                      " of rpcclient's line");
    return Session().Exchange(operation, command, answer);
}

// A value between the brackets of a line "\t<label>: [value]" of rpcclient's driver listing.
// The value runs to the line's last bracket: a name may hold brackets of its own.
bool Field(const std::string& line, const char* label, std::string& value)
{
    std::string head = std::string("\t") + label + ": [";
    if (line.size() < head.size() + 1 || !StartsWith(line, head) || line.back() != ']')
        return false;
    value = line.substr(head.size(), line.size() - head.size() - 1);
    return true;
}

// The version in the tail of a removal line, "(version: N)" and what follows it.
bool VersionTail(const std::string& text, const std::string& after, size_t& end)
{
    static const char kVersion[] = "(version: ";
    if (!StartsWith(text, kVersion))
        return false;
    size_t at = sizeof kVersion - 1;
    size_t digits = at;
    while (digits < text.size() && isdigit((unsigned char)text[digits]))
        digits++;
    if (digits == at || text.compare(digits, after.size(), after) != 0)
        return false;
    end = digits + after.size();
    return true;
}


// A file's identity as sent: the same file with the same size and time of change is not sent
// again.
struct Identity {
    dev_t device;
    ino_t inode;
    off_t size;
    long long changed;

    bool operator==(const Identity& other) const
    {
        return device == other.device && inode == other.inode && size == other.size &&
               changed == other.changed;
    }
};

// A smbclient command gets its own run; one that has not ended in this time finds the server
// gone.
const long long kUploadMilliseconds = 10 * 60 * 1000;

// The NT status of one of smbclient's failure lines: "STATUS opening remote file ...",
// "STATUS renaming files ..." (the status first, a name after it); "tree connect failed: STATUS",
// "session setup failed: STATUS", "cli_push returned STATUS" (a write that failed), "do_connect:
// Connection to HOST failed (Error STATUS)"; the one line it gives for an encryption it requires
// and the server does not offer. "" for none. Only the temporary name, which is ours, appears
// in its output before a failure, and no file name holds a colon.
std::string SmbclientStatus(const std::string& output)
{
    static const char* const kStatusLast[] = {"tree connect failed: ", "session setup failed: ",
                                              "cli_push returned "};
    for (const std::string& line : Lines(output)) {
        if (line == "Encryption required and server doesn't support SMB3 encryption - failing "
                    "connect")
            return "NT_STATUS_NOT_SUPPORTED";
        std::string first = line.substr(0, line.find(' '));
        if (StartsWith(first, "NT_STATUS_") && IsStatusWord(first) && first.size() < line.size())
            return first;
        for (const char* head : kStatusLast)
            if (StartsWith(line, head) && IsStatusWord(line.substr(strlen(head))))
                return line.substr(strlen(head));
        static const char kError[] = "(Error ";
        size_t error = line.rfind(kError);
        if (StartsWith(line, "do_connect: ") && error != std::string::npos &&
            line.back() == ')') {
            std::string status = line.substr(error + sizeof kError - 1);
            status.pop_back();
            if (IsStatusWord(status))
                return status;
        }
    }
    return "";
}

// The UNC form of a file on the server's [print$], as the trace names it.
std::string SharePath(const std::string& folder, const std::string& name)
{
    return "//" + ServerHost() + "/print$/" + folder + "/" + name;
}

// Runs one smbclient command on the server's [print$], with local (-1: none) as its descriptor
// 4. ERROR_SUCCESS when smbclient ended with 0 and, if success is not empty, printed a line
// beginning with it; else the code, its cause traced at place.
DWORD Smbclient(const std::string& command, int local, const std::string& success,
                const std::string& place)
{
    std::vector<std::string> argv = {"smbclient"};
    int authFile;
    DWORD failure = ClientArguments("AddPrinterDriverA", argv, authFile);
    if (failure != ERROR_SUCCESS)
        return failure;
    argv.insert(argv.end(), {"//" + ServerHost() + "/print$", "-c", command});
    // The credentials are the child's 3; without them 3 is /dev/null, so the file is always 4.
    if (authFile < 0)
        authFile = open("/dev/null", O_RDONLY | O_CLOEXEC);
    std::vector<int> handOver = {authFile};
    if (local >= 0)
        handOver.push_back(local);
    std::string output;
    std::string errors;
    int status = 0;
    int error = authFile < 0 ? errno
                             : RunChild(argv, output, errors, status, handOver,
                                        Now() + kUploadMilliseconds);
    if (authFile >= 0)
        close(authFile);
    if (error == ETIMEDOUT) {
        TraceCause("AddPrinterDriverA", place, "no answer from smbclient",
                   RPC_S_SERVER_UNAVAILABLE);
        return RPC_S_SERVER_UNAVAILABLE;
    }
    if (error != 0) {
        TraceCause("AddPrinterDriverA", "smbclient", ErrnoCause(error), RPC_S_SERVER_UNAVAILABLE);
        return RPC_S_SERVER_UNAVAILABLE;
    }
    std::string said = output + errors;
    bool succeeded = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (succeeded && !success.empty()) {
        succeeded = false;
        for (const std::string& line : Lines(said))
            if (StartsWith(line, success))
                succeeded = true;
    }
    if (succeeded)
        return ERROR_SUCCESS;
    return FailureCode("AddPrinterDriverA", place, SmbclientStatus(said), said);
}

// Sends the local file path to the server's [print$] as <environment folder>/name, unless this
// process has sent that very file there already. It goes under a name of its own first and is
// then renamed over name, so that a run registering the same file at the same time never finds
// a part of it.
DWORD SendFile(const Environment& environment, const std::string& path, const std::string& name)
{
    static std::mutex lock;
    static std::map<std::string, Identity> sent;
    static unsigned serial = 0;
    std::lock_guard<std::mutex> hold(lock);

    int local = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    struct stat status;
    if (local < 0 || fstat(local, &status) != 0) {
        int error = errno;
        if (local >= 0)
            close(local);
        TraceCause("AddPrinterDriverA", path, ErrnoCause(error), ErrorForPath(error, path));
        return ErrorForPath(error, path);
    }
    Identity identity = {status.st_dev, status.st_ino, status.st_size,
                         (long long)status.st_mtim.tv_sec * 1000000000LL + status.st_mtim.tv_nsec};
    std::string folder = environment.folder;
    auto known = sent.find(folder + "/" + name);
    if (known != sent.end() && known->second == identity) {
        close(local);
        return ERROR_SUCCESS;
    }
    std::string temporary =
        "~folvane-" + std::to_string(getpid()) + "-" + std::to_string(++serial) + ".tmp";
    std::string remoteTemporary = folder + "\\" + temporary;
    DWORD error = Smbclient("put /dev/fd/4 \"" + remoteTemporary + "\"", local,
                            "putting file /dev/fd/4 as \\" + remoteTemporary + " (",
                            SharePath(folder, name));
    close(local);
    // A put that failed while writing leaves a part of the file under the temporary name, as
    // does a rename that failed: it goes (a delete that fails too is traced after the cause that
    // counts). When the server is gone it stays, under a name no registration uses.
    bool partLeft = error == ERROR_DISK_FULL;
    if (error == ERROR_SUCCESS) {
        error = Smbclient("rename \"" + remoteTemporary + "\" \"" + folder + "\\" + name +
                              "\" -f",
                          -1, "", SharePath(folder, name));
        partLeft = error != ERROR_SUCCESS && error != RPC_S_SERVER_UNAVAILABLE;
    }
    if (partLeft)
        Smbclient("del \"" + remoteTemporary + "\"", -1, "", SharePath(folder, temporary));
    if (error != ERROR_SUCCESS)
        return error;
    sent[folder + "/" + name] = identity;
    return ERROR_SUCCESS;
}

} // namespace

bool SambaCarries(const std::string& text)
{
    if (!CarriesUnchanged(text))
        return false;
    size_t bytes = 0;
    for (unsigned char byte : text)
        bytes += Utf8Bytes(byte);
    return bytes <= kLongestName;
}

bool SambaCarriesFileName(const std::string& name)
{
    return SambaCarries(name) && name.find_first_of("*?<>|") == std::string::npos;
}

bool SambaHostUsable(const std::string& host)
{
    if (host.empty() || host[0] == '-')
        return false;
    for (unsigned char c : host)
        if (!isalnum(c) && strchr(".-_:[]%", c) == NULL)
            return false;
    return true;
}

bool SambaCommandFits(const std::string& command)
{
    return command.size() <= kLongestLine && command.find('\n') == std::string::npos;
}

DWORD ReadAddAnswer(const std::string& name, const std::string& answer)
{
    std::string success = "Printer Driver " + name + " successfully installed.";
    for (const std::string& line : Lines(answer))
        if (line == success)
            return ERROR_SUCCESS;
    return FailureCode("AddPrinterDriverA", answer);
}

DWORD ReadDeleteAnswer(const std::string& environment, const std::string& name,
                       const std::string& answer)
{
    // rpcclient's deldriverex reports each version of the environment it tried:
    //   Driver NAME and files removed for arch [ENV] (version: 3).
    //   Failed to remove driver NAME for arch [ENV] (version: 3): STATUS
    // and "result was WERR_UNKNOWN_PRINTER_DRIVER" after any failure, whatever the failure was.
    std::string removed = "Driver " + name + " and files removed for arch [" + environment + "] ";
    std::string failed = "Failed to remove driver " + name + " for arch [" + environment + "] ";
    std::string status;
    for (const std::string& line : Lines(answer)) {
        size_t end = 0;
        if (StartsWith(line, removed) &&
            VersionTail(line.substr(removed.size()), ").", end) &&
            removed.size() + end == line.size())
            return ERROR_SUCCESS;
        if (status.empty() && StartsWith(line, failed) &&
            VersionTail(line.substr(failed.size()), "): ", end) &&
            IsStatusWord(line.substr(failed.size() + end)))
            status = line.substr(failed.size() + end);
    }
    if (status.empty())
        status = ReportedStatus(answer);
    return FailureCode("DeletePrinterDriverA", status, answer);
}

DWORD ReadListAnswer(const std::string& environment, const std::string& answer,
                     std::vector<DriverRecord>& drivers)
{
    std::string status = ReportedStatus(answer);
    if (!status.empty())
        return FailureCode("EnumPrinterDriversA", status, answer);
    // Each driver is a block: a line "Printer Driver Info 2:", then one line "\tLabel: [value]"
    // per field, then an empty line. Names and files are taken from those fields alone.
    std::vector<DriverRecord> found;
    bool inBlock = false;
    for (const std::string& line : Lines(answer)) {
        if (line == "Printer Driver Info 2:") {
            found.emplace_back();
            found.back().environment = environment;
            inBlock = true;
            continue;
        }
        if (line.empty() || line[0] != '\t') {
            inBlock = false;
            continue;
        }
        if (!inBlock)
            continue;
        DriverRecord& driver = found.back();
        std::string value;
        if (Field(line, "Version", value))
            driver.version = (DWORD)strtoul(value.c_str(), NULL, 10);
        else if (Field(line, "Driver Name", value))
            driver.name = value;
        else if (Field(line, "Driver Path", value))
            driver.driverPath = value;
        else if (Field(line, "Datafile", value))
            driver.dataFile = value;
        else if (Field(line, "Configfile", value))
            driver.configFile = value;
    }
    drivers.swap(found);
    return ERROR_SUCCESS;
}

DWORD SambaDriverDirectory(const Environment& environment, std::string& directory)
{
    // This machine's own driver directory: the files are copied and read here, and registering
    // a driver sends the ones it names to the server.
    directory = DriverDirectory(environment);
    return ERROR_SUCCESS;
}

DWORD SambaList(const Environment& environment, std::vector<DriverRecord>& drivers)
{
    std::string answer;
    DWORD error = Send("EnumPrinterDriversA",
                       "enumdrivers 2 \"" + std::string(environment.name) + "\"", answer);
    if (error != ERROR_SUCCESS)
        return error;
    return ReadListAnswer(environment.name, answer, drivers);
}

DWORD SambaAdd(const DriverRecord& driver)
{
    std::string files[3] = {LastName(NativePath(driver.driverPath.c_str())),
                            LastName(NativePath(driver.dataFile.c_str())),
                            LastName(NativePath(driver.configFile.c_str()))};
    if (!SambaCarries(driver.name))
        return Refused("AddPrinterDriverA", "a driver name the server cannot take");
    for (const std::string& file : files)
        if (!SambaCarriesFileName(file))
            return Refused("AddPrinterDriverA", "a file name the server cannot take");
    if (!CarriesUnchanged(driver.environment))
        return Refused("AddPrinterDriverA", "an environment rpcclient cannot carry");
    const Environment* environment = FindEnvironment(driver.environment.c_str());
    if (environment == NULL)
        return Refused("AddPrinterDriverA", "an environment the server does not know");
    // The server holds each file before the registration that names it: nothing is registered
    // that the server could not be given.
    for (const std::string& file : files) {
        DWORD failure = SendFile(*environment, DriverDirectory(*environment) + file, file);
        if (failure != ERROR_SUCCESS)
            return failure;
    }
    std::string command = "adddriver \"" + driver.environment + "\" \"" + driver.name + ":" +
                          files[0] + ":" + files[1] + ":" + files[2] +
                          ":NULL:NULL:RAW:NULL\" " + std::to_string(driver.version);
    std::string answer;
    DWORD error = Send("AddPrinterDriverA", command, answer);
    if (error != ERROR_SUCCESS)
        return error;
    return ReadAddAnswer(driver.name, answer);
}

DWORD SambaDelete(const Environment& environment, const std::string& name)
{
    if (!SambaCarries(name))
        return Refused("DeletePrinterDriverA", "a driver name the server cannot take");
    // No version: every version of the driver in this environment goes, and no flag asks for
    // its files to go too.
    std::string answer;
    DWORD error = Send("DeletePrinterDriverA",
                       "deldriverex \"" + name + "\" \"" + environment.name + "\"", answer);
    if (error != ERROR_SUCCESS)
        return error;
    return ReadDeleteAnswer(environment.name, name, answer);
}
