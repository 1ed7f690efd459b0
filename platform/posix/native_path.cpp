/*
 * Turns backslashes into slashes, takes a path's last name, and spots ? or * wildcards.
 */
#include "platform/posix/native_path.h"

#include <string.h>

std::string NativePath(const char* windowsPath)
{
    std::string path(windowsPath);
    for (char& c : path)
        if (c == '\\')
            c = '/';
    return path;
}

std::string LastName(const std::string& nativePath)
{
    std::string::size_type slash = nativePath.find_last_of('/');
    // Without a slash the whole path is the name; "a/b.PPD" gives "b.PPD".
    return slash == std::string::npos ? nativePath : nativePath.substr(slash + 1);
}

bool HoldsWildcard(const char* windowsPath)
{
    return strpbrk(windowsPath, "?*") != NULL;
}
