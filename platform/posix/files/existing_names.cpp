#include "platform/posix/files/existing_names.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <stdint.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <time.h>
#include <unistd.h>

#include <mutex>
#include <unordered_map>

#include "platform/posix/support/descriptor.h"
#include "platform/posix/support/native_path.h"
#include "platform/posix/support/windows_name.h"

namespace {

// A folder as the kernel knows it, whatever path named it.
struct FolderId {
    dev_t device;
    ino_t inode;
    bool operator==(const FolderId& other) const
    {
        return device == other.device && inode == other.inode;
    }
};

struct FolderIdHash {
    size_t operator()(const FolderId& id) const
    {
        return std::hash<uint64_t>()((uint64_t)id.inode * 0x9E3779B97F4A7C15ull ^
                                     (uint64_t)id.device);
    }
};

// The folder's two times as the names kept are judged by: its last-write time, which utime can
// put back, and its change time, which utime moves and only the clock sets.
struct FolderTimes {
    struct timespec modified;
    struct timespec changed;
};

// A folder's names by key. Linux keeps two names Windows takes for one (K.PPD and k.ppd) apart,
// so a key may stand for several, and removing one leaves the other found.
struct FolderNames {
    std::unordered_multimap<std::u16string, std::string> byKey;
    int watch = -1;      // the kernel's watch on the folder, or -1: its times alone tell
    bool stale = false;  // watched, but the kernel lost changes it had to tell
    FolderTimes times = {{0, 0}, {0, 0}}; // unwatched: the folder's times when read
    struct timespec readAt = {0, 0};       // unwatched: the clock just before the read began

