// The last error is per thread on Windows; a thread_local keeps one thread's failure from
// overwriting the code another is about to report.
#include "platform/platform.h"

static thread_local DWORD lastError = ERROR_SUCCESS;

DWORD GetLastError(void)
{
    return lastError;
}

void SetLastError(DWORD code)
{
    lastError = code;
}
