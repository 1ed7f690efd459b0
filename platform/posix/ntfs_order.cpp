/*
 * Sorts names as NTFS lists a folder: "." and ".." first, then by ASCII upper-cased name.
 */
#include "platform/posix/ntfs_order.h"

#include "setup/no_case.h"

std::string UpperName(const std::string& name)
{
    std::string upper(name);
    for (char& c : upper)
        c = (char)UpperAscii((unsigned char)c);
    return upper;
}

bool NtfsOrderBefore(const std::string& left, const std::string& right)
{
    auto rank = [](const std::string& name) { return name == "." ? 0 : name == ".." ? 1 : 2; };
    if (rank(left) != rank(right))
        return rank(left) < rank(right);
    std::string l = UpperName(left), r = UpperName(right);
    // Names equal once upper-cased, like "a" and "A", fall back to raw bytes, putting "A" first.
    return l != r ? l < r : left < right;
}
