#include "platform/posix/spooler/samba/samba_logon.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/support/trace.h"
#include "setup/no_case.h"

namespace {

// A file read whole into a buffer of its own that wipes itself: an authentication file or a
// password file is a few lines, and what is read may be a password.
struct SecretText {
    char text[8192];
    size_t size = 0;
    bool whole = true;
    ~SecretText() { explicit_bzero(text, sizeof text); }
};

void ReadSecret(int fd, SecretText& secret)
{
    ssize_t got;
    while (secret.size < sizeof secret.text &&
           (got = pread(fd, secret.text + secret.size, sizeof secret.text - secret.size,
                        (off_t)secret.size)) > 0)
        secret.size += (size_t)got;
    char probe;
    secret.whole = secret.size < sizeof secret.text || pread(fd, &probe, 1, secret.size) <= 0;
}

// Sets the password from text[0, size); false when it does not fit.
bool SetPassword(SambaLogon& logon, const char* text, size_t size)
{
    if (size >= sizeof logon.password)
        return false;
    explicit_bzero(logon.password, sizeof logon.password);
    memcpy(logon.password, text, size);
    logon.hasPassword = true;
    return true;
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

DWORD Refused(const char* operation, const std::string& path, const std::string& cause)
{
    TraceCause(operation, path, cause, ERROR_ACCESS_DENIED);
    return ERROR_ACCESS_DENIED;
}

// Whether key names field as Samba's clients compare keys: blanks anywhere in it skipped
// ("pass word"), letters in any case by the program's own rule (never the locale's).
bool KeyIs(const char* key, size_t size, const char* field)
{
    std::string letters;
    for (size_t i = 0; i < size; i++)
        if (!IsBlank(key[i]))
            letters += key[i];
    return CompareNoCase(letters.c_str(), field) == 0;
}

// The lines of an authentication file over what the environment gave: each ends at a line feed,
// a carriage return before it dropped (a file saved on Windows); "username = user%password"
// gives both.
DWORD ReadAuthLines(const char* operation, const std::string& path, const SecretText& file,
                    SambaLogon& logon)
{
    size_t start = 0;
    while (start < file.size) {
        const char* line = file.text + start;
        const char* newline = (const char*)memchr(line, '\n', file.size - start);
        size_t length = newline != NULL ? (size_t)(newline - line) : file.size - start;
        start += length + 1;
        if (length > 0 && line[length - 1] == '\r')
            length--;
        const char* equals = (const char*)memchr(line, '=', length);
        if (equals == NULL)
            continue;
        size_t keySize = (size_t)(equals - line);
        size_t valueStart = keySize + 1;
        while (valueStart < length && IsBlank(line[valueStart]))
            valueStart++;
        const char* value = line + valueStart;
        size_t valueSize = length - valueStart;
        if (KeyIs(line, keySize, "username")) {
            const char* percent = (const char*)memchr(value, '%', valueSize);
            if (percent == NULL) {
                logon.user.assign(value, valueSize);
            } else {
                logon.user.assign(value, (size_t)(percent - value));
                if (!SetPassword(logon, percent + 1, valueSize - (size_t)(percent - value) - 1))
                    return Refused(operation, path, "a password longer than 255 bytes");
            }
        } else if (KeyIs(line, keySize, "domain")) {
            logon.domain.assign(value, valueSize);
        } else if (KeyIs(line, keySize, "password") && !SetPassword(logon, value, valueSize)) {
            return Refused(operation, path, "a password longer than 255 bytes");
        }
    }
    return ERROR_SUCCESS;
}

// PASSWD_FD: the password alone on a descriptor this process was given, up to its first line
// feed or its end; blanks at either end are the password's. The one form that carries a password
// beginning with a blank.
DWORD ReadPasswordDescriptor(const char* operation, const char* number, SambaLogon& logon)
{
    char* end = NULL;
    errno = 0;
    long fd = strtol(number, &end, 10);
    if (errno != 0 || end == number || *end != '\0' || fd < 0 || fd > 65535)
        return Refused(operation, "PASSWD_FD", "not a descriptor number");
    SecretText text;
    ssize_t got;
    // One byte at a time: what follows the line is not ours to take from a shared descriptor.
    while (text.size < sizeof text.text && (got = read((int)fd, text.text + text.size, 1)) != 0) {
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return Refused(operation, "PASSWD_FD", ErrnoCause(errno));
        if (text.text[text.size] == '\n')
            break;
        text.size++;
    }
    if (!SetPassword(logon, text.text, text.size))
        return Refused(operation, "PASSWD_FD", "a password longer than 255 bytes");
    return ERROR_SUCCESS;
}

} // namespace

int OpenAuthFile(const char* operation, const SambaSettings& settings, DWORD& error)
{
    error = ERROR_SUCCESS;
    if (settings.auth.empty())
        return -1;
    // Not blocking: a FIFO must not hold the run until someone writes to it.
    int fd = open(settings.auth.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    std::string cause;
    struct stat status;
    if (fd < 0) {
        cause = ErrnoCause(errno);
    } else if (fstat(fd, &status) != 0) {
        cause = ErrnoCause(errno);
    } else if (!S_ISREG(status.st_mode)) {
        cause = "not a regular file";
    } else if ((status.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        // It holds a password: others must not read it, nor put their own in it.
        char mode[8];
        snprintf(mode, sizeof mode, "%04o", (unsigned)(status.st_mode & 07777));
        cause = std::string("group or others have access (mode ") + mode + ")";
    }
    if (cause.empty())
        return fd;
    if (fd >= 0)
        close(fd);
    error = Refused(operation, settings.auth, cause);
    return -1;
}

DWORD ReadSambaLogon(const char* operation, const SambaSettings& settings, SambaLogon& logon)
{
    // Before any password is in memory: a core of this process would hold it.
    prctl(PR_SET_DUMPABLE, 0);
    logon.user.clear();
    logon.domain.clear();
    WipeSambaLogon(logon);
    const char* name = getenv("LOGNAME");
    if (name != NULL)
        logon.user = name;
    const char* user = getenv("USER");
    if (user != NULL) {
        const char* percent = strchr(user, '%');
        logon.user.assign(user, percent != NULL ? (size_t)(percent - user) : strlen(user));
        if (percent != NULL && !SetPassword(logon, percent + 1, strlen(percent + 1)))
            return Refused(operation, "USER", "a password longer than 255 bytes");
    }
    const char* password = getenv("PASSWD");
    if (password != NULL && !SetPassword(logon, password, strlen(password)))
        return Refused(operation, "PASSWD", "a password longer than 255 bytes");
    const char* passwordFd = getenv("PASSWD_FD");
    if (passwordFd != NULL && passwordFd[0] != '\0') {
        DWORD read = ReadPasswordDescriptor(operation, passwordFd, logon);
        if (read != ERROR_SUCCESS)
            return read;
    }
    const char* passwordFile = getenv("PASSWD_FILE");
    if (passwordFile != NULL && passwordFile[0] != '\0') {
        int file = open(passwordFile, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (file < 0)
            return Refused(operation, passwordFile, ErrnoCause(errno));
        SecretText text;
        ReadSecret(file, text);
        close(file);
        const char* newline = (const char*)memchr(text.text, '\n', text.size);
        if (!SetPassword(logon, text.text, newline != NULL ? (size_t)(newline - text.text)
                                                           : text.size))
            return Refused(operation, passwordFile, "a password longer than 255 bytes");
    }
    DWORD error;
    int fd = OpenAuthFile(operation, settings, error);
    if (fd < 0)
        return error;
    SecretText text;
    ReadSecret(fd, text);
    close(fd);
    if (!text.whole)
        return Refused(operation, settings.auth, "longer than 8192 bytes");
    DWORD read = ReadAuthLines(operation, settings.auth, text, logon);
    if (read != ERROR_SUCCESS)
        return read;
    // rpcclient reads the password up to a line feed: one holding it would log on as another.
    if (logon.hasPassword && strchr(logon.password, '\n') != NULL)
        return Refused(operation, "PASSWD", "a password holding a line break");
    return ERROR_SUCCESS;
}

namespace {

int WriteWhole(int fd, const char* text, size_t size)
{
    size_t done = 0;
    while (done < size) {
        ssize_t wrote = write(fd, text + done, size - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote < 0)
            return errno;
        done += (size_t)wrote;
    }
    return 0;
}

} // namespace

int WriteSambaLogon(const SambaLogon& logon, int fd)
{
    SecretText text;
    // No line for what is not known: rpcclient then takes its own default, as the library does.
    // No password line: its "key = value" form drops the blanks a password may begin with.
    int written = snprintf(text.text, sizeof text.text, "%s%s%s%s%s%s",
                           logon.user.empty() ? "" : "username = ", logon.user.c_str(),
                           logon.user.empty() ? "" : "\n",
                           logon.domain.empty() ? "" : "domain = ", logon.domain.c_str(),
                           logon.domain.empty() ? "" : "\n");
    if (written < 0 || (size_t)written >= sizeof text.text)
        return E2BIG;
    return WriteWhole(fd, text.text, (size_t)written);
}

int WriteSambaPassword(const SambaLogon& logon, int fd)
{
    int error = WriteWhole(fd, logon.password, strlen(logon.password));
    if (error == 0)
        error = WriteWhole(fd, "\n", 1);
    // Read from its start by each opening of /dev/fd/N; the offset matters for a plain read.
    if (error == 0 && lseek(fd, 0, SEEK_SET) != 0)
        error = errno;
    return error;
}

void WipeSambaLogon(SambaLogon& logon)
{
    explicit_bzero(logon.password, sizeof logon.password);
    logon.hasPassword = false;
}

SambaLogon& RunLogon()
{
    static SambaLogon logon;
    return logon;
}
