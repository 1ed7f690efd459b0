#include "platform/posix/spooler/samba/samba_files.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/random.h>
#include <sys/statvfs.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "platform/posix/files/existing_names.h"
#include "platform/posix/process/module_path.h"
#include "platform/posix/spooler/samba/samba_logon.h"
#include "platform/posix/spooler/samba/smb_library.h"
#include "platform/posix/support/descriptor.h"
#include "platform/posix/support/errors.h"
#include "platform/posix/support/run_failure.h"
#include "platform/posix/support/trace.h"

namespace {

// The call traces name: the registration's, but the listing's while it opens the share.
const char* kOperation = "AddPrinterDriverA";
const char kTemporaryHead[] = "~folvane-";
const char kTemporaryTail[] = ".tmp";
// The DOS attribute of a folder, as a listing gives it.
const uint16_t kDirectoryAttribute = 0x10;
// A temporary file the server dates further back than this was left by a run that ended.
const long long kLeftOverSeconds = 60 * 60;

// The library, once Context has loaded it.
const SmbLibrary* smb = NULL;

// Hands the library the run's logon, the one rpcclient was given.
void GiveLogon(SMBCCTX*, const char*, const char*, char* workgroup, int workgroupSize,
               char* user, int userSize, char* password, int passwordSize)
{
    const SambaLogon& logon = RunLogon();
    if (!logon.domain.empty())
        snprintf(workgroup, (size_t)workgroupSize, "%s", logon.domain.c_str());
    if (!logon.user.empty())
        snprintf(user, (size_t)userSize, "%s", logon.user.c_str());
    snprintf(password, (size_t)passwordSize, "%s", logon.hasPassword ? logon.password : "");
}

// The library's own messages go nowhere: the terminal belongs to the program, and every failure
// reaches the trace through its errno.
void IgnoreMessage(void*, int, const char*) {}

// The process's one context (the library's contexts are not safe to share between threads:
// every use holds Lock()), or NULL with the code in error.
SMBCCTX* Context(const SambaSettings& settings, DWORD& error)
{
    static SMBCCTX* context = NULL;
    static DWORD failure = ERROR_SUCCESS;
    error = failure;
    if (context != NULL || failure != ERROR_SUCCESS)
        return context;
    std::string cause;
    smb = LoadSmbLibrary(cause);
    if (smb == NULL) {
        failure = ERROR_MOD_NOT_FOUND;
        TraceCause(kOperation, "libsmbclient.so.0", cause, failure);
        error = failure;
        return NULL;
    }
    // Exactly the configuration rpcclient reads: WINSHIM_SAMBA_CONF, else the system's. Left
    // without one, the library reads ~/.smb/smb.conf in place of the system's (measured), where
    // a workgroup line alone dropped the system's "client smb encrypt = required" for the files
    // while rpcclient kept it. A file given here is the one it reads (measured with such a home
    // folder). A system without a configuration is Samba's defaults for both: an empty one.
    std::string conf = settings.conf;
    if (conf.empty()) {
        conf = smb->systemConfiguration != NULL ? smb->systemConfiguration()
                                                : "/etc/samba/smb.conf";
        if (access(conf.c_str(), F_OK) != 0)
            conf = "/dev/null";
    }
    SMBCCTX* created = smb->new_context();
    if (created == NULL) {
        error = ERROR_NOT_ENOUGH_MEMORY;
        return NULL;
    }
    smb->setDebug(created, 0);
    smb->setLogCallback(created, NULL, IgnoreMessage);
    if (smb->setConfiguration(created, conf.c_str()) != 0) {
        failure = ERROR_FILE_NOT_FOUND;
        TraceCause(kOperation, conf, "the client configuration could not be read",
                   failure);
        smb->free_context(created, 0);
        error = failure;
        return NULL;
    }
    // No time limit of the stand-in's own on a transfer, unlike the rpcclient session's
    // (samba_spooler.cpp): an upload is many SMB requests, and the library gives up on each that
    // goes unanswered for its own timeout, so a lost server ends an upload of any size within
    // one request's wait, where a limit on the whole file would have to guess how long the
    // largest driver file may take over a slow link.
    smb->setPort(created, (uint16_t)settings.port);
    smb->setFunctionAuthDataWithContext(created, GiveLogon);
    smb->setOptionNoAutoAnonymousLogin(created, 1);
    smb->setOptionUseKerberos(created, 0);
    if (smb->init_context(created) == NULL) {
        failure = RPC_S_SERVER_UNAVAILABLE;
        TraceCause(kOperation, "libsmbclient", ErrnoCause(errno), failure);
        smb->free_context(created, 0);
        error = failure;
        return NULL;
    }
    // The file data encrypted as the clients' configuration asks ("client smb encrypt"). The
    // library does not take that from the configuration by itself: left alone, it sent a file in
    // the clear under "required". Read once the configuration is loaded (init_context loads
    // Samba's own when WINSHIM_SAMBA_CONF names none). A server that offers no encryption has
    // already refused the registration session by then, so "required" never fails here.
    // A Samba without the reader gets encryption wherever the server offers it.
    int asked = smb->clientSmbEncrypt != NULL ? smb->clientSmbEncrypt() : kSmbEncryptionDesired;
    smbc_smb_encrypt_level level = SMBC_ENCRYPTLEVEL_NONE;
    if (asked == kSmbEncryptionRequired)
        level = SMBC_ENCRYPTLEVEL_REQUIRE;
    else if (asked == kSmbEncryptionDesired)
        level = SMBC_ENCRYPTLEVEL_REQUEST;
    smb->setOptionSmbEncryptionLevel(created, level);
    context = created;
    return context;
}

std::mutex& Lock()
{
    static std::mutex lock;
    return lock;
}

// The library's URL of [print$]. It takes no bracketed IPv6 address, but the name Windows gives
// one: each ':' a '-', under ipv6-literal.net (::1 is --1.ipv6-literal.net).
std::string ShareUrl(const SambaSettings& settings)
{
    std::string host = settings.host;
    if (settings.ipv6) {
        for (char& c : host)
            c = c == ':' ? '-' : c;
        host += ".ipv6-literal.net";
    }
    return "smb://" + host + "/print$";
}

// The library decodes every %XX in a URL it is given, so a name is data only once each of its
// components is encoded by the library's own rule: "P%20Q.PPD" would otherwise be uploaded as
// "P Q.PPD", and "..%2fUP.PPD" written at the root of [print$]. The '/' between components is
// the one byte left as it is.
std::string Url(const SambaSettings& settings, const std::string& path)
{
    std::string url = ShareUrl(settings);
    size_t start = 0;
    for (;;) {
        size_t end = path.find('/', start);
        std::string component = path.substr(start, end == std::string::npos ? end : end - start);
        // Every byte may become three, and the library writes a NUL.
        std::vector<char> encoded(component.size() * 3 + 1);
        smb->urlencode(encoded.data(), &component[0], (int)encoded.size());
        url += "/";
        url += encoded.data();
        if (end == std::string::npos)
            return url;
        start = end + 1;
    }
}

// The UNC form of a file on the server's [print$], as the trace names it.
std::string SharePath(const SambaSettings& settings, const std::string& path)
{
    return "//" + settings.place + "/print$/" + path;
}

// The code for the library's errno, its cause traced at path.
DWORD Failed(const SambaSettings& settings, const std::string& path, int error)
{
    DWORD code = SmbErrorCode(error);
    TraceCause(kOperation, SharePath(settings, path), ErrnoCause(error), code);
    return code;
}

std::string RandomTemporaryName()
{
    unsigned char bytes[8];
    size_t got = 0;
    while (got < sizeof bytes) {
        ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n > 0)
            got += (size_t)n;
    }
    char hex[sizeof bytes * 2 + 1];
    for (size_t i = 0; i < sizeof bytes; i++)
        snprintf(hex + 2 * i, 3, "%02x", bytes[i]);
    return std::string(kTemporaryHead) + hex + kTemporaryTail;
}

