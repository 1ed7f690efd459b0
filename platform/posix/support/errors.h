// The stand-in's error plumbing: the lookup of the system texts (the texts themselves are in
// messages/format_message.cpp, beside FormatMessageA), the translation of a C library errno
// into the Windows code a caller of the real API would see, and the one-line way every API
// function refuses (it sets the last error and traces the cause).
#ifndef FOLVANE_PLATFORM_POSIX_SUPPORT_ERRORS_H
#define FOLVANE_PLATFORM_POSIX_SUPPORT_ERRORS_H

#include <string>

#include "platform/platform.h"

// Codes the stand-in sets beyond those the program itself names in platform.h.
#define ERROR_TOO_MANY_OPEN_FILES 4
#define ERROR_NOT_SUPPORTED 50
#define ERROR_BAD_NET_NAME 67
#define ERROR_MOD_NOT_FOUND 126
#define ERROR_MR_MID_NOT_FOUND 317

// The English system text of a code, without the CR LF that FormatMessageA appends; NULL for a
// code the stand-in has no text for.
const char* SystemErrorText(DWORD code);

// True when text is one of the system texts SystemErrorText gives.
bool IsSystemErrorText(const std::string& text);

// The code whose system text is text; false when text is none.
bool FindSystemErrorCode(const std::string& text, DWORD& code);

// The Windows code for a failed C library call on a path. ENOENT is ambiguous on Linux: Windows
// says 2 when the folder is there and only the last name is missing, 3 when the folder is gone.
DWORD MapErrno(int error, bool folderExists);

// MapErrno for a failure on nativePath, finding out whether its folder exists.
DWORD ErrorForPath(int error, const std::string& nativePath);

// Sets the last error and returns FALSE, so that a refusal reads as one line. Functions whose
// failure is another value (0, INVALID_HANDLE_VALUE, or a cut length) pass it as failed.
BOOL Refuse(DWORD code);

// Refuse, for a refusal the user would otherwise have to guess at: the native cause goes to the
// trace beside the code (trace.h), e.g. "CopyFileA: /r/drivers/x64/A.PPD: EROFS (...) -> 19".
BOOL RefuseWithCause(const char* operation, const std::string& path, const std::string& cause,
                     DWORD code);

// RefuseWithCause for a C library call that failed on nativePath with error: the code is
// ErrorForPath's.
BOOL RefuseErrno(const char* operation, const std::string& nativePath, int error);

// Keeps errno as it was for as long as it lives, for the calls the program makes on its way to a
// box: the causes written under a box read the C library's error that box reports.
struct ErrnoKept {
    int saved;
    ErrnoKept();
    ~ErrnoKept();
    ErrnoKept(const ErrnoKept&) = delete;
    ErrnoKept& operator=(const ErrnoKept&) = delete;
};

template <typename Failure>
Failure Refuse(DWORD code, Failure failed)
{
    Refuse(code);
    return failed;
}

template <typename Failure>
Failure RefuseWithCause(const char* operation, const std::string& path, const std::string& cause,
                        DWORD code, Failure failed)
{
    RefuseWithCause(operation, path, cause, code);
    return failed;
}

template <typename Failure>
Failure RefuseErrno(const char* operation, const std::string& nativePath, int error,
                    Failure failed)
{
    RefuseErrno(operation, nativePath, error);
    return failed;
}

#endif
