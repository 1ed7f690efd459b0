// The moment the stand-in learns that the run it serves has failed, and what must happen then,
// before anyone is told: the Samba channel puts back the drivers the run deleted
// (spooler/samba/samba_journal.h). The program says a run failed only by an error box (each
// ends the run: its callers stop, and "Setup failed!" follows), so the boxes (MessageBoxA, and
// ReportEventA for a box nobody could see) call RunFailing before they show anything; a signal
// that ends the run calls it too (process/ending_signals.h). Kept here, below the boxes, the
// report and the spooler, so that neither the boxes nor the report reach up into the spooler.
#ifndef FOLVANE_PLATFORM_POSIX_SUPPORT_RUN_FAILURE_H
#define FOLVANE_PLATFORM_POSIX_SUPPORT_RUN_FAILURE_H

// folvane-setup's start-up says that a run is being served: only then does the Samba channel keep
// a journal of its deletions and put them back (a deletion through spoolctl is the admin's own,
// never put back).
void BeginRun();
bool RunBegun();

// The action RunFailing runs, once; a later call replaces an earlier one (there is one spooler
// per process).
void WhenRunFails(void (*action)());

// The run has failed: runs the action (the first call only; a call from another thread meanwhile
// waits for it to finish), keeping the last error, errno and the last traced cause, which the
// box about to be shown reports.
void RunFailing();

// As RunFailing, for a run that ends with the process (a signal): the lock stays taken, so that
// the program's own thread, failing too, waits in RunFailing for the end rather than show a box
// or change anything more.
void RunEnding();

// Whether RunFailing was called: the spooler refuses what the program would still ask of it.
bool RunHasFailed();

// Forgets the failure and the action, for tests.
void ResetRunFailure();

#endif
