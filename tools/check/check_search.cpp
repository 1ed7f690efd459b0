// The stand-in's own FindFirstFileA does the search: its matching, its refusals (a folder that
// cannot be entered, an entry that cannot be looked at) are the setup's. It hands names out in
// the code page, as a program on the stand-in machine sees them; the checker goes back to the
// name on this disk, takes it as Windows will from a zip, and makes the order again from it.
#include "tools/check/check_search.h"

#include <dirent.h>
#include <fcntl.h>

#include <algorithm>
#include <deque>
#include <unordered_map>

#include "drivers/driver_set.h"
#include "platform/posix/support/descriptor.h"
#include "platform/posix/support/native_path.h"

namespace {

// True for a name the code page hands out as it is: ASCII, and no '?' standing in for a
// character.
bool IsPlainAscii(const std::string& name)
{
    for (unsigned char c : name)
        if (c >= 0x80 || c == '?')
            return false;
    return true;
}

// The stand-in's search hands each name out as Windows' A functions do: in the code page, with
// '?' for a character it cannot spell and for a backslash (no Windows name holds one). The file
// behind such a name is found by listing the folder once and handing each name there out the
// same way; names that come out alike (ж and Ж both give ?) are handed back one each, in turn.
class NamesOnDisk {
public:
    explicit NamesOnDisk(const std::string& folder) : folder_(folder) {}

    std::string Behind(const std::string& delivered)
    {
        if (IsPlainAscii(delivered))
            return delivered;
        if (!listed_) {
            listed_ = true;
            if (DIR* dir = opendir(folder_.c_str())) {
                while (struct dirent* entry = readdir(dir)) {
                    std::string name = entry->d_name, shown = AnsiName(name);
                    std::replace(shown.begin(), shown.end(), '\\', '?');
                    if (shown != name)
                        byShown_[shown].push_back(name);
                }
                closedir(dir);
            }
        }
        auto found = byShown_.find(delivered);
        if (found == byShown_.end() || found->second.empty())
            return delivered;
        std::string onDisk = found->second.front();
        found->second.pop_front();
        return onDisk;
    }

private:
    std::string folder_;
    bool listed_ = false;
    std::unordered_map<std::string, std::deque<std::string>> byShown_;
};

} // namespace

DWORD SearchAsWindows(const std::string& folder, const char* mask, int codePage,
                      std::vector<FoundFile>& files)
{
    // The stand-in takes a path in the code page, as the setup hands it one. The folder's own path
    // here may hold what the code page cannot spell (a folder is checked where it is, not where
    // it will ship), so such a folder is searched through its descriptor, whose path is ASCII.
    Descriptor held(IsPlainAscii(folder) ? -1 : open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    std::string searched = held.fd >= 0 ? held.SelfPath() + "/" : folder;
    WIN32_FIND_DATAA entry;
    HANDLE search = FindFirstFileA((searched + mask).c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_FILE_NOT_FOUND ? 0 : GetLastError();
    NamesOnDisk names(folder);
    std::vector<FoundFile> found;
    do {
        entry.cFileName[MAX_PATH - 1] = '\0';
        if (IsCopiedEntry(&entry))
            found.push_back(FoundAsWindowsHasIt(names.Behind(entry.cFileName), codePage));
    } while (FindNextFileA(search, &entry));
    return EndSearch(search, found, files);
}