// A file's identity as sent: the same file with the same size and time of change is not sent
// again; and the modification time the server was given for it.
struct Sent {
    dev_t device;
    ino_t inode;
    off_t size;
    long long changed;
    struct timespec given;
};

std::map<std::string, Sent>& SentFiles()
{
    static std::map<std::string, Sent> sent;
    return sent;
}

bool SameLocalFile(const Sent& sent, const struct stat& status)
{
    return sent.device == status.st_dev && sent.inode == status.st_ino &&
           sent.size == status.st_size &&
           sent.changed == (long long)status.st_mtim.tv_sec * 1000000000LL +
                               status.st_mtim.tv_nsec;
}

// Whether folder's connection stands: the share's root can be listed. 67 when the server has no
// [print$] (the library's ENOENT on the share itself).
DWORD Reach(SMBCCTX* context, const SambaSettings& settings)
{
    struct stat status;
    if (smb->getFunctionStat(context)(context, (ShareUrl(settings) + "/").c_str(), &status) == 0)
        return ERROR_SUCCESS;
    int error = errno;
    if (error == ENOENT) {
        TraceCause(kOperation, "//" + settings.place + "/print$", ErrnoCause(error),
                   ERROR_BAD_NET_NAME);
        return ERROR_BAD_NET_NAME;
    }
    // An errno of no code of its own met while reaching the server: not reached.
    DWORD code = SmbErrorCode(error);
    if (code == ERROR_MR_MID_NOT_FOUND)
        code = RPC_S_SERVER_UNAVAILABLE;
    TraceCause(kOperation, SharePath(settings, ""), ErrnoCause(error), code);
    return code;
}

