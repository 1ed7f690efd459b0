/*
 * Writes trace lines to the file named by WINSHIM_TRACE and keeps each thread's last refusal
 * cause. Traced formats one line per call; TraceCause records a cause and then, if tracing is on,
 * writes it. Both keep the last error across the write.
 */
#include "platform/posix/support/trace.h"

#include <stdlib.h>
#include <string.h>

#include "platform/posix/support/escape_text.h"
#include "platform/posix/support/write_all.h"

namespace {

const char* TracePath()
{
    // Read on every call, so setting or clearing the variable takes effect at once; an empty value
    // means no trace.
    const char* path = getenv("WINSHIM_TRACE");
    return path != NULL && path[0] != '\0' ? path : NULL;
}

// Per thread, as the last error it explains.
thread_local TracedCause lastCause;

} // namespace

BOOL Traced(const char* function, const std::vector<std::string>& arguments, BOOL result)
{
    const char* path = TracePath();
    if (path == NULL)
        return result;
    DWORD error = GetLastError(); // kept: the caller reads it after we return
    std::string line = function;
    for (const std::string& argument : arguments)
        line += "\t" + EscapeText(argument);
    // E.g. a failed call with arguments "x64" and "A" and last error 2 gives
    // "DeletePrinterDriverA\tx64\tA\t->\t2\n".
    line += "\t->\t" + (result ? std::string("ok") : std::to_string(error)) + "\n";
    AppendLine(path, line);
    SetLastError(error);
    return result;
}

void TraceCause(const char* operation, const std::string& path, const std::string& cause,
                DWORD code)
{
    // Stored before the trace path is checked, so LastCause works with tracing off.
    lastCause.operation = operation;
    lastCause.path = path;
    lastCause.cause = cause;
    lastCause.code = code;
    const char* trace = TracePath();
    if (trace == NULL)
        return;
    DWORD error = GetLastError();
    AppendLine(trace, CauseLine(lastCause) + "\n");
    SetLastError(error);
}

std::string CauseLine(const TracedCause& cause)
{
    // Escaped as the call lines are, so a name holding a tab or a line end stays on its line.
    std::string line = cause.operation + ": " + EscapeText(cause.path) + ": " +
                       EscapeText(cause.cause);
    // ERROR_SUCCESS marks a cause with no code, so the " -> CODE" part is left out.
    if (cause.code != ERROR_SUCCESS)
        line += " -> " + std::to_string(cause.code);
    return line;
}

std::string ErrnoCause(int error)
{
    // strerrorname_np yields NULL for a number it has no name for; then the cause reads e.g.
    // "errno 9999 (" followed by strerror's text.
    const char* name = strerrorname_np(error);
    return std::string(name != NULL ? name : "errno " + std::to_string(error)) + " (" +
           strerror(error) + ")";
}

std::string TraceArgument(const char* text)
{
    return text ? text : "(null)";
}

const TracedCause& LastCause()
{
    return lastCause;
}

void ForgetLastCause()
{
    // A default TracedCause has an empty operation and code ERROR_SUCCESS, which reads as no cause
    // given.
    lastCause = TracedCause();
}

void PutBackLastCause(const TracedCause& cause)
{
    lastCause = cause;
}
