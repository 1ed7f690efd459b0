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
        // A backslash in a name of this disk has no Windows counterpart: the search hands it
        // out as '?'. One that is a best fit ("＼") is handed out as the backslash it became.
        std::string name = onDisk;
        std::replace(name.begin(), name.end(), '\\', '?');
        file.spelled = Utf8ToAnsiBestFit(name, file.delivered, codePage);
        for (char16_t unit : unicode)
            file.unfitted = file.unfitted || (unit != u'?' && unit != u'\\' &&
                                              AnsiByteOfUnit(unit, codePage) == '?');
    } else {
        file.delivered = onDisk;
        Utf8ToUtf16(AnsiToUtf8(onDisk, codePage), unicode);
        std::replace(file.delivered.begin(), file.delivered.end(), '\\', '?');
    }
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
