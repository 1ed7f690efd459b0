/*
 * Derives Windows attributes and FILETIME values from a Linux stat, and names file types no
 * Windows folder holds.
 */
#include "platform/posix/support/file_info.h"

bool IsReadOnlyMode(mode_t mode)
{
    return (mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

DWORD AttributesFromStat(const struct stat& info)
{
    // A folder never gets ARCHIVE; a write bit for owner, group or others alike clears READONLY.
    DWORD attributes = S_ISDIR(info.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
    if (IsReadOnlyMode(info.st_mode))
        attributes |= FILE_ATTRIBUTE_READONLY;
    return attributes;
}

FILETIME FileTimeFromTimespec(const struct timespec& time)
{
    // Seconds from 1601 to 1970; e.g. tv_sec 0, tv_nsec 150 gives 116444736000000001 ticks, the 50
    // ns below one tick dropped.
    const unsigned long long kSecondsFrom1601To1970 = 11644473600ULL;
    unsigned long long ticks =
        ((unsigned long long)time.tv_sec + kSecondsFrom1601To1970) * 10000000ULL +
        (unsigned long long)time.tv_nsec / 100;
    FILETIME result;
    result.dwLowDateTime = (DWORD)ticks;
    result.dwHighDateTime = (DWORD)(ticks >> 32);
    return result;
}

const char* NotAFile(mode_t mode)
{
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISSOCK(mode))
        return "a socket";
    if (S_ISCHR(mode))
        return "a character device";
    if (S_ISBLK(mode))
        return "a block device";
    // Catches any remaining type that is neither regular nor a folder.
    if (!S_ISREG(mode) && !S_ISDIR(mode))
        return "neither a file nor a folder";
    return NULL;
}
