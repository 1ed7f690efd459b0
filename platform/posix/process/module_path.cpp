// GetModuleFileNameA: the real path of the running binary, written the Windows way so that the
// program's cut at the last backslash finds its folder.
#include <errno.h>
#include <limits.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "platform/posix/process/module_path.h"
#include "platform/posix/support/errors.h"
#include "platform/posix/support/native_path.h"
#include "platform/posix/support/windows_name.h"

int RunningBinaryPath(std::string& path)
{
    char real[PATH_MAX + 1];
    ssize_t length = readlink("/proc/self/exe", real, PATH_MAX);
    if (length < 0)
        return errno;
    path.assign(real, (size_t)length);
    return 0;
}

// Copies the running program's full path into buffer and returns its length. A path that does
// not fit is cut to size - 1 characters and a NUL: the call returns size and sets 122, as
// Windows does since XP. Only the program's own module (NULL) is known here.
//
// The path is the binary's real one in the ANSI code page with '/' written as '\'. A real path that already holds a
// backslash has no Windows spelling: written that way it would name another file (the folder
// "d\x" read back as the folders d and x), so the call fails with 123 instead.
DWORD GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size)
{
    if (module != NULL)
        return Refuse<DWORD>(ERROR_MOD_NOT_FOUND, 0);
    if (buffer == NULL && size > 0)
        return Refuse<DWORD>(ERROR_INVALID_PARAMETER, 0);
    std::string real;
    int error = RunningBinaryPath(real);
    if (error != 0)
        return RefuseErrno<DWORD>("GetModuleFileNameA", "/proc/self/exe", error, 0);
    std::string path = real;
    if (path.find('\\') != std::string::npos)
        return RefuseWithCause<DWORD>("GetModuleFileNameA", path, "a backslash inside a name",
                                      ERROR_INVALID_NAME, 0);
    // In the program's code page, as Windows' A function gives it: a character 1252 cannot spell
    // becomes its best fit (Ω as O) or '?', so the folder the program then searches is not the
    // one it runs from, and its search fails, as on Windows.
    path = AnsiName(path);
    // A byte that is not UTF-8 has no Windows spelling at all: handed out as the code page's
    // byte, it comes back as that byte's character, another folder ("odd\xFF" as "oddÿ"), whose
    // files the program would set up in place of its own. Refused, as the driver directory's
    // root is (GetPrinterDriverDirectoryA).
    std::u16string units;
    if (!Utf8ToUtf16(real, units) && NativePath(path.c_str()) != real)
        return RefuseWithCause<DWORD>("GetModuleFileNameA", real, kUnnameableFolderCause,
                                      ERROR_INVALID_NAME, 0);
    for (char& c : path)
        if (c == '/')
            c = '\\';
    if (path.size() < size) {
        memcpy(buffer, path.c_str(), path.size() + 1);
        return (DWORD)path.size();
    }
    if (size > 0) {
        memcpy(buffer, path.data(), size - 1);
        buffer[size - 1] = '\0';
    }
    // The box says only "The data area passed to a system call is too small.": which path, and
    // how far it is over, is what a user needs to move the folder somewhere shorter.
    return RefuseWithCause("GetModuleFileNameA", real,
                           "a path of " + std::to_string(path.size()) +
                               " characters, too long for the " + std::to_string(size) +
                               "-character buffer with its ending NUL",
                           ERROR_INSUFFICIENT_BUFFER, size);
}
