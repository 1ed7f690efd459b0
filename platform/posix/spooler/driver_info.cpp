/*
 * Lays out driver names as a DRIVER_INFO_1A array followed by the strings its pName fields point
 * at.
 */
#include "platform/posix/spooler/driver_info.h"

#include <string.h>

#include "platform/posix/support/errors.h"

BOOL PackDriverInfo1(const std::vector<std::string>& names, LPBYTE buffer, DWORD size,
                     LPDWORD needed, LPDWORD returned)
{
    // Two names "a" and "bc" need 2 * sizeof(DRIVER_INFO_1A) + 2 + 3 bytes, the terminating NULs
    // included.
    size_t bytes = names.size() * sizeof(DRIVER_INFO_1A);
    for (const std::string& name : names)
        bytes += name.size() + 1;
    *needed = (DWORD)bytes;
    *returned = 0;
    // No drivers need no bytes: even the size query then succeeds.
    if (bytes > 0 && (buffer == NULL || size < bytes))
        return Refuse(ERROR_INSUFFICIENT_BUFFER);

    DRIVER_INFO_1A* records = (DRIVER_INFO_1A*)buffer;
    // Strings start right after the last record, inside the same buffer.
    char* strings = (char*)buffer + names.size() * sizeof(DRIVER_INFO_1A);
    for (size_t i = 0; i < names.size(); i++) {
        records[i].pName = strings;
        memcpy(strings, names[i].c_str(), names[i].size() + 1);
        strings += names[i].size() + 1;
    }
    *returned = (DWORD)names.size();
    return TRUE;
}
