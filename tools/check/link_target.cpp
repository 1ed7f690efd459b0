#include "tools/check/link_target.h"

namespace {

const char kLongPrefix[] = "\\\\?\\";
const size_t kLongPrefixLength = sizeof kLongPrefix - 1;

bool IsDriveLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

} // namespace

std::string ShownLinkTarget(const std::string& finalPath)
{
    if (finalPath.compare(0, kLongPrefixLength, kLongPrefix) != 0)
        return finalPath;
    std::string rest = finalPath.substr(kLongPrefixLength);
    if (rest.size() >= 2 && IsDriveLetter(rest[0]) && rest[1] == ':')
        return rest;
    // The prefix of a share is \\?\UNC\ in place of the \\ that begins \\server\share.
    if (rest.size() > 4 && (rest.compare(0, 4, "UNC\\") == 0 || rest.compare(0, 4, "unc\\") == 0))
        return "\\\\" + rest.substr(4);
    return finalPath;
}
