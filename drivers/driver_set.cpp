/*
 * Gives the driver-set constants their values and holds the three tests that the setup and the
 * folder checker share: one for search entries, one for names the search hands out, and one for
 * PPD lines.
 */
#include "drivers/driver_set.h"

#include <string.h>

#include "setup/no_case.h"

const char kDriverFilePattern[] = "PS*.*";
const char kPpdPattern[] = "*.PPD";
const char kDriverFileName[] = "PSCRIPT.DLL";
const char kConfigFileName[] = "PSCRPTUI.DLL";
const DWORD kDriverVersion = 9999;
const char kNickNameKeyword[] = "*NickName";
const char* const kOldDriverPrefixes[] = {"Kaldoran", "TAVIMOR", NULL};

int IsCopiedEntry(const WIN32_FIND_DATAA* entry)
{
    return (entry->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

int IsNameAlone(const char* name)
{
    if (name[0] == '\0' || strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
        return 0;
    for (const char* c = name; *c != '\0'; c++) {
        // A lead byte followed by a trail byte skips both, so a trail byte of 0x5C is never taken
        // for '\\'. A lead byte at the very end is tested on its own.
        if (IsDBCSLeadByte((BYTE)*c) && c[1] != '\0') {
            c++;
            continue;
        }
        if (*c == '\\' || *c == '/' || *c == ':')
            return 0;
    }
    return 1;
}

int IsNickNameLine(const char* line)
{
    // Only the keyword's own length is compared, so "*NickNameX" also passes.
    return CompareNoCaseN(line, kNickNameKeyword, strlen(kNickNameKeyword)) == 0;
}
