// A trace for looking into a run after the fact, with WINSHIM_TRACE set to a file: each spooler
// call appends one line, FUNCTION TAB ARGUMENT... TAB "->" TAB RESULT, where RESULT is "ok" or
// the last error code (the order of deletions, say, shows nowhere else), and each refusal with a
// native cause one line of its own (TraceCause, below).
#ifndef FOLVANE_PLATFORM_POSIX_SUPPORT_TRACE_H
#define FOLVANE_PLATFORM_POSIX_SUPPORT_TRACE_H

#include <string>
#include <vector>

#include "platform/platform.h"

// Appends the line for a call that returned result (the last error is read for a failure) and
// passes result through, so that a function can end with `return Traced(...)`.
BOOL Traced(const char* function, const std::vector<std::string>& arguments, BOOL result);

// A string argument as the trace shows it: NULL as "(null)".
std::string TraceArgument(const char* text);

// The native cause behind a Windows code the stand-in reports: where the user sees only "The RPC
// server is unavailable.", the trace says which file and what the system or SQLite said. One
// line, with no tab so that it never reads as a call:
//   OPERATION: PATH: CAUSE -> CODE
// e.g. "AddPrinterDriverA: spooler.db: SQLITE_CORRUPT (database disk image is malformed) -> 1722".
// A failure the program was given no code for (code ERROR_SUCCESS: a PPD it found no name in)
// has no " -> CODE". The last error is kept.
void TraceCause(const char* operation, const std::string& path, const std::string& cause,
                DWORD code);

// The last cause TraceCause was given on this thread, kept whether or not a trace is written:
// the program itself sees only the code, but a tool over the stand-in (spoolctl) can tell its
// user what the trace would. operation is empty when none was given since ForgetLastCause.
struct TracedCause {
    std::string operation;
    std::string path;
    std::string cause;
    DWORD code = ERROR_SUCCESS;
};
const TracedCause& LastCause();
void ForgetLastCause();
// Makes cause the last one again: work done between a failure and its box (putting back what a
// failed run deleted) must not change what the box reports.
void PutBackLastCause(const TracedCause& cause);

// The cause as its trace line, without the line end.
std::string CauseLine(const TracedCause& cause);

// A C library error as a cause: its name and text, e.g. "ENOSPC (No space left on device)".
std::string ErrnoCause(int error);

#endif
