// One run of the setup per machine at a time. Two runs at once (a deployment tool's retry while
// the first still works, a start-up script beside an admin's double-click) would each delete
// drivers the other had just registered and both say they succeeded.
#ifndef FOLVANE_SETUP_RUN_LOCK_H
#define FOLVANE_SETUP_RUN_LOCK_H

#include "platform/platform.h"

// How long a run waits for another to finish before it gives up: longer than any run takes, and
// shorter than the deployment tools' own time-outs.
#define RUN_LOCK_WAIT_MS (10u * 60u * 1000u)

// Waits until no other run of the setup holds the machine's lock, then holds it. Returns the
// lock's handle, or NULL after showing why it could not be had.
HANDLE TakeRunLock(void);

// Lets the next run go on. A lock that is not released is released when the process ends.
void ReleaseRunLock(HANDLE lock);

#endif
