// The setup's search as Windows itself runs it, through FindFirstFileW: the setup's own
// FindFirstFileA would hand a name the code page cannot spell out as its best fit or with '?'
// already in it, and the rules must see the name whole to say so. The same mask, the same entries kept
// (IsCopiedEntry), the same failures.
#include "tools/check/check_search.h"

#include "drivers/driver_set.h"
#include "tools/check/wide_text.h"

DWORD SearchAsWindows(const std::string& folder, const char* mask, int codePage,
                      std::vector<FoundFile>& files)
{
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileW(WideFromUtf8(folder + mask).c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_FILE_NOT_FOUND ? 0 : GetLastError();
    std::vector<FoundFile> found;
    do {
        WIN32_FIND_DATAA kept = {};
        kept.dwFileAttributes = entry.dwFileAttributes;
        entry.cFileName[MAX_PATH - 1] = L'\0';
        if (IsCopiedEntry(&kept))
            found.push_back(FoundAsWindowsHasIt(Utf8FromWide(entry.cFileName), codePage));
    } while (FindNextFileW(search, &entry));
    return EndSearch(search, found, files);
}
