// Named mutexes, as the program uses them: one lock for every process of the stand-in machine,
// kept as a file under its root, <root>/objects/NAME, held with flock(). NAME is the mutex's
// name with every byte but letters, digits, blank, '.', '_' and '-' written as %XX, so that
// "Global\Folvane Printer Driver Setup" is objects/Global%5CFolvane Printer Driver Setup. The
// kernel lets go of a flock when its process ends, however it ends, as Windows lets go of a
// mutex whose owner ends; the stand-in cannot tell such an end from a release, so a wait never
// gives WAIT_ABANDONED. Security descriptors are taken and ignored: the root's own permissions
// say who may use its objects.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/posix/support/errors.h"
#include "platform/posix/support/machine.h"

namespace {

struct NamedMutex {
    int fd = -1;
    int owned = 0; // times the owner waited on it and has not released it yet
    ~NamedMutex()
    {
        if (fd >= 0)
            close(fd);
    }
};

std::mutex tableLock;
std::map<HANDLE, std::unique_ptr<NamedMutex>> mutexes;

NamedMutex* Find(HANDLE handle)
{
    std::lock_guard<std::mutex> hold(tableLock);
    auto found = mutexes.find(handle);
    return found == mutexes.end() ? NULL : found->second.get();
}

std::string FileNameOf(const char* name)
{
    std::string file;
    for (const char* p = name; *p != '\0'; p++) {
        unsigned char c = (unsigned char)*p;
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                     c == ' ' || c == '.' || c == '_' || c == '-';
        if (plain) {
            file += (char)c;
        } else {
            char code[4];
            snprintf(code, sizeof code, "%%%02X", c);
            file += code;
        }
    }
    return file;
}

long long NowMs()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (long long)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

} // namespace

BOOL ConvertStringSecurityDescriptorToSecurityDescriptorA(LPCSTR text, DWORD revision,
                                                          PSECURITY_DESCRIPTOR* descriptor,
                                                          PULONG size)
{
    if (text == NULL || descriptor == NULL || revision != SDDL_REVISION_1)
        return Refuse(ERROR_INVALID_PARAMETER);
    // A block of its own, so that LocalFree has something to free, as on Windows.
    *descriptor = malloc(1);
    if (*descriptor == NULL)
        return Refuse(ERROR_NOT_ENOUGH_MEMORY);
    if (size != NULL)
        *size = 1;
    return TRUE;
}

HLOCAL LocalFree(HLOCAL block)
{
    free(block);
    return NULL;
}

// A named mutex only: the program has no use for an unnamed one.
HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES attributes, BOOL initialOwner, LPCSTR name)
{
    (void)attributes;
    if (name == NULL || name[0] == '\0')
        return Refuse(ERROR_INVALID_PARAMETER, (HANDLE)NULL);
    std::string folder = MachineRoot() + "/objects";
    int error = MakeFolders(folder);
    if (error != 0)
        return RefuseErrno("CreateMutexA", folder, error, (HANDLE)NULL);
    std::string path = folder + "/" + FileNameOf(name);
    auto entry = std::make_unique<NamedMutex>();
    entry->fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (entry->fd < 0)
        return RefuseErrno("CreateMutexA", path, errno, (HANDLE)NULL);
    if (initialOwner && flock(entry->fd, LOCK_EX | LOCK_NB) == 0)
        entry->owned = 1;
    HANDLE handle = entry.get();
    std::lock_guard<std::mutex> hold(tableLock);
    mutexes[handle] = std::move(entry);
    SetLastError(ERROR_SUCCESS);
    return handle;
}

DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds)
{
    NamedMutex* mutex = Find(object);
    if (mutex == NULL)
        return Refuse(ERROR_INVALID_HANDLE, (DWORD)WAIT_FAILED);
    // The owner waiting again owns it once more, as a Windows mutex counts its owner's waits.
    if (mutex->owned > 0) {
        mutex->owned++;
        return WAIT_OBJECT_0;
    }
    const long long deadline = NowMs() + milliseconds;
    for (;;) {
        if (flock(mutex->fd, milliseconds == INFINITE ? LOCK_EX : LOCK_EX | LOCK_NB) == 0) {
            mutex->owned = 1;
            return WAIT_OBJECT_0;
        }
        if (errno != EWOULDBLOCK && errno != EINTR)
            return RefuseErrno("WaitForSingleObject", "", errno, (DWORD)WAIT_FAILED);
        long long left = deadline - NowMs();
        if (milliseconds != INFINITE && left <= 0)
            return WAIT_TIMEOUT;
        // flock has no time-out of its own: ask again every 50 ms until the deadline.
        struct timespec pause = {0, (left < 50 ? left : 50) * 1000000L};
        nanosleep(&pause, NULL);
    }
}

BOOL ReleaseMutex(HANDLE object)
{
    NamedMutex* mutex = Find(object);
    if (mutex == NULL)
        return Refuse(ERROR_INVALID_HANDLE);
    if (mutex->owned == 0)
        return Refuse(ERROR_NOT_OWNER);
    if (--mutex->owned == 0)
        flock(mutex->fd, LOCK_UN);
    return TRUE;
}

// The stand-in's only closable handles are its mutexes (searches close with FindClose).
BOOL CloseHandle(HANDLE object)
{
    std::lock_guard<std::mutex> hold(tableLock);
    if (mutexes.erase(object) == 0)
        return Refuse(ERROR_INVALID_HANDLE);
    return TRUE;
}