    void Add(const std::string& name)
    {
        std::u16string key = DiskNameKey(name);
        auto range = byKey.equal_range(key);
        for (auto it = range.first; it != range.second; ++it)
            if (it->second == name)
                return;
        byKey.emplace(std::move(key), name);
    }
    // The entry Windows opens for name, in path (left as it is for the name as asked), or false.
    // The name as asked is taken before another of its key.
    bool Find(const std::string& folder, const std::string& name, std::string& path) const
    {
        auto range = byKey.equal_range(DiskNameKey(name));
        if (range.first == range.second)
            return false;
        for (auto it = range.first; it != range.second; ++it)
            if (it->second == name)
                return true;
        path = folder + range.first->second;
        return true;
    }
    void Remove(const std::string& name)
    {
        auto range = byKey.equal_range(DiskNameKey(name));
        for (auto it = range.first; it != range.second; ++it)
            if (it->second == name) {
                byKey.erase(it);
                return;
            }
    }
};

// The coarsest tick of a file system's clock allowed for (FAT's two seconds), with room for the
// kernel's coarse clock, which file times are taken from, lagging the one read here.
const time_t kCoarsestTick = 3;

std::mutex namesLock;
std::unordered_map<FolderId, FolderNames, FolderIdHash> folders;
std::unordered_map<int, FolderId> watchedFolders; // by watch
std::unordered_map<std::string, FolderId> keptPaths; // the folder each path named when read
int watcher = -1;        // the inotify descriptor, made at the first folder read
bool watcherTried = false;
bool watchAllowed = true;
FolderClockForTests testClock = FolderClockForTests::kReal;
struct timespec frozenAt = {0, 0};
unsigned folderReads = 0;

const uint32_t kWatchedChanges = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR;

// File systems whose every change passes through this kernel, so that a watch sees them all:
// local disks and memory. A network file system (NFS, SMB, Ceph, 9p, FUSE's) changed by another
// machine tells nothing here.
bool KernelSeesEveryChange(int folder)
{
    struct statfs info;
    if (fstatfs(folder, &info) != 0)
        return false;
    switch ((unsigned long)info.f_type) {
    case EXT4_SUPER_MAGIC: // ext2 and ext3 too
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case RAMFS_MAGIC:
    case F2FS_SUPER_MAGIC:
    case OVERLAYFS_SUPER_MAGIC:
    case MSDOS_SUPER_MAGIC:
    case EXFAT_SUPER_MAGIC:
    case 0x2FC12FC1: // ZFS
    case 0xCA451A4E: // bcachefs
    case 0x7366746E: // ntfs3
        return true;
    default:
        return false;
    }
}

void Forget(const FolderId& id)
{
    auto kept = folders.find(id);
    if (kept == folders.end())
        return;
    if (kept->second.watch >= 0) {
        inotify_rm_watch(watcher, kept->second.watch);
        watchedFolders.erase(kept->second.watch);
    }
    folders.erase(kept);
}

// Applies what the kernel told of the watched folders since the last look. One read empties the
// queue unless it filled the buffer.
void ApplyChanges()
{
    if (watcher < 0)
        return;
    alignas(struct inotify_event) char buffer[65536];
    const size_t kLargestEvent = sizeof(struct inotify_event) + NAME_MAX + 1;
    for (;;) {
        ssize_t got = read(watcher, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return;
        for (char* at = buffer; at < buffer + got;) {
            const struct inotify_event* event = (const struct inotify_event*)at;
            at += sizeof(struct inotify_event) + event->len;
            if (event->mask & IN_Q_OVERFLOW) {
                for (auto& kept : folders)
                    if (kept.second.watch >= 0)
                        kept.second.stale = true;
                continue;
            }
            auto watched = watchedFolders.find(event->wd);
            if (watched == watchedFolders.end())
                continue; // a watch already given up
            if (event->mask & IN_IGNORED) {
                // The folder is gone (or its file system): the kernel dropped the watch.
                folders.erase(watched->second);
                watchedFolders.erase(watched);
                continue;
            }
            auto kept = folders.find(watched->second);
            if (kept == folders.end())
                continue;
            FolderNames& names = kept->second;
            std::string name = event->len > 0 ? std::string(event->name) : std::string();
            if (name.empty())
                continue;
            if (event->mask & (IN_CREATE | IN_MOVED_TO))
                names.Add(name);
            else if (event->mask & (IN_DELETE | IN_MOVED_FROM))
                names.Remove(name);
        }
        if ((size_t)got < sizeof buffer - kLargestEvent)
            return;
    }
}

// The clock file times are taken from, as read now (or the frozen moment, for tests).
struct timespec FileClockNow()
{
    if (testClock == FolderClockForTests::kFrozen)
        return timespec{frozenAt.tv_sec + 1, frozenAt.tv_nsec};
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    if (testClock == FolderClockForTests::kLate)
        now.tv_sec += 3600;
    return now;
}

FolderTimes TimesOf(const struct stat& info)
{
    if (testClock == FolderClockForTests::kFrozen)
        return FolderTimes{frozenAt, frozenAt};
    return FolderTimes{info.st_mtim, info.st_ctim};
}

bool SameTime(const struct timespec& left, const struct timespec& right)
{
    return left.tv_sec == right.tv_sec && left.tv_nsec == right.tv_nsec;
}

bool Before(const struct timespec& left, const struct timespec& right)
{
    return left.tv_sec < right.tv_sec ||
           (left.tv_sec == right.tv_sec && left.tv_nsec < right.tv_nsec);
}

// Unwatched names are true of the folder while its times stay as read, but only when read a
// whole tick after its last change: a change in the tick of the read leaves the times as read.
bool TimesVouchFor(const FolderNames& names, const struct stat& info)
{
    FolderTimes now = TimesOf(info);
    if (!SameTime(now.modified, names.times.modified) ||
        !SameTime(now.changed, names.times.changed))
        return false;
    struct timespec last = Before(now.modified, now.changed) ? now.changed : now.modified;
    last.tv_sec += kCoarsestTick;
    return Before(last, names.readAt);
}

// Reads the folder's names afresh into names, with a watch on it set first where the kernel
// sees every change, so that none made during the read is lost. False when it cannot be read.
bool ReadFolder(const std::string& folder, const FolderId& id, FolderNames& names)
{
    Descriptor opened(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (opened.fd < 0)
        return false;
    struct stat info;
    if (fstat(opened.fd, &info) != 0 || !(FolderId{info.st_dev, info.st_ino} == id))
        return false; // replaced since it was looked at: the next look-up takes the new one
    if (names.watch < 0 && watchAllowed && KernelSeesEveryChange(opened.fd)) {
        if (!watcherTried) {
            watcherTried = true;
            watcher = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        }
        // Through the descriptor, so that the watch is on the very folder read.
        if (watcher >= 0) {
            int watch =
                inotify_add_watch(watcher, opened.SelfPath().c_str(), kWatchedChanges);
            if (watch >= 0) {
                names.watch = watch;
                watchedFolders[watch] = id;
            }
        }
    }
    folderReads++;
    names.readAt = FileClockNow();
    names.times = TimesOf(info);
    names.stale = false;
    names.byKey.clear();
    DIR* dir = fdopendir(opened.fd);
    if (dir == NULL)
        return false;
    opened.fd = -1; // the folder stream closes it
    while (struct dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.Add(name);
    }
    closedir(dir);
    return true;
}

// The folder's names as they are now; NULL when it cannot be read.
FolderNames* CurrentNames(const std::string& folder)
{
    ApplyChanges();
    struct stat info;
    if (stat(folder.c_str(), &info) != 0)
        return nullptr;
    FolderId id{info.st_dev, info.st_ino};
    auto kept = folders.find(id);
    if (kept != folders.end()) {
        FolderNames& names = kept->second;
        if (names.watch >= 0 ? !names.stale : TimesVouchFor(names, info))
            return &names;
    }
    FolderNames& names = folders[id];
    if (!ReadFolder(folder, id, names)) {
        Forget(id);
        return nullptr;
    }
    keptPaths[folder] = id;
    return &names;
}

// The names kept of the folder a path named before, when the kernel keeps them true (watched,
// nothing lost) and the path names that folder still; NULL otherwise. They answer for the name
// as asked too, without a look at the disk: the driver directory, where every PPD is new, is
// asked once a copy, not twice.
FolderNames* WatchedNames(const std::string& folder)
{
    auto hint = keptPaths.find(folder);
    if (hint == keptPaths.end())
        return nullptr;
    ApplyChanges();
    struct stat info;
    if (stat(folder.c_str(), &info) != 0 || !(FolderId{info.st_dev, info.st_ino} == hint->second))
        return nullptr;
    auto kept = folders.find(hint->second);
    if (kept == folders.end() || kept->second.watch < 0 || kept->second.stale)
        return nullptr;
    return &kept->second;
}

} // namespace

std::u16string DiskNameKey(const std::string& name)
{
    std::u16string key;
    if (!Utf8ToUtf16(name, key))
        return WindowsNameKey(name);
    FoldUnits(key);
    return key;
}

bool FindExistingPath(const std::string& nativePath, std::string& path)
{
    path = nativePath;
    std::string name = LastName(nativePath);
    bool named = !name.empty() && name != "." && name != "..";
    std::string folder = FolderOf(nativePath);
    std::unique_lock<std::mutex> hold(namesLock);
    if (named) {
        if (FolderNames* names = WatchedNames(folder))
            return names->Find(folder, name, path);
    }
    hold.unlock();
    struct stat info;
    if (lstat(nativePath.c_str(), &info) == 0)
        return true;
    if (!named)
        return false;
    hold.lock();
    FolderNames* names = CurrentNames(folder);
    return names != nullptr && names->Find(folder, name, path);
}

std::string ExistingPath(const std::string& nativePath)
{
    std::string path;
    FindExistingPath(nativePath, path);
    return path;
}

void SetNameKeepingForTests(bool watch, FolderClockForTests clock)
{
    std::lock_guard<std::mutex> hold(namesLock);
    while (!folders.empty())
        Forget(folders.begin()->first);
    keptPaths.clear();
    watchAllowed = watch;
    testClock = clock;
    clock_gettime(CLOCK_REALTIME, &frozenAt);
    folderReads = 0;
}

unsigned FolderReadsForTests()
{
    std::lock_guard<std::mutex> hold(namesLock);
    return folderReads;
}
