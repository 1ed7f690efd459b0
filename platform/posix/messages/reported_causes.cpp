#include "platform/posix/messages/reported_causes.h"

#include <stdio.h>
#include <string.h>

#include <mutex>

#include "platform/posix/support/errors.h"
#include "platform/posix/support/trace.h"
#include "platform/posix/support/windows_name.h"

namespace {

std::mutex lock;
// The PPD copied last, while no registration has been tried and no box shown since.
std::string unregisteredPpd;

// The extension as Windows matches it: letter case ignored by its own rule.
bool IsPpd(const std::string& path)
{
    const std::string kExtension = ".PPD";
    return path.size() > kExtension.size() &&
           CompareWindowsNames(path.substr(path.size() - kExtension.size()), kExtension) == 0;
}

// True when text is what the program shows for code: the system's text, or its own "Unknown
// error N" for a code without one (a code read as a 32-bit signed number, as the program prints
// it).
bool IsTextOfCode(const std::string& text, DWORD code)
{
    const char* system = SystemErrorText(code);
    if (system != NULL)
        return text == system;
    char unknown[32];
    snprintf(unknown, sizeof unknown, "Unknown error %ld", (long)(int32_t)code);
    return text == unknown;
}

// "Unknown error N": the program's text for a code the system has none for, so a refusal's,
// never a PPD's (glibc words an unknown errno the same way, but the program reads a PPD with
// errno values glibc has texts for).
bool IsUnknownCodeText(const std::string& text)
{
    const char kUnknown[] = "Unknown error ";
    return text.compare(0, sizeof kUnknown - 1, kUnknown) == 0;
}

} // namespace

void NoteCopied(const std::string& nativePath)
{
    std::lock_guard<std::mutex> hold(lock);
    unregisteredPpd = IsPpd(nativePath) ? nativePath : std::string();
}

void NoteRegistrationTried()
{
    std::lock_guard<std::mutex> hold(lock);
    unregisteredPpd.clear();
}

std::vector<TracedCause> CausesOfReportedFailure(const std::string& text, int readError)
{
    std::lock_guard<std::mutex> hold(lock);
    std::vector<TracedCause> causes;
    const TracedCause& last = LastCause();
    if (!last.operation.empty() && last.code != ERROR_SUCCESS && IsTextOfCode(text, last.code)) {
        causes.push_back(last);
    } else if (!unregisteredPpd.empty() && !IsSystemErrorText(text) && !IsUnknownCodeText(text)) {
        // Written to the trace too: the stand-in learns of this failure only now.
        const char* kReading = "reading the PPD";
        if (readError != 0 && text == strerror(readError))
            TraceCause(kReading, unregisteredPpd, ErrnoCause(readError), ERROR_SUCCESS);
        else
            TraceCause(kReading, unregisteredPpd,
                       "no *NickName line gives it a name, so no driver was registered for it",
                       ERROR_SUCCESS);
        causes.push_back(LastCause());
    }
    ForgetLastCause();
    unregisteredPpd.clear();
    return causes;
}
