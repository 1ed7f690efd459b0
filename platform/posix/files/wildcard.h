// The Windows rules for a search mask, as FindFirstFileA applies them to each name in a folder.
#ifndef FOLVANE_PLATFORM_POSIX_FILES_WILDCARD_H
#define FOLVANE_PLATFORM_POSIX_FILES_WILDCARD_H

#include <string>

// True when name matches mask: letter case ignored as NTFS ignores it (each byte's character in
// the ANSI code page upper-cased, platform/posix/support/windows_name.h: "é" matches "É"), '*'
// any run of characters (dots included, or none), '?' exactly one character. A mask ending in ".*" also matches a name without a dot, so "PS*.*"
// takes PSREADME and "*.*" takes every name. 8.3 short names are not modelled: "*.PPD" does not
// match Z.PPDX, as on a volume without short names.
bool MatchWildcard(const std::string& mask, const std::string& name);

// The same rules on the names' keys (support/windows_name.h: UTF-16, each unit upper-cased), as
// Windows applies them: to the names as the disk holds them, not as an A function will hand
// them out. "*.PPD" takes no "K.\uFF30\uFF30\uFF24" (full-width letters), though it is handed
// out as "K.PPD"; '?' stands for one UTF-16 unit.
bool MatchWildcardKeys(const std::u16string& maskKey, const std::u16string& nameKey);

#endif
