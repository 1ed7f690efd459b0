// Names found as NTFS finds them: a file asked for in any letter case opens the entry of its
// folder that Windows takes for the same name (support/windows_name.h), and a file written under
// such a name writes that entry and keeps its name. A driver folder whose PSCRIPT.DLL came as
// pscript.dll updates the driver directory's PSCRIPT.DLL, as on Windows, instead of leaving the
// old bytes under the registered name and the new ones beside them.
//
// Only the last name of a path is looked up this way: the folders the program names come from
// the stand-in itself (its module path, the driver directory) and are spelled as they are.
//
// Kept fast the way Wine's file layer keeps it: the name as asked is tried first, one lstat,
// which finds every name spelled as it is on the disk; only a miss reads the folder. The names a
// folder read gave are kept by key for as long as the folder's change time stays the one read,
// and a name this process adds is added to them, so that a setup copying thousands of new PPDs
// into one folder reads it once, not once per PPD.
#ifndef FOLVANE_PLATFORM_POSIX_FILES_EXISTING_NAMES_H
#define FOLVANE_PLATFORM_POSIX_FILES_EXISTING_NAMES_H

#include <string>

// The path Windows would open for nativePath, in path: nativePath itself when an entry of
// exactly that name is there or its folder cannot be read, else its folder's entry that Windows
// takes for the same name, else nativePath (a new entry is made under the name asked for). True
// when an entry is there.
bool FindExistingPath(const std::string& nativePath, std::string& path);

// FindExistingPath's path alone.
std::string ExistingPath(const std::string& nativePath);

// This process made the entry nativePath, new in its folder, right after FindExistingPath found
// none of its name (so that the folder's names kept were as of then).
void NoteNameMade(const std::string& nativePath);

// The key under which Windows compares a name of this disk (UTF-8; a name that is not is read
// as the ANSI code page's bytes).
std::u16string DiskNameKey(const std::string& name);

#endif
