// The order in which NTFS delivers a folder's entries, by the upper-cased names of the Windows
// name rule of platform/posix/support/windows_name.h, over names in the ANSI code page.
#ifndef FOLVANE_PLATFORM_POSIX_FILES_NTFS_ORDER_H
#define FOLVANE_PLATFORM_POSIX_FILES_NTFS_ORDER_H

#include <string>
#include <vector>

// True when NTFS delivers left before right: "." and ".." first, then by the upper-cased names'
// UTF-16 units (the exact bytes settle names that differ only in letter case). Upper-casing puts
// "Kaldoran z" before "Kaldoran _" ('Z' is below '_', 'z' above it). The registry keeps the
// spooler's driver keys in the same order, so a search and the list of drivers both use it.
bool NtfsOrderBefore(const std::string& left, const std::string& right);

// Sorts names into that order, each name's key made once.
void SortInNtfsOrder(std::vector<std::string>& names);

// The same, with alongside (as long as names) put in the order names take: a search sorts the
// names it hands out and carries the names of this disk they stand for.
void SortInNtfsOrder(std::vector<std::string>& names, std::vector<std::string>& alongside);

// The same for names of this disk (UTF-8, or the code page's bytes where they are not), ordered
// by their own characters (files/existing_names.h's DiskNameKey), not by what the code page
// makes of them: a search orders the names it finds so and carries the names it hands out.
void SortDiskNamesInNtfsOrder(std::vector<std::string>& names,
                              std::vector<std::string>& alongside);

#endif
