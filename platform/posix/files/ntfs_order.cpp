/*
 * Orders names as NTFS delivers them by building one key per name, sorting an index array by those
 * keys, then moving both the names and a parallel vector into that order. The two key makers
 * differ only in where the upper-cased UTF-16 text comes from: the Windows name rule, or the
 * disk's own characters.
 */
#include "platform/posix/files/ntfs_order.h"

#include <algorithm>
#include <numeric>

#include "platform/posix/files/existing_names.h"
#include "platform/posix/support/windows_name.h"

namespace {

// Ranks 0 and 1 put "." and ".." ahead of every other name, which all share rank 2.
int DotRank(const std::string& name)
{
    return name == "." ? 0 : name == ".." ? 1 : 2;
}

struct OrderKey {
    int rank;
    std::u16string upper;
};

OrderKey KeyOf(const std::string& name)
{
    return OrderKey{DotRank(name), WindowsNameKey(name)};
}

OrderKey DiskKeyOf(const std::string& name)
{
    return OrderKey{DotRank(name), DiskNameKey(name)};
}

bool KeyBefore(const OrderKey& l, const std::string& left, const OrderKey& r,
               const std::string& right)
{
    if (l.rank != r.rank)
        return l.rank < r.rank;
    int compared = l.upper.compare(r.upper);
    // Equal keys fall back to plain byte order, so "ABC" lands before "abc" and the ordering stays
    // total.
    return compared != 0 ? compared < 0 : left < right;
}

void SortByKeys(std::vector<std::string>& names, std::vector<std::string>& alongside,
                OrderKey (*keyOf)(const std::string&))
{
    std::vector<OrderKey> keys;
    keys.reserve(names.size());
    for (const std::string& name : names)
        keys.push_back(keyOf(name));
    std::vector<size_t> order(names.size());
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return KeyBefore(keys[a], names[a], keys[b], names[b]);
    });
    std::vector<std::string> sorted;
    std::vector<std::string> carried;
    sorted.reserve(names.size());
    carried.reserve(names.size());
    for (size_t at : order) {
        sorted.push_back(std::move(names[at]));
        carried.push_back(std::move(alongside[at]));
    }
    names.swap(sorted);
    alongside.swap(carried);
}

} // namespace

bool NtfsOrderBefore(const std::string& left, const std::string& right)
{
    return KeyBefore(KeyOf(left), left, KeyOf(right), right);
}

void SortInNtfsOrder(std::vector<std::string>& names)
{
    // This vector of empty strings only fills the two-vector overload's second argument.
    std::vector<std::string> none(names.size());
    SortInNtfsOrder(names, none);
}

void SortInNtfsOrder(std::vector<std::string>& names, std::vector<std::string>& alongside)
{
    SortByKeys(names, alongside, KeyOf);
}

void SortDiskNamesInNtfsOrder(std::vector<std::string>& names,
                              std::vector<std::string>& alongside)
{
    SortByKeys(names, alongside, DiskKeyOf);
}
