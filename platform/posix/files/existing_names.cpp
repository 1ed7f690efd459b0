#include "platform/posix/files/existing_names.h"

#include <dirent.h>
#include <sys/stat.h>

#include <mutex>
#include <unordered_map>

#include "platform/posix/support/native_path.h"
#include "platform/posix/support/windows_name.h"

namespace {

// A folder's names by key, as of the change time it had when read.
struct FolderNames {
    struct timespec changed;
    ino_t inode;
    std::unordered_map<std::u16string, std::string> byKey;
};

std::mutex namesLock;
std::unordered_map<std::string, FolderNames> folders;

bool SameTime(const struct timespec& left, const struct timespec& right)
{
    return left.tv_sec == right.tv_sec && left.tv_nsec == right.tv_nsec;
}

// The folder's names, read again unless the ones kept are as of its present change time; NULL
// when it cannot be read.
FolderNames* CurrentNames(const std::string& folder)
{
    struct stat info;
    if (stat(folder.c_str(), &info) != 0)
        return nullptr;
    auto kept = folders.find(folder);
    if (kept != folders.end() && kept->second.inode == info.st_ino &&
        SameTime(kept->second.changed, info.st_mtim))
        return &kept->second;
    DIR* dir = opendir(folder.c_str());
    if (dir == NULL)
        return nullptr;
    FolderNames names;
    names.changed = info.st_mtim;
    names.inode = info.st_ino;
    while (struct dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.byKey.emplace(DiskNameKey(name), name);
    }
    closedir(dir);
    FolderNames& stored = folders[folder];
    stored = std::move(names);
    return &stored;
}

} // namespace

std::u16string DiskNameKey(const std::string& name)
{
    std::u16string text;
    if (Utf8ToUtf16(name, text))
        return UnicodeNameKey(text);
    return WindowsNameKey(name);
}

bool FindExistingPath(const std::string& nativePath, std::string& path)
{
    path = nativePath;
    struct stat info;
    if (lstat(nativePath.c_str(), &info) == 0)
        return true;
    std::string name = LastName(nativePath);
    if (name.empty() || name == "." || name == "..")
        return false;
    std::string folder = FolderOf(nativePath);
    std::lock_guard<std::mutex> hold(namesLock);
    FolderNames* names = CurrentNames(folder);
    if (names == nullptr)
        return false;
    auto found = names->byKey.find(DiskNameKey(name));
    if (found == names->byKey.end())
        return false;
    path = folder + found->second;
    return true;
}

std::string ExistingPath(const std::string& nativePath)
{
    std::string path;
    FindExistingPath(nativePath, path);
    return path;
}

void NoteNameMade(const std::string& nativePath)
{
    std::string folder = FolderOf(nativePath);
    std::lock_guard<std::mutex> hold(namesLock);
    auto kept = folders.find(folder);
    if (kept == folders.end())
        return; // never read: nothing kept to bring up to date
    struct stat info;
    if (stat(folder.c_str(), &info) != 0) {
        folders.erase(kept);
        return;
    }
    // Another process's change in the same tick of the folder's clock goes unseen here, as it
    // would a moment after any look.
    std::string name = LastName(nativePath);
    kept->second.byKey.emplace(DiskNameKey(name), name);
    kept->second.changed = info.st_mtim;
    kept->second.inode = info.st_ino;
}