// Removes the temporary files in folder that the server dates more than an hour before now
// (the server's own clock: the modification time of a file just created there).
void RemoveLeftOvers(SMBCCTX* context, const SambaSettings& settings, const std::string& folder,
                     time_t serverNow)
{
    SMBCFILE* directory = smb->getFunctionOpendir(context)(context, Url(settings, folder).c_str());
    if (directory == NULL)
        return;
    std::vector<std::string> names;
    while (struct smbc_dirent* entry = smb->getFunctionReaddir(context)(context, directory))
        if (entry->smbc_type == SMBC_FILE && IsTemporaryName(entry->name))
            names.push_back(entry->name);
    smb->getFunctionClosedir(context)(context, directory);
    for (const std::string& name : names) {
        std::string url = Url(settings, folder + "/" + name);
        struct stat status;
        if (smb->getFunctionStat(context)(context, url.c_str(), &status) == 0 &&
            (long long)status.st_mtime < (long long)serverNow - kLeftOverSeconds)
            smb->getFunctionUnlink(context)(context, url.c_str());
    }
}

// Writes all of the local file to the open remote one; 0 or the errno.
int CopyOut(SMBCCTX* context, int local, SMBCFILE* remote)
{
    std::vector<char> buffer(1 << 20);
    for (;;) {
        ssize_t got = read(local, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return errno;
        if (got == 0)
            return 0;
        ssize_t done = 0;
        while (done < got) {
            ssize_t wrote =
                smb->getFunctionWrite(context)(context, remote, buffer.data() + done,
                                               (size_t)(got - done));
            if (wrote <= 0)
                return wrote < 0 ? errno : EIO;
            done += wrote;
        }
    }
}

// A modification time at the server's now and past the registered copy's as the server sees
// them: it rounds both to the nearest second and keeps its copy unless the upload's is later
// (measured on 4.17: 0.3 s against 0.8 s replaced, 0.9 s against 1.4 s kept). Two seconds past
// the copy's whole second, plus random microseconds under half a second (so that two runs'
// uploads are told apart, and the rounding never carries into the next second), is later than
// any copy of that second: a copy dated .999 rounds up one second, never two.
struct timespec UploadTime(time_t serverNow, const long long* registered)
{
    long long seconds = serverNow;
    if (registered != NULL && *registered + 2 > seconds)
        seconds = *registered + 2;
    unsigned int random = 0;
    while (getrandom(&random, sizeof random, 0) != sizeof random) {
    }
    struct timespec given = {(time_t)seconds, (long)(random % 500000) * 1000};
    return given;
}

// The server's clock, which may be another machine's: read once from a file just created there
// (its modification time), then carried on by this machine's monotonic clock. 0 or the errno.
int ServerNow(SMBCCTX* context, const std::string& createdUrl, time_t& now)
{
    static bool known = false;
    static long long offset = 0; // server seconds minus monotonic seconds
    struct timespec monotonic;
    clock_gettime(CLOCK_MONOTONIC, &monotonic);
    if (!known) {
        struct stat made;
        if (smb->getFunctionStat(context)(context, createdUrl.c_str(), &made) != 0)
            return errno;
        offset = (long long)made.st_mtime - (long long)monotonic.tv_sec;
        known = true;
    }
    now = (time_t)(monotonic.tv_sec + offset);
    return 0;
}

// The registered copies of a version folder (x64/3/): the whole second of each one's
// modification time, by the name Windows compares. Read in one listing the first time a run sends
// a file there, rather than asked for one file at a time: most of a large run's files are new,
// and a name the server lacks is its slowest answer (measured at 1,000 drivers: 0.83 ms, against
// 0.42 ms for a name it has; it looks through the folder for the name in any letter case), one
// round trip more per driver besides. A registration this process checked updates its names with
// what the server then answered, so a copy another run registered after the listing costs one
// retry, never a wrong date.
struct RegisteredCopies {
    bool listed = false;
    bool readable = false;
    std::map<std::u16string, long long> seconds;
};

RegisteredCopies& Copies(const std::string& versionPath)
{
    static std::map<std::string, RegisteredCopies> copies;
    return copies[versionPath];
}

// Lists versionPath once; a folder that cannot be read (not there yet: no driver registered in
// the environment) holds no copy, and any other failure leaves each file to be asked for.
void ListRegistered(SMBCCTX* context, const SambaSettings& settings,
                    const std::string& versionPath, RegisteredCopies& copies)
{
    copies.listed = true;
    SMBCFILE* directory =
        smb->getFunctionOpendir(context)(context, Url(settings, versionPath).c_str());
    if (directory == NULL) {
        copies.readable = errno == ENOENT;
        return;
    }
    while (const struct libsmb_file_info* entry =
               smb->getFunctionReaddirPlus(context)(context, directory))
        if (entry->name != NULL && (entry->attrs & kDirectoryAttribute) == 0)
            copies.seconds[DiskNameKey(entry->name)] = (long long)entry->mtime_ts.tv_sec;
    smb->getFunctionClosedir(context)(context, directory);
    copies.readable = true;
}

// The registered copy's second, from the listing or, where the folder could not be listed, from
// the server; false when there is none.
bool RegisteredSeconds(SMBCCTX* context, const SambaSettings& settings,
                       const std::string& versionPath, const std::string& name,
                       long long& seconds)
{
    RegisteredCopies& copies = Copies(versionPath);
    if (!copies.listed)
        ListRegistered(context, settings, versionPath, copies);
    std::u16string key = DiskNameKey(name);
    if (copies.readable) {
        auto found = copies.seconds.find(key);
        if (found == copies.seconds.end())
            return false;
        seconds = found->second;
        return true;
    }
    struct stat status;
    if (smb->getFunctionStat(context)(context, Url(settings, versionPath + "/" + name).c_str(),
                                      &status) != 0)
        return false;
    seconds = (long long)status.st_mtime;
    return true;
}

// Leaves the file at path, if there is one, with the archive attribute alone when it is
// read-only; 0 or the errno of the step that failed.
int ClearReadOnly(SMBCCTX* context, const SambaSettings& settings, const std::string& path)
{
    std::string url = Url(settings, path);
    struct stat status;
    if (smb->getFunctionStat(context)(context, url.c_str(), &status) != 0)
        return errno == ENOENT ? 0 : errno;
    // The library shows the DOS read-only attribute as a mode without write bits.
    if (!S_ISREG(status.st_mode) || (status.st_mode & S_IWUSR) != 0)
        return 0;
    static const char kArchiveAlone[] = "0x20";
    if (smb->getFunctionSetxattr(context)(context, url.c_str(), "system.dos_attr.mode",
                                          kArchiveAlone, sizeof kArchiveAlone - 1, 0) != 0)
        return errno;
    return 0;
}

// Removes the file at url; error, or the errno of the removal where error is 0.
int Removed(SMBCCTX* context, const std::string& url, int error)
{
    if (smb->getFunctionUnlink(context)(context, url.c_str()) != 0 && error == 0)
        error = errno;
    return error;
}

// Creates a file of our own in folder and removes it; 0 or the errno of the step that failed.
// dated: the file's date is read too, as every upload's date is set by the server's clock.
// replacing: a second file of our own is then renamed over the first, as each upload replaces
// the file of its name: a folder whose file system cannot replace a file by a rename (some FUSE
// and network file systems under a share refuse it) would otherwise be found only after the
// earlier drivers were deleted.
int WriteAndRemove(SMBCCTX* context, const SambaSettings& settings, const std::string& folder,
                   bool dated, bool replacing)
{
    std::string url = Url(settings, folder + "/" + RandomTemporaryName());
    SMBCFILE* probe = smb->getFunctionOpen(context)(context, url.c_str(),
                                                   O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (probe == NULL)
        return errno;
    int error = smb->getFunctionClose(context)(context, probe) != 0 ? errno : 0;
    time_t now;
    if (error == 0 && dated)
        error = ServerNow(context, url, now);
    if (error == 0 && replacing) {
        std::string over = Url(settings, folder + "/" + RandomTemporaryName());
        SMBCFILE* second = smb->getFunctionOpen(context)(context, over.c_str(),
                                                        O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (second == NULL)
            return Removed(context, url, errno);
        error = smb->getFunctionClose(context)(context, second) != 0 ? errno : 0;
        if (error == 0 &&
            smb->getFunctionRename(context)(context, over.c_str(), context, url.c_str()) != 0)
            error = errno;
        // Renamed, the second is gone under its own name; refused, it is still there.
        if (error != 0)
            smb->getFunctionUnlink(context)(context, over.c_str());
    }
    return Removed(context, url, error);
}

// The bytes of the regular files in the folder the program runs from: every one, not only the
// ones the program's rules will send, since the stand-in does not know those rules. An upper
// bound of what the run sends, which is all the free-space proof needs. -1 when the folder
// cannot be read.
long long ProgramFolderBytes()
{
    std::string folder;
    if (RunningBinaryPath(folder) != 0)
        return -1;
    folder.erase(folder.rfind('/') + 1);
    DIR* listing = opendir(folder.c_str());
    if (listing == NULL)
        return -1;
    long long total = 0;
    while (struct dirent* entry = readdir(listing)) {
        struct stat status;
        if (fstatat(dirfd(listing), entry->d_name, &status, 0) == 0 && S_ISREG(status.st_mode))
            total += (long long)status.st_size;
    }
    closedir(listing);
    return total;
}

// ERROR_SUCCESS when [print$] has room for twice the program folder's files (each sent to folder,
// then copied to the registered copies' folder by the registration), else 112 with the need and
// the free space in its cause. A server that does not say its free space is not refused: the
// upload then fails as it would have.
DWORD CheckFreeSpace(SMBCCTX* context, const SambaSettings& settings, const std::string& folder)
{
    long long files = ProgramFolderBytes();
    std::string url = Url(settings, folder);
    struct statvfs space;
    if (files < 0 || smb->getFunctionStatVFS(context)(context, &url[0], &space) != 0)
        return ERROR_SUCCESS;
    // The library gives f_bsize as the bytes of a sector and f_frsize as the sectors of a block
    // (measured on 4.17: 512 and 2 on a disk of 1 KiB blocks), and the server's "dfree command"
    // answers through it.
    unsigned long long free = (unsigned long long)space.f_bavail * space.f_bsize * space.f_frsize;
    unsigned long long need = 2ULL * (unsigned long long)files;
    if (free >= need)
        return ERROR_SUCCESS;
    TraceCause(kOperation, SharePath(settings, folder),
               "the run needs " + std::to_string(need) + " bytes (the program folder's " +
                   std::to_string(files) + ", sent and then registered), the share has " +
                   std::to_string(free) + " free",
               ERROR_DISK_FULL);
    return ERROR_DISK_FULL;
}

bool SameTime(const struct timespec& a, const struct timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

} // namespace

bool IsTemporaryName(const std::string& name)
{
    size_t head = sizeof kTemporaryHead - 1;
    size_t tail = sizeof kTemporaryTail - 1;
    return name.size() == head + 16 + tail && name.compare(0, head, kTemporaryHead) == 0 &&
           name.compare(head + 16, tail, kTemporaryTail) == 0 &&
           name.substr(head, 16).find_first_not_of("0123456789abcdef") == std::string::npos;
}

DWORD SmbErrorCode(int error)
{
    static const struct {
        int error;
        DWORD code;
    } kCodes[] = {
        {EACCES, ERROR_ACCESS_DENIED},
        {EPERM, ERROR_ACCESS_DENIED},
        // A share the server keeps read-only.
        {EROFS, ERROR_ACCESS_DENIED},
        // A folder where a file was asked for: what Windows says for opening one.
        {EISDIR, ERROR_ACCESS_DENIED},
        {ENOENT, ERROR_FILE_NOT_FOUND},
        {ENOTDIR, ERROR_PATH_NOT_FOUND},
        {EEXIST, ERROR_FILE_EXISTS},
        {ENOTEMPTY, ERROR_FILE_EXISTS},
        {ENOSPC, ERROR_DISK_FULL},
        {EDQUOT, ERROR_DISK_FULL},
        {EBUSY, ERROR_SHARING_VIOLATION},
        {ENOMEM, ERROR_NOT_ENOUGH_MEMORY},
        {EINVAL, ERROR_INVALID_PARAMETER},
        {ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE},
        {ENOTSUP, ERROR_NOT_SUPPORTED},
        {EIO, ERROR_IO_DEVICE},
        // The server not reached, or lost.
        {ECONNREFUSED, RPC_S_SERVER_UNAVAILABLE},
        {ECONNRESET, RPC_S_SERVER_UNAVAILABLE},
        {ENETRESET, RPC_S_SERVER_UNAVAILABLE},
        {ECONNABORTED, RPC_S_SERVER_UNAVAILABLE},
        {ETIMEDOUT, RPC_S_SERVER_UNAVAILABLE},
        {EHOSTUNREACH, RPC_S_SERVER_UNAVAILABLE},
        {EHOSTDOWN, RPC_S_SERVER_UNAVAILABLE},
        {ENETUNREACH, RPC_S_SERVER_UNAVAILABLE},
        {ENETDOWN, RPC_S_SERVER_UNAVAILABLE},
        {ENOTCONN, RPC_S_SERVER_UNAVAILABLE},
        {EPIPE, RPC_S_SERVER_UNAVAILABLE},
        {EAGAIN, RPC_S_SERVER_UNAVAILABLE},
    };
    for (const auto& entry : kCodes)
        if (entry.error == error)
            return entry.code;
    return ERROR_MR_MID_NOT_FOUND;
}

DWORD SendDriverFile(const SambaSettings& settings, const std::string& folder,
                     const std::string& versionFolder, const std::string& path,
                     const std::string& name)
{
    std::lock_guard<std::mutex> hold(Lock());
    // The local copy as it is named in the driver directory: another letter case than the
    // registration's names it, as on NTFS.
    Descriptor local(open(ExistingPath(path).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    struct stat status;
    if (local.fd < 0 || fstat(local.fd, &status) != 0) {
        int error = errno;
        TraceCause(kOperation, path, ErrnoCause(error), ErrorForPath(error, path));
        return ErrorForPath(error, path);
    }
    std::string key = folder + "/" + name;
    auto known = SentFiles().find(key);
    if (known != SentFiles().end() && SameLocalFile(known->second, status)) {
        return ERROR_SUCCESS;
    }
    DWORD code;
    SMBCCTX* context = Context(settings, code);
    if (context == NULL)
        return code;
    // Created exclusively: a name another client holds is refused and another drawn.
    std::string temporary;
    SMBCFILE* remote = NULL;
    for (int attempt = 0; remote == NULL && attempt < 4; attempt++) {
        temporary = folder + "/" + RandomTemporaryName();
        remote = smb->getFunctionOpen(context)(context, Url(settings, temporary).c_str(),
                                               O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (remote == NULL && errno != EEXIST)
            break;
    }
    if (remote == NULL) {
        int error = errno;
        return Failed(settings, folder + "/" + name, error);
    }
    int error = CopyOut(context, local.fd, remote);
    if (smb->getFunctionClose(context)(context, remote) != 0 && error == 0)
        error = errno;
    std::string temporaryUrl = Url(settings, temporary);
    struct timespec given = {0, 0};
    time_t serverNow = 0;
    if (error == 0)
        error = ServerNow(context, temporaryUrl, serverNow);
    if (error == 0) {
        static std::set<std::string> cleaned;
        if (cleaned.insert(folder).second)
            RemoveLeftOvers(context, settings, folder, serverNow);
        long long registered;
        bool hasRegistered = RegisteredSeconds(context, settings, folder + "/" + versionFolder,
                                               name, registered);
        given = UploadTime(serverNow, hasRegistered ? &registered : NULL);
        struct timeval times[2] = {{given.tv_sec, given.tv_nsec / 1000},
                                   {given.tv_sec, given.tv_nsec / 1000}};
        if (smb->getFunctionUtimes(context)(context, temporaryUrl.c_str(), times) != 0)
            error = errno;
    }
    // A read-only copy (files off read-only media keep the attribute, and Samba keeps it) would
    // refuse the rename over it here, and the registration's copy over the registered one: the
    // admin asked for the driver to be replaced, so each is left with the archive attribute
    // alone, as the setup leaves its own copies.
    if (error == 0)
        error = ClearReadOnly(context, settings, folder + "/" + name);
    if (error == 0)
        error = ClearReadOnly(context, settings, folder + "/" + versionFolder + "/" + name);
    if (error == 0 &&
        smb->getFunctionRename(context)(context, temporaryUrl.c_str(), context,
                                        Url(settings, folder + "/" + name).c_str()) != 0)
        error = errno;
    if (error == 0) {
        Sent sent = {status.st_dev, status.st_ino, status.st_size,
                     (long long)status.st_mtim.tv_sec * 1000000000LL + status.st_mtim.tv_nsec,
                     given};
        SentFiles()[key] = sent;
        return ERROR_SUCCESS;
    }
    SentFiles().erase(key);
    DWORD failure = Failed(settings, folder + "/" + name, error);
    // A part of the file stays under a name no registration uses only when the server is gone.
    if (failure != RPC_S_SERVER_UNAVAILABLE)
        smb->getFunctionUnlink(context)(context, temporaryUrl.c_str());
    return failure;
}

DWORD OpenSambaShare(const char* operation, const SambaSettings& settings,
                      const std::string& folder, const std::string& versionFolder)
{
    std::lock_guard<std::mutex> hold(Lock());
    struct Named {
        const char* was = kOperation;
        explicit Named(const char* operation) { kOperation = operation; }
        ~Named() { kOperation = was; }
    } named(operation);
    DWORD code;
    SMBCCTX* context = Context(settings, code);
    if (context == NULL)
        return code;
    code = Reach(context, settings);
    if (code != ERROR_SUCCESS)
        return code;
    // Allowed to write the upload folder: a file of our own created there, replaced by another of
    // our own, then removed. Its date is the server's clock, which every upload's date is set by.
    int error = WriteAndRemove(context, settings, folder, true, true);
    if (error != 0)
        return Failed(settings, folder, error);
    // Allowed to write the folder of the registered copies: the registration copies the files
    // there as the connected user, and deleting a driver needs only the print operator's
    // privilege, so an account that may write the upload folder but not this one would delete
    // the earlier drivers and then register nothing (measured on 4.17). A folder not there yet
    // is made by the first registration, as the connected user, in the folder just proven.
    std::string registered = folder + "/" + versionFolder;
    error = WriteAndRemove(context, settings, registered, false, false);
    if (error != 0 && error != ENOENT)
        return Failed(settings, registered, error);
    // The room is proven for the setup's deletions, which come before its uploads. spoolctl
    // deletes nothing before it sends; its folder (a build folder) is no measure of its files.
    if (!RunBegun())
        return ERROR_SUCCESS;
    return CheckFreeSpace(context, settings, folder);
}

DWORD CheckRegisteredFile(const SambaSettings& settings, const std::string& folder,
                          const std::string& versionFolder, const std::string& path,
                          const std::string& name)
{
    std::lock_guard<std::mutex> hold(Lock());
    auto known = SentFiles().find(folder + "/" + name);
    DWORD code;
    SMBCCTX* context = Context(settings, code);
    if (context == NULL)
        return code;
    std::string registered = folder + "/" + versionFolder + "/" + name;
    std::string url = Url(settings, registered);
    struct stat status;
    if (smb->getFunctionStat(context)(context, url.c_str(), &status) != 0)
        return Failed(settings, registered, errno);
    RegisteredCopies& copies = Copies(folder + "/" + versionFolder);
    std::u16string key = DiskNameKey(name);
    copies.seconds[key] = (long long)status.st_mtime;
    if (known != SentFiles().end() && status.st_size == known->second.size &&
        SameTime(status.st_mtim, known->second.given))
        return ERROR_SUCCESS;
    // Another upload's time: the same bytes still count (two runs sending one file).
    // Named as in SendDriverFile.
    Descriptor local(open(ExistingPath(path).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    struct stat localStatus;
    bool same = local.fd >= 0 && fstat(local.fd, &localStatus) == 0 &&
                localStatus.st_size == status.st_size;
    SMBCFILE* remote =
        same ? smb->getFunctionOpen(context)(context, url.c_str(), O_RDONLY, 0) : NULL;
    int error = same && remote == NULL ? errno : 0;
    std::vector<char> mine(1 << 20);
    std::vector<char> theirs(1 << 20);
    while (remote != NULL && same) {
        ssize_t got = read(local.fd, mine.data(), mine.size());
        if (got <= 0) {
            same = got == 0;
            break;
        }
        ssize_t read = 0;
        while (read < got) {
            ssize_t part = smb->getFunctionRead(context)(context, remote, theirs.data() + read,
                                                         (size_t)(got - read));
            if (part <= 0) {
                error = part < 0 ? errno : 0;
                break;
            }
            read += part;
        }
        same = read == got && memcmp(mine.data(), theirs.data(), (size_t)got) == 0;
    }
    if (remote != NULL)
        smb->getFunctionClose(context)(context, remote);
    if (error != 0)
        return Failed(settings, registered, error);
    if (same)
        return ERROR_SUCCESS;
    SentFiles().erase(folder + "/" + name); // to be sent again, dated past the second just read
    TraceCause(kOperation, SharePath(settings, registered),
               "another upload of the same name was registered in its place",
               ERROR_SHARING_VIOLATION);
    return ERROR_SHARING_VIOLATION;
}

DWORD PutRegisteredCopyBack(const SambaSettings& settings, const std::string& folder,
                            const std::string& versionFolder, const std::string& name)
{
    std::lock_guard<std::mutex> hold(Lock());
    DWORD code;
    SMBCCTX* context = Context(settings, code);
    if (context == NULL)
        return code;
    std::string registered = folder + "/" + versionFolder + "/" + name;
    std::string registeredUrl = Url(settings, registered);
    struct stat status;
    if (smb->getFunctionStat(context)(context, registeredUrl.c_str(), &status) != 0)
        return Failed(settings, registered, errno);
    SMBCFILE* source = smb->getFunctionOpen(context)(context, registeredUrl.c_str(), O_RDONLY, 0);
    if (source == NULL)
        return Failed(settings, registered, errno);
    std::string temporary;
    SMBCFILE* target = NULL;
    for (int attempt = 0; target == NULL && attempt < 4; attempt++) {
        temporary = folder + "/" + RandomTemporaryName();
        target = smb->getFunctionOpen(context)(context, Url(settings, temporary).c_str(),
                                               O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (target == NULL && errno != EEXIST)
            break;
    }
    if (target == NULL) {
        int error = errno;
        smb->getFunctionClose(context)(context, source);
        return Failed(settings, folder + "/" + name, error);
    }
    std::vector<char> buffer(1 << 20);
    int error = 0;
    for (;;) {
        ssize_t got = smb->getFunctionRead(context)(context, source, buffer.data(), buffer.size());
        if (got <= 0) {
            error = got < 0 ? errno : 0;
            break;
        }
        ssize_t done = 0;
        while (error == 0 && done < got) {
            ssize_t wrote = smb->getFunctionWrite(context)(context, target, buffer.data() + done,
                                                           (size_t)(got - done));
            if (wrote <= 0)
                error = wrote < 0 ? errno : EIO;
            else
                done += wrote;
        }
        if (error != 0)
            break;
    }
    smb->getFunctionClose(context)(context, source);
    if (smb->getFunctionClose(context)(context, target) != 0 && error == 0)
        error = errno;
    std::string temporaryUrl = Url(settings, temporary);
    struct timeval times[2] = {{status.st_mtim.tv_sec, status.st_mtim.tv_nsec / 1000},
                               {status.st_mtim.tv_sec, status.st_mtim.tv_nsec / 1000}};
    if (error == 0 && smb->getFunctionUtimes(context)(context, temporaryUrl.c_str(), times) != 0)
        error = errno;
    if (error == 0)
        error = ClearReadOnly(context, settings, folder + "/" + name);
    if (error == 0 &&
        smb->getFunctionRename(context)(context, temporaryUrl.c_str(), context,
                                        Url(settings, folder + "/" + name).c_str()) != 0)
        error = errno;
    // The upload folder no longer holds what this process sent under that name.
    SentFiles().erase(folder + "/" + name);
    if (error == 0)
        return ERROR_SUCCESS;
    DWORD failure = Failed(settings, folder + "/" + name, error);
    if (failure != RPC_S_SERVER_UNAVAILABLE)
        smb->getFunctionUnlink(context)(context, temporaryUrl.c_str());
    return failure;
}
