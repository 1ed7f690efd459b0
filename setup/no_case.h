// Letter-case-insensitive comparison of byte strings: A-Z equal a-z, nothing else folded, bytes
// compared as unsigned values. Not the C library's strcasecmp or tolower, whose folding follows
// the locale and could make a name match a prefix on one machine and not on another.
//
// Header-only, so that the stand-in (winshim, a library of its own that spoolctl links without
// the program's core) folds letters by the same rule as the program.
#ifndef FOLVANE_SETUP_NO_CASE_H
#define FOLVANE_SETUP_NO_CASE_H

#include <stddef.h>
#include <stdint.h>

// The byte with A-Z turned into a-z, and the other way round; every other byte as it is.
inline unsigned char LowerAscii(unsigned char byte)
{
    return (byte >= 'A' && byte <= 'Z') ? (unsigned char)(byte - 'A' + 'a') : byte;
}
inline unsigned char UpperAscii(unsigned char byte)
{
    return (byte >= 'a' && byte <= 'z') ? (unsigned char)(byte - 'a' + 'A') : byte;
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
