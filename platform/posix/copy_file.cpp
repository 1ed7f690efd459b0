// CopyFileA. The copy is written beside the destination under a temporary name and renamed over
// it only when complete: whoever looks at the destination, or whatever stops us half-way, sees
// the old file or the new one, never a part. On any failure the temporary file is removed.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/posix/errors.h"
#include "platform/posix/file_info.h"
#include "platform/posix/known_copies.h"
#include "platform/posix/native_path.h"
#include "platform/posix/trace.h"

namespace {

// A file descriptor that closes itself.
struct Descriptor {
    int fd = -1;
    explicit Descriptor(int d) : fd(d) {}
    ~Descriptor()
    {
        if (fd >= 0)
            close(fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
};

// Copies the whole of in to out; 0 or the errno of the failing call, with reading set when it
// was the source that failed. The kernel copies where it can (no pass through our memory,
// reflinks on file systems that share blocks); file systems or kernels that cannot take
// copy_file_range get the plain read/write loop.
int CopyContents(int in, int out, off_t size, bool& reading)
{
    reading = false;
    bool kernelCopy = true;
    off_t total = 0;
    for (;;) {
        if (kernelCopy) {
            // Stop at the size the source had when opened: asking once more only to hear 0
            // costs a system call per file, which shows when a setup copies thousands of PPDs.
            if (size > 0 && total >= size)
                return 0;
            ssize_t copied = copy_file_range(in, NULL, out, NULL, 1 << 30, 0);
            if (copied > 0) {
                total += copied;
                continue;
            }
            if (copied == 0)
                return 0;
            if (errno == EINTR)
                continue;
            if (errno != EXDEV && errno != ENOSYS && errno != EOPNOTSUPP && errno != EINVAL &&
                errno != EPERM)
                return errno;
            // Both descriptors' offsets stand where the kernel's copy left them, so the loop
            // below carries on from there without copying any byte twice.
            kernelCopy = false;
        }
        char block[65536];
        ssize_t got = read(in, block, sizeof block);
        if (got == 0)
            return 0;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            reading = true;
            return errno;
        }
        for (ssize_t done = 0; done < got;) {
            ssize_t put = write(out, block + done, (size_t)(got - done));
            if (put < 0) {
                if (errno == EINTR)
                    continue;
                return errno;
            }
            done += put;
        }
    }
}

// Makes the copy carry what Windows carries over: the permission bits (read-only among them)
// and the last-write time. The access time is now, as for any new file.
int CopyMetadata(int out, const struct stat& source)
{
    if (fchmod(out, source.st_mode & 0777) != 0)
        return errno;
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_NOW;
    times[1] = source.st_mtim;
    if (futimens(out, times) != 0)
        return errno;
    return 0;
}

// What stops an existing destination from being replaced: 0 when it may be, else the Windows
// code, with cause saying why. A folder or a read-only file is refused with 5 as on Windows;
// the source itself with 32, since Windows holds it open.
DWORD ReplaceRefusal(const std::string& to, const struct stat& sourceInfo, std::string& cause)
{
    struct stat info;
    if (stat(to.c_str(), &info) != 0) {
        int error = errno;
        cause = ErrnoCause(error);
        return error == ENOENT ? ERROR_SUCCESS : ErrorForPath(error, to);
    }
    if (S_ISDIR(info.st_mode)) {
        cause = "a folder of that name is there";
        return ERROR_ACCESS_DENIED;
    }
    if (IsReadOnlyMode(info.st_mode)) {
        cause = "the file there is read-only";
        return ERROR_ACCESS_DENIED;
    }
    // The rename would replace a file that other owners protect from our writes.
    if (access(to.c_str(), W_OK) != 0) {
        int error = errno;
        cause = ErrnoCause(error);
        return ERROR_ACCESS_DENIED;
    }
    if (info.st_dev == sourceInfo.st_dev && info.st_ino == sourceInfo.st_ino) {
        cause = "it is the source itself";
        return ERROR_SHARING_VIOLATION;
    }
    return ERROR_SUCCESS;
}

} // namespace

// Copies source to destination with the source's attributes and last-write time. An existing
// destination is replaced unless failIfExists (80), it is read-only or a folder (5), or it is
// the source itself (32). Source missing: 2; destination folder missing: 3; disk full: 112; a
// name holding '?' or '*': 123.
//
// The copy is renamed into place with RENAME_NOREPLACE first: when that succeeds nothing was
// there to be refused, so the usual case, a fresh driver directory, costs no look at the
// destination beforehand. Only a destination that is there is examined before it is replaced.
BOOL CopyFileA(LPCSTR source, LPCSTR destination, BOOL failIfExists)
{
    if (source == NULL || destination == NULL || source[0] == '\0' || destination[0] == '\0')
        return Refuse(ERROR_INVALID_PARAMETER);
    std::string from = NativePath(source);
    std::string to = NativePath(destination);
    ForgetCopy(to);
    if (HoldsWildcard(source))
        return RefuseWithCause("CopyFileA", from, "'?' or '*' in a name", ERROR_INVALID_NAME);
    if (HoldsWildcard(destination))
        return RefuseWithCause("CopyFileA", to, "'?' or '*' in a name", ERROR_INVALID_NAME);

    Descriptor in(open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.fd < 0)
        return RefuseErrno("CopyFileA", from, errno);
    struct stat sourceInfo;
    if (fstat(in.fd, &sourceInfo) != 0)
        return RefuseErrno("CopyFileA", from, errno);
    if (S_ISDIR(sourceInfo.st_mode))
        return RefuseErrno("CopyFileA", from, EISDIR);
    if (failIfExists) {
        struct stat info;
        if (stat(to.c_str(), &info) == 0)
            return RefuseWithCause("CopyFileA", to, "the file is there", ERROR_FILE_EXISTS);
    }

    // Hidden and marked as ours, so that a leftover from a killed process tells where it came
    // from; it matches none of the program's search masks.
    std::string::size_type slash = to.find_last_of('/');
    std::string folder = slash == std::string::npos ? "" : to.substr(0, slash + 1);
    std::string temporary = folder + ".winshim-copy-XXXXXX";
    Descriptor out(mkostemp(&temporary[0], O_CLOEXEC));
    if (out.fd < 0)
        return RefuseErrno("CopyFileA", to, errno);

    bool reading = false;
    int failure = CopyContents(in.fd, out.fd, sourceInfo.st_size, reading);
    if (failure == 0)
        failure = CopyMetadata(out.fd, sourceInfo);
    if (failure == 0 && close(out.fd) != 0)
        failure = errno; // a late write error (NFS, quota) shows only here
    out.fd = -1;
    DWORD refusal = ERROR_SUCCESS;
    std::string cause;
    if (failure == 0 &&
        renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
        failure = errno;
        // EEXIST: a file to be replaced, if nothing forbids it (one that appeared since the
        // look above is there now, too). EINVAL: a file system that cannot rename without
        // replacing; the same look, then a plain rename.
        if (failure == EEXIST || failure == EINVAL) {
            failure = 0;
            if (failIfExists) {
                refusal = ERROR_FILE_EXISTS;
                cause = "the file is there";
            } else {
                refusal = ReplaceRefusal(to, sourceInfo, cause);
            }
            if (refusal == ERROR_SUCCESS && rename(temporary.c_str(), to.c_str()) != 0)
                failure = errno;
        }
    }
    if (failure != 0 || refusal != ERROR_SUCCESS) {
        unlink(temporary.c_str());
        if (refusal != ERROR_SUCCESS)
            return RefuseWithCause("CopyFileA", to, cause, refusal);
        return RefuseWithCause("CopyFileA", reading ? from : to, ErrnoCause(failure),
                               MapErrno(failure, true));
    }
    RememberCopy(to, sourceInfo.st_mode & 0777);
    return TRUE;
}
