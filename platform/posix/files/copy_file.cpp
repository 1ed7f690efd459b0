// CopyFileA. The copy is written beside the destination as a file of no name (O_TMPFILE) and
// linked in under the destination's name only when complete: whoever looks at the destination,
// or whatever stops us half-way, sees the old file or the new one, never a part, and a process
// killed half-way leaves nothing behind. A file system without unnamed files gets a hidden
// temporary file renamed into place instead, removed on any failure.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/posix/files/existing_names.h"
#include "platform/posix/files/known_copies.h"
#include "platform/posix/messages/reported_causes.h"
#include "platform/posix/support/descriptor.h"
#include "platform/posix/support/errors.h"
#include "platform/posix/support/file_info.h"
#include "platform/posix/support/native_path.h"
#include "platform/posix/support/trace.h"
#include "platform/posix/support/write_all.h"

namespace {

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
        int error = WriteAll(out, block, (size_t)got);
        if (error != 0)
            return error;
    }
}

// Makes the copy carry what Windows carries over: the permission bits (read-only among them)
// and the last-write time. The access time is now, as for any new file. The bits are set even on
// a copy created with them: the umask or a default ACL of the folder may have taken some away.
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

// The copy being written: an unnamed file, or a hidden one under temporary when the file system
// has no unnamed files. Hidden and marked as ours, so that a leftover from a killed process
// tells where it came from; it matches none of the program's search masks.
struct PendingCopy {
    Descriptor out{-1};
    std::string folder;    // the destination's, with its slash (FolderOf)
    std::string temporary; // empty while the copy has no name
};

// Creates the file the copy is written into, unnamed and with mode where the file system allows
// (a temporary file is made private by mkostemp); 0 or the errno of the failure.
int CreateCopy(PendingCopy& copy, mode_t mode)
{
    copy.out.fd = open(copy.folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    if (copy.out.fd >= 0)
        return 0;
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
        return errno;
    copy.temporary = copy.folder + ".winshim-copy-XXXXXX";
    copy.out.fd = mkostemp(&copy.temporary[0], O_CLOEXEC);
    if (copy.out.fd >= 0)
        return 0;
    int error = errno;
    copy.temporary.clear();
    return error;
}

// Gives an unnamed copy a hidden temporary name beside the destination; 0 or the errno.
int NameCopy(PendingCopy& copy)
{
    std::string self = copy.out.SelfPath();
    for (int attempt = 0; attempt < 100; attempt++) {
        unsigned int random = 0;
        if (getrandom(&random, sizeof random, 0) != (ssize_t)sizeof random)
            random = (unsigned int)attempt * 2654435761u ^ (unsigned int)getpid();
        char suffix[16];
        snprintf(suffix, sizeof suffix, "%08x", random);
        std::string name = copy.folder + ".winshim-copy-" + suffix;
        if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            copy.temporary = name;
            return 0;
        }
        if (errno != EEXIST)
            return errno;
    }
    return EEXIST;
}

// How a step of the copy went: ERROR_SUCCESS, or the Windows code and the cause the trace gives
// for it.
struct Outcome {
    DWORD code = ERROR_SUCCESS;
    std::string cause;
};

// The outcome of a C library call that failed with error (0: none failed). Both folders were
// there when the copy began (the source was opened, the copy made beside the destination), so
// ENOENT means a name in one of them.
Outcome ErrnoOutcome(int error)
{
    if (error == 0)
        return Outcome();
    return Outcome{MapErrno(error, true), ErrnoCause(error)};
}

// Closes the copy's descriptor, once; 0 or the errno. A late write error shows only here.
int CloseCopy(PendingCopy& copy)
{
    if (copy.out.fd < 0)
        return 0;
    int closed = close(copy.out.fd);
    copy.out.fd = -1;
    return closed != 0 ? errno : 0;
}

// Puts a complete copy in place under to (the name as it is on the disk when a file is there).
// The copy is linked (unnamed) or renamed without replacing (named), and only when that finds a
// file there is it examined and replaced by a rename.
Outcome PlaceCopy(PendingCopy& copy, const std::string& to, const struct stat& sourceInfo,
                  BOOL failIfExists)
{
    int placed;
    if (copy.temporary.empty()) {
        std::string self = copy.out.SelfPath();
        placed = linkat(AT_FDCWD, self.c_str(), AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW);
        if (placed == 0) {
            // The name was not there before, so taking it away again after a late write error
            // loses nothing.
            int error = CloseCopy(copy);
            if (error != 0)
                unlink(to.c_str());
            return ErrnoOutcome(error);
        }
    } else {
        int error = CloseCopy(copy);
        if (error != 0)
            return ErrnoOutcome(error);
        placed = renameat2(AT_FDCWD, copy.temporary.c_str(), AT_FDCWD, to.c_str(),
                           RENAME_NOREPLACE);
        if (placed == 0) {
            copy.temporary.clear();
            return Outcome();
        }
    }
    // EEXIST: a file to be replaced, if nothing forbids it. EINVAL: a file system that cannot
    // rename without replacing; the same look, then a plain rename.
    if (errno != EEXIST && errno != EINVAL)
        return ErrnoOutcome(errno);
    if (failIfExists)
        return Outcome{ERROR_FILE_EXISTS, "the file is there"};
    Outcome refused;
    refused.code = ReplaceRefusal(to, sourceInfo, refused.cause);
    if (refused.code != ERROR_SUCCESS)
        return refused;
    if (copy.temporary.empty()) {
        int error = NameCopy(copy);
        if (error != 0)
            return ErrnoOutcome(error);
    }
    int error = CloseCopy(copy);
    if (error == 0 && rename(copy.temporary.c_str(), to.c_str()) != 0)
        error = errno;
    if (error == 0)
        copy.temporary.clear();
    return ErrnoOutcome(error);
}

} // namespace

