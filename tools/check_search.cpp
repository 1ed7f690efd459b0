// The stand-in's own FindFirstFileA does the search: its matching, its refusals (a folder that
// cannot be entered, an entry that cannot be looked at) are the setup's. It reads names as ANSI
// bytes, as a program on the stand-in machine sees them; what Windows makes of the same names
// from a zip is added here, and the order made again from it.
#include "tools/check_search.h"

#include <dirent.h>

#include <algorithm>
#include <numeric>
#include <unordered_map>

#include "drivers/driver_set.h"
#include "platform/posix/support/windows_name.h"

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

FoundFile AsWindowsHasIt(const std::string& onDisk, int codePage)
{
    FoundFile file;
    file.onDisk = onDisk;
    std::u16string unicode;
    if (Utf8ToUtf16(onDisk, unicode)) {
        file.spelled = Utf8ToAnsi(onDisk, file.delivered, codePage);
    } else {
        file.delivered = onDisk;
        Utf8ToUtf16(AnsiToUtf8(onDisk, codePage), unicode);
    }
    // No Windows name holds a backslash; the search hands it out as '?'.
    std::replace(file.delivered.begin(), file.delivered.end(), '\\', '?');
    file.key = UnicodeNameKey(unicode);
    return file;
}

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
            found.push_back(AsWindowsHasIt(names.Behind(entry.cFileName), codePage));
    } while (FindNextFileA(search, &entry));
    DWORD error = GetLastError();
    FindClose(search);
    if (error != ERROR_NO_MORE_FILES)
        return error;
    std::vector<size_t> order(found.size());
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        int compared = found[a].key.compare(found[b].key);
        return compared != 0 ? compared < 0 : found[a].onDisk < found[b].onDisk;
    });
    for (size_t at : order)
        files.push_back(std::move(found[at]));
    return 0;
}
