// The order in which NTFS delivers a folder's entries, and the upper-casing it orders by.
#ifndef FOLVANE_PLATFORM_POSIX_NTFS_ORDER_H
#define FOLVANE_PLATFORM_POSIX_NTFS_ORDER_H

#include <string>

// The name upper-cased the way NTFS orders a folder's entries (ASCII letters only).
std::string UpperName(const std::string& name);

// True when NTFS delivers left before right: "." and ".." first, then by upper-cased name (the
// exact bytes settle names that differ only in letter case). The registry keeps the spooler's
// driver keys in the same order, so a search and the list of drivers both use it.
bool NtfsOrderBefore(const std::string& left, const std::string& right);

#endif
