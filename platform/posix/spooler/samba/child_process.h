// Other programs the stand-in runs (Samba's rpcclient): started with an argument vector, never
// through a shell, so no argument is ever read as shell syntax, and ended by the kernel when
// this process ends.
#ifndef FOLVANE_PLATFORM_POSIX_SPOOLER_SAMBA_CHILD_PROCESS_H
#define FOLVANE_PLATFORM_POSIX_SPOOLER_SAMBA_CHILD_PROCESS_H

#include <sys/types.h>

#include <string>
#include <vector>

// A running child whose standard input is written through `input` and whose standard output and
// error both come back through `output`. Our ends are close-on-exec, so a second child never
// holds the first one's pipes open.
struct ChildProcess {
    pid_t pid = -1;
    int input = -1;
    int output = -1;
};

// For tests alone (0 otherwise): how long a new child waits, in milliseconds, before it asks to
// end with this process, so that a test can end the starting process in that moment.
extern int childPauseBeforeDeathSignal;

// Starts argv[0] (searched on PATH). 0, or the errno of the step that failed. Our end of the
// child's input does not block: WriteToChild waits for it itself. The child gets each of
// handOvers, descriptors of ours, as its descriptor 3, 4 and so on (a pipe or a file we have
// opened and checked, which the child then reads as /dev/fd/3 instead of opening a name again).
// The child's environment is ours without the variables named in withheld, and with the
// NAME=VALUE entries of added.
int StartChild(const std::vector<std::string>& argv, ChildProcess& child,
               const std::vector<int>& handOvers = {},
               const std::vector<std::string>& withheld = {},
               const std::vector<std::string>& added = {});

// Writes text to the child's input, and meanwhile reads whatever the child says into received:
// a child that answers while we write (or whose answer fills its pipe) would otherwise block on
// its output while we block on its input, for ever. Gives up at deadline (milliseconds of
// MonotonicMilliseconds()). 0 once all is written, ETIMEDOUT at the deadline, EPIPE when the
// child no longer reads, or the errno of a call that failed.
int WriteToChild(ChildProcess& child, const std::string& text, std::string& received,
                 long long deadline);

// Waits up to waitMilliseconds for the child to say something and appends it to received: 1
// when something came, 0 when nothing did in that time, -1 when the child has closed its output
// (it ended) or the read failed.
int ReadFromChild(ChildProcess& child, std::string& received, int waitMilliseconds);

// A clock for deadlines that no change of the system time moves.
long long MonotonicMilliseconds();

// Closes the child's input, which ends a child that reads commands, and reaps it; one that has
// not ended after graceSeconds is killed (0: at once, for a child that has stopped answering).
void EndChild(ChildProcess& child, int graceSeconds = 5);

#endif
