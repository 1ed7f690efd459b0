// Letter-case-insensitive comparison of byte strings: A-Z equal a-z, nothing else folded, bytes
// compared as unsigned values. Not the C library's strcasecmp or tolower, whose folding follows
// the locale and could make a name match a prefix on one machine and not on another.
//
// The program's own rule: its "quiet" argument, the PPD keyword and the removal's prefixes
// (drivers/driver_set.h gives the last two to the checker). The stand-in plays Windows and folds
// names by Windows' rule instead (platform/posix/support/windows_name.h).
#ifndef FOLVANE_SETUP_NO_CASE_H
#define FOLVANE_SETUP_NO_CASE_H

#include <stddef.h>
#include <stdint.h>

// The byte with A-Z turned into a-z; every other byte as it is.
inline unsigned char LowerAscii(unsigned char byte)
{
    return (byte >= 'A' && byte <= 'Z') ? (unsigned char)(byte - 'A' + 'a') : byte;
}

// Compares at most count bytes; stops at the first difference or at a NUL in both.
// Returns <0, 0 or >0 like strncmp.
inline int CompareNoCaseN(const char* left, const char* right, size_t count)
{
    for (size_t i = 0; i < count; i++) {
        unsigned char l = LowerAscii((unsigned char)left[i]);
        unsigned char r = LowerAscii((unsigned char)right[i]);
        if (l != r)
            return l < r ? -1 : 1;
        if (l == 0)
            return 0;
    }
    return 0;
}

// Compares the whole of both strings.
inline int CompareNoCase(const char* left, const char* right)
{
    return CompareNoCaseN(left, right, SIZE_MAX);
}

#endif
