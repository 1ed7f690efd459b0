#include "platform/posix/process/ending_signals.h"

#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include <mutex>
#include <thread>

#include "platform/posix/report/run_report.h"
#include "platform/posix/support/run_failure.h"

namespace {

std::mutex lock; // held by the watcher while it handles a signal
std::atomic<bool> catching(false); // read without the lock: the watcher may hold it
bool stopped = false;

sigset_t EndingSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    return set;
}

// Ends the process by number, as the signal would have: its default action, on this thread.
[[noreturn]] void EndBy(int number)
{
    signal(number, SIG_DFL);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, number);
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    raise(number);
    // Not reached: the default action of each ends the process.
    _exit(128 + number);
}

void Watch()
{
    sigset_t set = EndingSignals();
    int number = 0;
    while (sigwait(&set, &number) != 0) {
    }
    {
        std::lock_guard<std::mutex> hold(lock);
        if (!stopped) {
            NoteEndingSignal(sigabbrev_np(number) != nullptr
                                 ? (std::string("SIG") + sigabbrev_np(number)).c_str()
                                 : "a signal");
            RunEnding();
            FinishRunReport();
        }
    }
    EndBy(number);
}

} // namespace

void CatchEndingSignals()
{
    // Once caught, never waits: the watcher holds the lock while it puts drivers back, and that
    // waits for the operation under way, which may be the one calling.
    if (catching)
        return;
    std::lock_guard<std::mutex> hold(lock);
    if (catching || stopped)
        return;
    // Blocked here before the watcher starts, so that it inherits the mask sigwait needs and no
    // signal reaches this thread's default action in between.
    sigset_t set = EndingSignals();
    if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0)
        return;
    try {
        std::thread(Watch).detach();
    } catch (...) {
        pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
        return;
    }
    catching = true;
}

void StopCatchingEndingSignals()
{
    std::lock_guard<std::mutex> hold(lock);
    stopped = true;
    if (!catching)
        return;
    // A signal pending now goes to the watcher or to this thread; either way it ends the
    // process by its default action.
    sigset_t set = EndingSignals();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}
