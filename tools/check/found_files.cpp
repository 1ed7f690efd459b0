// What both builds' searches make of a name they found: the same rules, whichever calls read it.
#include <algorithm>
#include <numeric>

#include "platform/posix/support/windows_name.h"
#include "tools/check/check_search.h"

FoundFile FoundAsWindowsHasIt(const std::string& onDisk, int codePage)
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

DWORD EndSearch(HANDLE search, std::vector<FoundFile>& found, std::vector<FoundFile>& files)
{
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
