// Windows paths on Linux: the program builds its paths with backslashes (its own folder comes
// from GetModuleFileNameA) and forward slashes (the driver directory), and the file functions
// must take both.
#ifndef FOLVANE_PLATFORM_POSIX_SUPPORT_NATIVE_PATH_H
#define FOLVANE_PLATFORM_POSIX_SUPPORT_NATIVE_PATH_H

#include <string>

// The path with every backslash turned into a slash. A file name that holds a backslash cannot
// be reached through the stand-in: on Windows no name can hold one either.
std::string NativePath(const char* windowsPath);

// True when a path holds '?' or '*'. Windows takes neither as part of a file name, so a file
// function given one fails with 123; the search writes a name it cannot hand out (one holding a
// backslash) with '?' in its place, so that using the name fails the same way instead of
// reaching another file.
bool HoldsWildcard(const char* windowsPath);

// Everything after the last slash of a native path.
std::string LastName(const std::string& nativePath);

// Everything up to and with the last slash of a native path: the folder that holds the name,
// "./" (the working folder) when the path has no slash.
std::string FolderOf(const std::string& nativePath);

#endif
