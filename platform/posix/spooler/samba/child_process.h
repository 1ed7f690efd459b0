// Other programs the stand-in runs (Samba's clients): started with an argument vector through
// posix_spawnp, never through a shell, so no argument is ever read as shell syntax.
#ifndef FOLVANE_PLATFORM_POSIX_CHILD_PROCESS_H
#define FOLVANE_PLATFORM_POSIX_CHILD_PROCESS_H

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

// Starts argv[0] (searched on PATH). 0, or the errno of the step that failed. Our end of the
// child's input does not block: WriteToChild waits for it itself. With handOver >= 0 the child
// gets that descriptor of ours as its descriptor 3 (a file we have opened and checked, which the
// child then reads as /dev/fd/3 instead of opening the name again).
int StartChild(const std::vector<std::string>& argv, ChildProcess& child, int handOver = -1);

// Writes text to the child's input, and meanwhile reads whatever the child says into received:
// a child that answers while we write (or whose answer fills its pipe) would otherwise block on
// its output while we block on its input, for ever. Gives up at deadline (milliseconds of
// MonotonicMilliseconds()). 0 once all is written, ETIMEDOUT at the deadline, EPIPE when the
// child no longer reads, or the errno of a call that failed.
int WriteToChild(ChildProcess& child, const std::string& text, std::string& received,
                 long long deadline);

// A clock for deadlines that no change of the system time moves.
long long MonotonicMilliseconds();

// Closes the child's input, which ends a child that reads commands, and reaps it; one that has
// not ended after graceSeconds is killed (0: at once, for a child that has stopped answering).
void EndChild(ChildProcess& child, int graceSeconds = 5);

// Runs argv to its end with no input and collects its standard output (its errors go to
// errors); the descriptors of handOver become its 3, 4 and so on. 0 and the exit status, the
// errno of a spawn that failed, or ETIMEDOUT for a child still running at deadline
// (MonotonicMilliseconds; -1: none), which is then killed.
int RunChild(const std::vector<std::string>& argv, std::string& output, std::string& errors,
             int& status, const std::vector<int>& handOver = {}, long long deadline = -1);

#endif
