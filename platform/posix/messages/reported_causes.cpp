#include "platform/posix/messages/reported_causes.h"

#include <string.h>

#include <mutex>

#include "platform/posix/support/errors.h"
#include "platform/posix/support/trace.h"
#include "platform/posix/support/windows_name.h"

namespace {

std::mutex lock;
// The PPD copied last, while no driver has been registered and no box shown since.
std::string unregisteredPpd;

// The extension as Windows matches it: letter case ignored by its own rule.
bool IsPpd(const std::string& path)
{
    const std::string kExtension = ".PPD";
    return path.size() > kExtension.size() &&
           CompareWindowsNames(path.substr(path.size() - kExtension.size()), kExtension) == 0;
}

} // namespace

void NoteCopied(const std::string& nativePath)
{
    std::lock_guard<std::mutex> hold(lock);
    unregisteredPpd = IsPpd(nativePath) ? nativePath : std::string();
}

void NoteRegistered()
{
    std::lock_guard<std::mutex> hold(lock);
    unregisteredPpd.clear();
}

std::vector<TracedCause> CausesOfReportedFailure(const std::string& text, int readError)
{
    std::lock_guard<std::mutex> hold(lock);
    std::vector<TracedCause> causes;
    const TracedCause& last = LastCause();
    const char* refusal = last.operation.empty() ? NULL : SystemErrorText(last.code);
    if (refusal != NULL && text == refusal) {
        causes.push_back(last);
    } else if (!unregisteredPpd.empty() && !IsSystemErrorText(text)) {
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
