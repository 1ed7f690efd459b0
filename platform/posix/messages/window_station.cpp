// The process's window station, as far as the program asks about it: whether anyone can see and
// answer its boxes. Someone can when the boxes are scripted (WINSHIM_ANSWERS, set even when
// empty) or when the process has a terminal to draw them on; otherwise the station is the
// stand-in's service session, which nobody sees (a cron job, a systemd unit, a detached script).
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "platform/posix/support/errors.h"

namespace {

// One station per process; the handle only has to be told apart from NULL and other handles.
int stationTag;

bool SomeoneCanAnswer()
{
    if (getenv("WINSHIM_ANSWERS") != NULL)
        return true;
    int terminal = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (terminal < 0)
        return false;
    close(terminal);
    return true;
}

} // namespace

HWINSTA GetProcessWindowStation(void)
{
    return &stationTag;
}

// UOI_FLAGS of the process's station alone. errno is kept: the program asks this on its way to a
// box, and the causes written under a box read the C library's error that box reports.
BOOL GetUserObjectInformationA(HANDLE object, int index, PVOID info, DWORD length,
                               LPDWORD needed)
{
    ErrnoKept kept;
    if (object != &stationTag)
        return Refuse(ERROR_INVALID_HANDLE);
    if (index != UOI_FLAGS)
        return Refuse(ERROR_INVALID_PARAMETER);
    if (needed != NULL)
        *needed = sizeof(USEROBJECTFLAGS);
    if (info == NULL || length < sizeof(USEROBJECTFLAGS))
        return Refuse(ERROR_INSUFFICIENT_BUFFER);
    USEROBJECTFLAGS flags;
    memset(&flags, 0, sizeof flags);
    flags.dwFlags = SomeoneCanAnswer() ? WSF_VISIBLE : 0;
    memcpy(info, &flags, sizeof flags);
    return TRUE;
}
