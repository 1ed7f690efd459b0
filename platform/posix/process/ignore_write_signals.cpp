// Windows has no signals: a write to a pipe whose reader has gone, or past what the process may
// write, fails there with a code, and the program reports it and goes on. Linux kills the
// writer instead (SIGPIPE, SIGXFSZ) unless the signal is ignored, and a parent may leave either
// at its default. Ignored here, before main, in every program built over the stand-in: such a
// write then fails with EPIPE or EFBIG, which the stand-in maps like any other failure.
//
// Compiled into each program rather than kept in the winshim archive, where nothing would pull
// an object that only holds a constructor into the link.
#include <signal.h>
#include <string.h>

namespace {

void Ignore(int signalNumber)
{
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    sigaction(signalNumber, &action, nullptr);
}

__attribute__((constructor)) void IgnoreWriteSignals()
{
    Ignore(SIGPIPE);
    Ignore(SIGXFSZ);
}

} // namespace
