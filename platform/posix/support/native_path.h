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

// A name or path of this disk as an A function hands it out, in the ANSI code page, with best
// fit (support/windows_name.h): "Ā.PPD" as "A.PPD", "Ω.PPD" as "O.PPD", "日本.PPD" as
// "??.PPD", as Windows' A functions give them. Such a name, used, reaches the file of that
// spelling if there is one (A.PPD beside Ā.PPD), else none (2), or fails with 123 where it holds
// a character no name takes; so on Windows. A name that is not UTF-8 (written by a tool that
// wrote the code page's bytes) is handed out as those bytes; the file functions find it again
// under them (files/existing_names.h keys it so). Slashes stay as they are. With the code page
// off, the name as it is.
std::string AnsiName(const std::string& nativeName);

// Whether a path holds a character no Windows file name takes, which is not a separator: the
// wildcards '?' and '*', and '<', '>' and '"' (wildcards too to Windows' file system), '|', and
// the control characters 1-31. A file function given one fails with 123 (measured under Wine
// for CopyFileA, as source and as destination). The search writes a name it cannot hand out (one
// holding a backslash on this disk) with '?' in its place, so that using the name fails the same
// way instead of reaching another file. ':' is not among them: it is a drive's, and the program
// refuses it in a found name itself. NULL when the path holds none; else what it holds, for a
// cause: "'?' or '*'", or "'<', '>', '\"', '|' or a control character".
const char* InvalidNameCharacters(const char* windowsPath);

// The cause given where a folder the program would be handed (its own, the driver directory's
// root) cannot make the round trip through the code page, and so is refused with 123.
extern const char kUnnameableFolderCause[];

// Everything after the last slash of a native path.
std::string LastName(const std::string& nativePath);

// Everything up to and with the last slash of a native path: the folder that holds the name,
// "./" (the working folder) when the path has no slash.
std::string FolderOf(const std::string& nativePath);

#endif