// Copies source to destination with the source's attributes and last-write time. An existing
// destination is replaced unless failIfExists (80), it is read-only or a folder (5), or it is
// the source itself (32). Source missing: 2; destination folder missing: 3; disk full: 112; a
// name holding a character no file name takes ('?', '*', '<', '>', '"', '|', a control
// character): 123; a source that is no file (a FIFO, socket or device, a link
// to one among them): 5, as for a folder.
BOOL CopyFileA(LPCSTR source, LPCSTR destination, BOOL failIfExists)
{
    if (source == NULL || destination == NULL || source[0] == '\0' || destination[0] == '\0')
        return Refuse(ERROR_INVALID_PARAMETER);
    std::string from = NativePath(source);
    // A destination of another letter case than the file there is that file, as on NTFS: it is
    // written and keeps its name.
    std::string to;
    FindExistingPath(NativePath(destination), to);
    ForgetCopy(to);
    if (const char* held = InvalidNameCharacters(source))
        return RefuseWithCause("CopyFileA", from, std::string(held) + " in a name",
                               ERROR_INVALID_NAME);
    if (const char* held = InvalidNameCharacters(destination))
        return RefuseWithCause("CopyFileA", to, std::string(held) + " in a name",
                               ERROR_INVALID_NAME);

    // Whether the source is a file is decided on what was opened, not on a look at the name
    // first, which another process could change in between. It is opened as a place only
    // (O_PATH), which runs no driver's open and never blocks: opening a FIFO for reading would
    // wait for a writer, and opening a device may act on it. Only a regular file is then opened
    // for reading, through the descriptor, so it is the very file that was looked at.
    Descriptor place(open(from.c_str(), O_PATH | O_CLOEXEC));
    int openError = errno;
    if (place.fd < 0 && openError == ENOENT && FindExistingPath(from, from)) {
        place.fd = open(from.c_str(), O_PATH | O_CLOEXEC); // the source in another letter case
        openError = errno;
    }
    if (place.fd < 0)
        return RefuseErrno("CopyFileA", from, openError);
    struct stat sourceInfo;
    if (fstat(place.fd, &sourceInfo) != 0)
        return RefuseErrno("CopyFileA", from, errno);
    if (S_ISDIR(sourceInfo.st_mode))
        return RefuseErrno("CopyFileA", from, EISDIR);
    const char* kind = NotAFile(sourceInfo.st_mode);
    if (kind != NULL)
        return RefuseWithCause("CopyFileA", from, std::string(kind) + ", not a file",
                               ERROR_ACCESS_DENIED);
    Descriptor in(open(place.SelfPath().c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (in.fd < 0)
        return RefuseErrno("CopyFileA", from, errno);
    if (failIfExists) {
        struct stat info;
        if (stat(to.c_str(), &info) == 0)
            return RefuseWithCause("CopyFileA", to, "the file is there", ERROR_FILE_EXISTS);
    }

    PendingCopy copy;
    copy.folder = FolderOf(to);
    int failure = CreateCopy(copy, sourceInfo.st_mode & 0777);
    if (failure != 0)
        return RefuseErrno("CopyFileA", to, failure);

    bool reading = false;
    failure = CopyContents(in.fd, copy.out.fd, sourceInfo.st_size, reading);
    if (failure == 0)
        failure = CopyMetadata(copy.out.fd, sourceInfo);
    Outcome outcome =
        failure != 0 ? ErrnoOutcome(failure) : PlaceCopy(copy, to, sourceInfo, failIfExists);
    if (!copy.temporary.empty())
        unlink(copy.temporary.c_str());
    if (outcome.code != ERROR_SUCCESS)
        return RefuseWithCause("CopyFileA", reading ? from : to, outcome.cause, outcome.code);
    RememberCopy(to, sourceInfo.st_mode & 0777);
    NoteCopied(to);
    return TRUE;
}
