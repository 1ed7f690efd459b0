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

// Starts argv[0] (searched on PATH). 0, or the errno of the step that failed.
int StartChild(const std::vector<std::string>& argv, ChildProcess& child);

// Closes the child's input, which ends a child that reads commands, and reaps it; one that has
// not ended after a few seconds is killed.
void EndChild(ChildProcess& child);

// Runs argv to its end with no input and collects its standard output (its errors go to
// errors). 0 and the exit status, or the errno of a spawn that failed.
int RunChild(const std::vector<std::string>& argv, std::string& output, std::string& errors,
             int& status);

#endif
