// The setup's searches over a driver folder as Windows will run them once the folder has come out
// of its zip: every name is Unicode there (the zip carries UTF-8), NTFS delivers the names in the
// order of their upper-cased UTF-16 units, and the setup's FindFirstFileA hands each out in the
// ANSI code page: a character the code page cannot spell as Windows' best fit for it ("Ā" as
// "A", "∕" as '/'), or as '?' where Windows has none.
#ifndef FOLVANE_TOOLS_CHECK_CHECK_SEARCH_H
#define FOLVANE_TOOLS_CHECK_CHECK_SEARCH_H

#include <string>
#include <vector>

#include "platform/platform.h"

struct FoundFile {
    std::string onDisk;    // the name in the folder here
    std::string delivered; // the name the setup's search hands out: ANSI bytes
    bool spelled = true;   // false when a character of the name is not itself in delivered
    bool unfitted = false; // true when a character became '?', Windows having no best fit
    std::u16string key;    // the name as NTFS compares it: its Unicode, upper-cased
};

// The files (not folders) a search for mask in folder (ending in '/') delivers, in the order
// NTFS delivers them. A name that is UTF-8 is taken as the zip will deliver it; one that is not
// (no zip can carry it, and the package command refuses it) as the ANSI bytes it is. Returns 0,
// or the code the search fails with where the setup would stop: anything but "no such file" at
// the start and "no more files" at the end.
DWORD SearchAsWindows(const std::string& folder, const char* mask, int codePage,
                      std::vector<FoundFile>& files);

// The file named onDisk as Windows has it once the zip is unpacked. A name that is UTF-8 is
// taken as the zip will deliver it; one that is not (no zip can carry it, and the package command
// refuses it) as the ANSI bytes it is.
FoundFile FoundAsWindowsHasIt(const std::string& onDisk, int codePage);

// Ends a search whose last FindNext call has just failed: the failure's code, or 0 with found
// appended to files in the order NTFS delivers them (by key, then by the name on disk; NTFS
// delivers them so already, Wine and the stand-in do not).
DWORD EndSearch(HANDLE search, std::vector<FoundFile>& found, std::vector<FoundFile>& files);

#endif
