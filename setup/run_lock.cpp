#include "setup/run_lock.h"

#include "setup/messages.h"

// Global: one lock for every session of the machine, so a SYSTEM run in the service session and
// an admin's run on the desktop wait for each other.
static const char kLockName[] = "Global\\Folvane Printer Driver Setup";

// Full access for SYSTEM and the Administrators, whichever of them made the lock first. Without
// it, a lock made by a SYSTEM run would carry SYSTEM's default access list, and an admin's run
// could wait on it but not release it.
static const char kLockAccess[] = "D:(A;;GA;;;SY)(A;;GA;;;BA)";

static const char kStillRunning[] =
    "Another run of this setup has been working on this machine for 10 minutes and has not "
    "finished. Nothing was changed.";

HANDLE TakeRunLock(void)
{
    PSECURITY_DESCRIPTOR descriptor = NULL;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(kLockAccess, SDDL_REVISION_1,
                                                              &descriptor, NULL)) {
        ReportSystemError();
        return NULL;
    }
    SECURITY_ATTRIBUTES attributes;
    attributes.nLength = sizeof attributes;
    attributes.lpSecurityDescriptor = descriptor;
    attributes.bInheritHandle = FALSE;
    HANDLE lock = CreateMutexA(&attributes, FALSE, kLockName);
    if (lock == NULL) {
        ReportSystemError();
        LocalFree(descriptor);
        return NULL;
    }
    LocalFree(descriptor);

    switch (WaitForSingleObject(lock, RUN_LOCK_WAIT_MS)) {
    case WAIT_OBJECT_0:
    // A run that ended without releasing the lock (killed, or its machine's power cut) left its
    // work unfinished; this run removes and installs everything again, so it simply goes on.
    case WAIT_ABANDONED:
        return lock;
    case WAIT_TIMEOUT:
        ShowError(kStillRunning);
        break;
    default:
        ReportSystemError();
        break;
    }
    CloseHandle(lock);
    return NULL;
}

void ReleaseRunLock(HANDLE lock)
{
    // Neither result matters: the process ends soon after, and its end releases the lock too.
    ReleaseMutex(lock);
    CloseHandle(lock);
}
