/*
 * Remembers the last copied PPD until a driver is registered, and explains a reported failure text
 * as cause lines, all under one mutex. CausesOfReportedFailure prefers the last traced cause when
 * its system error text equals the text, else blames a pending PPD and traces why; it then forgets
 * both.
 */
#include "platform/posix/reported_causes.h"

#include <string.h>

#include <mutex>

#include "platform/posix/errors.h"
#include "platform/posix/trace.h"
#include "setup/no_case.h"

namespace {

std::mutex lock;
// The PPD copied last, while no driver has been registered and no box shown since.
std::string unregisteredPpd;

bool IsPpd(const std::string& path)
{
    const char kExtension[] = ".PPD";
    size_t length = sizeof kExtension - 1;
    // Needs at least one character before the extension, so a path that is ".PPD" alone is no PPD.
    return path.size() > length &&
           CompareNoCase(path.c_str() + path.size() - length, kExtension) == 0;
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

std::vector<std::string> CausesOfReportedFailure(const std::string& text, int readError)
{
    std::lock_guard<std::mutex> hold(lock);
    std::vector<std::string> lines;
    const TracedCause& last = LastCause();
    const char* refusal = last.operation.empty() ? NULL : SystemErrorText(last.code);
    if (refusal != NULL && text == refusal) {
        lines.push_back(CauseLine(last));
    } else if (!unregisteredPpd.empty() && !IsSystemErrorText(text)) {
        // Written to the trace too: the stand-in learns of this failure only now.
        const char* kReading = "reading the PPD";
        // A read error whose text is the reported text is the cause; otherwise the PPD's missing
        // name is.
        if (readError != 0 && text == strerror(readError))
            TraceCause(kReading, unregisteredPpd, ErrnoCause(readError), ERROR_SUCCESS);
        else
            TraceCause(kReading, unregisteredPpd,
                       "no *NickName line gives it a name, so no driver was registered for it",
                       ERROR_SUCCESS);
        lines.push_back(CauseLine(LastCause()));
    }
    // Cleared in every case, so a later failure is never explained by this one's state.
    ForgetLastCause();
    unregisteredPpd.clear();
    return lines;
}
