// Directory searches. A search reads its folder once, keeps the names the mask matches in the
// order NTFS would deliver them, and hands them out one by one; later changes to the folder do
// not show, which no caller here needs.
#include <dirent.h>
#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/posix/files/existing_names.h"
#include "platform/posix/files/ntfs_order.h"
#include "platform/posix/files/wildcard.h"
#include "platform/posix/support/errors.h"
#include "platform/posix/support/file_info.h"
#include "platform/posix/support/native_path.h"
#include "platform/posix/support/trace.h"

namespace {

struct Search {
    std::string folder;               // native, ends with '/'
    std::vector<std::string> names;   // as this disk has them (UTF-8)
    std::vector<std::string> handed;  // each as the search hands it out, in the ANSI code page
    size_t next = 0;
};

// Open searches by handle. A handle is looked up before use, so a stale or made-up one is
// refused with 6 instead of being dereferenced.
std::mutex searchesLock;
std::map<HANDLE, std::unique_ptr<Search>> searches;

// A name of this disk as the search hands it out: in the code page with best fit, as Windows'
// search does, so that "Ā.PPD" is "A.PPD" and "＼x.PPD" is "\x.PPD" (the program must take the
// latter for what it is, a name no file has). A backslash in the name on this disk has no
// Windows counterpart at all: handed out as it is, the name joined to its folder would lead to
// another file ("a\b.PPD" to b.PPD in the folder a), so it is handed out as '?', and using the
// name fails with 123. Skipping the entry instead would let a run report success with a model
// left out.
std::string HandedName(std::string name)
{
    std::replace(name.begin(), name.end(), '\\', '?');
    return AnsiName(name);
}

// Fills data for one entry and returns 0; ENOENT when the entry vanished since the folder was
// read; any other errno when it is there but cannot be looked at, which fails the search.
int FillFindData(const std::string& folder, const std::string& name, const std::string& handed,
                 LPWIN32_FIND_DATAA data)
{
    struct stat info;
    std::string path = folder + name;
    if (stat(path.c_str(), &info) != 0 && lstat(path.c_str(), &info) != 0)
        return errno == ENOTDIR ? ENOENT : errno;
    memset(data, 0, sizeof *data);
    data->dwFileAttributes = AttributesFromStat(info);
    data->ftCreationTime = FileTimeFromTimespec(info.st_mtim);
    data->ftLastAccessTime = FileTimeFromTimespec(info.st_atim);
    data->ftLastWriteTime = FileTimeFromTimespec(info.st_mtim);
    if (!S_ISDIR(info.st_mode)) {
        data->nFileSizeHigh = (DWORD)((unsigned long long)info.st_size >> 32);
        data->nFileSizeLow = (DWORD)info.st_size;
    }
    handed.copy(data->cFileName, sizeof data->cFileName - 1);
    return 0;
}

// Delivers the search's next entry that still exists and returns 0; ENOENT when there is none,
// another errno when an entry cannot be looked at. Passing over such an entry as if it had
// vanished would hand the caller a folder with files missing and no word of it.
int DeliverNext(Search& search, LPWIN32_FIND_DATAA data)
{
    while (search.next < search.names.size()) {
        size_t at = search.next++;
        int error = FillFindData(search.folder, search.names[at], search.handed[at], data);
        if (error != ENOENT)
            return error;
    }
    return ENOENT;
}

} // namespace

