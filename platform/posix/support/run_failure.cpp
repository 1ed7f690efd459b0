/*
 * Keeps process-wide run state: whether a run has begun, whether it has failed, and one action to
 * perform on the first failure. RunFailing and RunEnding share the mutex and the ran flag, so the
 * action runs at most once across threads.
 */
#include "platform/posix/support/run_failure.h"

#include <errno.h>

#include <atomic>
#include <mutex>

#include "platform/platform.h"
#include "platform/posix/support/trace.h"

namespace {

std::mutex lock; // held while the action runs: a second caller waits for it to be done
void (*failureAction)() = nullptr;
bool ran = false;
std::atomic<bool> failed(false);
std::atomic<bool> begun(false);

} // namespace

void BeginRun()
{
    begun = true;
}

bool RunBegun()
{
    return begun;
}

void WhenRunFails(void (*action)())
{
    std::lock_guard<std::mutex> hold(lock);
    failureAction = action;
}

void RunFailing()
{
    failed = true;
    // Saved before the action, which may make calls of its own, and restored after it so the box
    // reports the original failure.
    DWORD error = GetLastError();
    int number = errno;
    TracedCause cause = LastCause();
    {
        std::lock_guard<std::mutex> hold(lock);
        if (!ran && failureAction != nullptr) {
            ran = true;
            failureAction();
        }
    }
    PutBackLastCause(cause);
    errno = number;
    SetLastError(error);
}

void RunEnding()
{
    failed = true;
    // Later RunFailing callers block here for good.
    lock.lock(); // never released: the process ends
    if (!ran && failureAction != nullptr) {
        ran = true;
        failureAction();
    }
}

bool RunHasFailed()
{
    return failed;
}

void ResetRunFailure()
{
    std::lock_guard<std::mutex> hold(lock);
    failureAction = nullptr;
    ran = false;
    failed = false;
    begun = false;
}
