#include "platform/posix/files/wildcard.h"

#include <vector>

#include "platform/posix/support/windows_name.h"

namespace {

// Plain '*' and '?' matching of keys (each unit upper-cased), iterative with one backtrack
// point: the last '*' seen only ever needs to swallow one more character, so the cost stays
// linear in practice.
bool MatchPlain(const std::u16string& mask, const std::u16string& name)
{
    size_t m = 0, n = 0;
    size_t starMask = std::string::npos, starName = 0;
    while (n < name.size()) {
        if (m < mask.size() && mask[m] == '*') {
            starMask = m++;
            starName = n;
        } else if (m < mask.size() && (mask[m] == '?' || mask[m] == name[n])) {
            m++;
            n++;
        } else if (starMask != std::string::npos) {
            m = starMask + 1;
            n = ++starName;
        } else {
            return false;
        }
    }
    while (m < mask.size() && mask[m] == '*')
        m++;
    return m == mask.size();
}

} // namespace

bool MatchWildcardKeys(const std::u16string& maskKey, const std::u16string& nameKey)
{
    if (MatchPlain(maskKey, nameKey))
        return true;
    // "X.*" is taken as "X with any extension, or none".
    if (maskKey.size() >= 2 && maskKey.compare(maskKey.size() - 2, 2, u".*") == 0 &&
        nameKey.find(u'.') == std::u16string::npos)
        return MatchPlain(maskKey.substr(0, maskKey.size() - 2), nameKey);
    return false;
}

bool MatchWildcard(const std::string& mask, const std::string& name)
{
    return MatchWildcardKeys(WindowsNameKey(mask), WindowsNameKey(name));
}