// Opens a search for the files of a folder that match the mask after the last separator and
// delivers the first. INVALID_HANDLE_VALUE with 2 when nothing matches, 3 when the folder is
// missing, 5 when it may not be entered.
HANDLE FindFirstFileA(LPCSTR pattern, LPWIN32_FIND_DATAA data)
{
    if (pattern == NULL || data == NULL)
        return Refuse(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
    std::string path = NativePath(pattern);
    std::string folder = FolderOf(path);
    // The mask is matched as Windows matches it, in Unicode, against the names as the disk holds
    // them, not as the program will be handed them: "*.PPD" takes no "K.\uFF30\uFF30\uFF24"
    // (full-width letters), though the code page's best fit would hand it out as "K.PPD".
    std::u16string mask = DiskNameKey(LastName(path));
    // A character no name takes names no folder either: Windows refuses it in the path (123),
    // as it refuses a name handed out with '?' for a character that has no best fit.
    if (const char* held = InvalidNameCharacters(folder.c_str()))
        return RefuseWithCause("FindFirstFileA", folder, std::string(held) + " in a folder's name",
                               ERROR_INVALID_NAME, INVALID_HANDLE_VALUE);

    DIR* dir = opendir(folder.c_str());
    if (dir == NULL) {
        // The folder itself is what is missing here, never just a file in it.
        int error = errno;
        return RefuseWithCause("FindFirstFileA", folder, ErrnoCause(error),
                               error == ENOENT ? ERROR_PATH_NOT_FOUND : MapErrno(error, true),
                               INVALID_HANDLE_VALUE);
    }
    // A folder that may be listed but not entered (read permission without search permission)
    // gives its names but none of its files. Windows refuses to search such a folder at all,
    // with 5, whether or not a name matches.
    struct stat entered;
    if (stat((folder + ".").c_str(), &entered) != 0) {
        int error = errno;
        closedir(dir);
        return RefuseErrno("FindFirstFileA", folder, error, INVALID_HANDLE_VALUE);
    }
    auto search = std::make_unique<Search>();
    search->folder = folder;
    // Linux lists "." and ".." like any name, so a mask that matches them delivers them.
    while (struct dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (!mask.empty() && MatchWildcardKeys(mask, DiskNameKey(name))) {
            search->handed.push_back(HandedName(name));
            search->names.push_back(std::move(name));
        }
    }
    closedir(dir);
    // In the order of the names themselves, not of what the code page makes of them: Ω.PPD
    // comes after Z.PPD though it is handed out as O.PPD, as NTFS (and Wine) deliver it.
    SortDiskNamesInNtfsOrder(search->names, search->handed);

    int error = DeliverNext(*search, data);
    if (error == ENOENT)
        return RefuseWithCause("FindFirstFileA", path, "no name in the folder matches",
                               ERROR_FILE_NOT_FOUND, INVALID_HANDLE_VALUE);
    if (error != 0)
        return RefuseWithCause("FindFirstFileA", search->folder + search->names[search->next - 1],
                               ErrnoCause(error), MapErrno(error, true), INVALID_HANDLE_VALUE);
    HANDLE handle = search.get();
    std::lock_guard<std::mutex> hold(searchesLock);
    searches[handle] = std::move(search);
    return handle;
}

// Delivers the next entry of an open search; FALSE with 18 at its end, 6 for an unknown handle,
// the entry's own code for one that is there but cannot be looked at.
BOOL FindNextFileA(HANDLE handle, LPWIN32_FIND_DATAA data)
{
    if (data == NULL)
        return Refuse(ERROR_INVALID_PARAMETER);
    std::lock_guard<std::mutex> hold(searchesLock);
    auto found = searches.find(handle);
    if (found == searches.end())
        return Refuse(ERROR_INVALID_HANDLE);
    Search& search = *found->second;
    int error = DeliverNext(search, data);
    if (error == ENOENT)
        return Refuse(ERROR_NO_MORE_FILES);
    if (error != 0)
        return RefuseWithCause("FindNextFileA", search.folder + search.names[search.next - 1],
                               ErrnoCause(error), MapErrno(error, true));
    return TRUE;
}

// Ends a search; FALSE with 6 for a handle that is not an open search.
BOOL FindClose(HANDLE handle)
{
    std::lock_guard<std::mutex> hold(searchesLock);
    if (searches.erase(handle) == 0)
        return Refuse(ERROR_INVALID_HANDLE);
    return TRUE;
}
