// Windows paths on Linux: the program builds its paths with backslashes (its own folder comes
// from GetModuleFileNameA) and forward slashes (the driver directory), and the file functions
// must take both.
#ifndef FOLVANE_PLATFORM_POSIX_SUPPORT_NATIVE_PATH_H
#define FOLVANE_PLATFORM_POSIX_SUPPORT_NATIVE_PATH_H

#include <string>

// Whether the A functions speak the program's ANSI code page, as Windows' do: on for
// folvane-setup (its start-up turns it on). Off, they take and hand out this disk's names as they
// are, which is what the tools over the stand-in (spoolctl, folvane-check) want: on Windows they
// would call the W functions for the same reason, to see a name whole.
void SetNamesInCodePage(bool on);

// A path as the program gives it to an A function, in its ANSI code page (1252) with
// backslashes or slashes, as the path of this disk: UTF-8 with slashes (with the code page off,
// only the backslashes are turned). A file name that holds a
// backslash cannot be reached through the stand-in: on Windows no name can hold one either.
std::string NativePath(const char* windowsPath);

// A name or path of this disk as an A function hands it out, in the ANSI code page: a character
// the code page cannot spell becomes '?', as Windows' A functions show it (and a name holding
// one then fails with 123 when used, there as here). A name that is not UTF-8 (written by a
// tool that wrote the code page's bytes) is handed out as those bytes; the file functions find
// it again under them (files/existing_names.h keys it so). Slashes stay as they are. With the
// code page off, the name as it is.
std::string AnsiName(const std::string& nativeName);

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
