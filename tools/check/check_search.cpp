// The stand-in's own FindFirstFileA does the search: its matching, its refusals (a folder that
// cannot be entered, an entry that cannot be looked at) are the setup's. It reads names as ANSI
// bytes, as a program on the stand-in machine sees them; what Windows makes of the same names
// from a zip is added here, and the order made again from it.
#include "tools/check/check_search.h"

#include <dirent.h>

#include <algorithm>
#include <unordered_map>

#include "drivers/driver_set.h"

namespace {

// The stand-in's search writes a backslash as '?' (no Windows name holds one); the files behind
// such names are found by listing the folder once.
class NamesOnDisk {
public:
    explicit NamesOnDisk(const std::string& folder) : folder_(folder) {}

    std::string Behind(const std::string& delivered)
    {
        if (delivered.find('?') == std::string::npos)
            return delivered;
        if (!listed_) {
            listed_ = true;
            if (DIR* dir = opendir(folder_.c_str())) {
                while (struct dirent* entry = readdir(dir)) {
                    std::string name = entry->d_name, shown = name;
                    std::replace(shown.begin(), shown.end(), '\\', '?');
                    if (shown != name)
                        byShown_.emplace(shown, name);
                }
                closedir(dir);
            }
        }
        auto found = byShown_.find(delivered);
        return found != byShown_.end() ? found->second : delivered;
    }

private:
    std::string folder_;
    bool listed_ = false;
    std::unordered_map<std::string, std::string> byShown_;
};

} // namespace

DWORD SearchAsWindows(const std::string& folder, const char* mask, int codePage,
                      std::vector<FoundFile>& files)
{
    WIN32_FIND_DATAA entry;
    HANDLE search = FindFirstFileA((folder + mask).c_str(), &entry);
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
