#include "platform/posix/trace.h"

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "platform/posix/escape_text.h"

namespace {

const char* TracePath()
{
    const char* path = getenv("WINSHIM_TRACE");
    return path != NULL && path[0] != '\0' ? path : NULL;
}

void AppendLine(const char* path, const std::string& line)
{
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) {
        // One write per line, so that processes sharing a trace do not mix their lines.
        ssize_t written = write(fd, line.data(), line.size());
        (void)written;
        close(fd);
    }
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
    line += "\t->\t" + (result ? std::string("ok") : std::to_string(error)) + "\n";
    AppendLine(path, line);
    SetLastError(error);
    return result;
}

void TraceCause(const char* operation, const std::string& path, const std::string& cause,
                DWORD code)
{
    lastCause.operation = operation;
    lastCause.path = path;
    lastCause.cause = cause;
    lastCause.code = code;
    const char* trace = TracePath();
    if (trace == NULL)
        return;
    DWORD error = GetLastError();
    // Escaped as the call lines are, so a name holding a tab or a line end stays on its line.
    AppendLine(trace, std::string(operation) + ": " + EscapeText(path) + ": " + EscapeText(cause) +
                          " -> " + std::to_string(code) + "\n");
    SetLastError(error);
}

std::string ErrnoCause(int error)
{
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
    lastCause = TracedCause();
}
