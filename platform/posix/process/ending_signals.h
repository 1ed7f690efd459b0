// Once a run has changed something that a signal would leave half done (the Samba channel's
// first deletion), SIGTERM, SIGINT and SIGHUP no longer end the process at once. A thread of its
// own takes them with sigwait, so that no work is done in a signal handler's context: it has the
// run end failed (RunFailing, support/run_failure.h: the Samba channel puts back the drivers the
// run deleted), writes the run report with the signal as the failure, and then ends the process
// by the same signal, as it would have ended. The operation under way on the server (one
// command, one file sent) finishes first. SIGKILL cannot be caught: a run killed so puts nothing
// back.
#ifndef FOLVANE_PLATFORM_POSIX_PROCESS_ENDING_SIGNALS_H
#define FOLVANE_PLATFORM_POSIX_PROCESS_ENDING_SIGNALS_H

// From the first call on (later calls change nothing); on the thread that runs the program, the
// only one that reaches the spooler.
void CatchEndingSignals();

// The run is over (WinMain returned): a signal from here on ends the process as it would have.
// A signal being handled is handled to its end first.
void StopCatchingEndingSignals();

#endif
