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
// which finds every name spelled as it is on the disk; only a miss needs the folder's names. A
// setup copying thousands of new PPDs into one folder misses on every one, so the names a folder
// read gave are kept, and kept true without reading the folder again:
//
// - On a local file system the kernel tells every change to a kept folder, whoever makes it
//   (inotify: each name made, removed or renamed in it, this process's copies among them), and a
//   look-up applies what it was told since the last one before it trusts the names kept. A
//   change another process finished before the look-up began is never missed, however close to
//   one of ours it came; the folder's times are not asked at all. Told that the kernel dropped
//   some of what it had to tell (its queue overflowed), the folder is read again.
// - Where the kernel cannot tell (a network file system, whose other clients change it unseen,
//   or no watch to be had) only the folder's times are left, and they cannot tell two changes
//   in one tick of the file system's clock apart: a folder read in the same tick as its last
//   change may have changed again since, unseen. So, as Git treats a racily clean index, names
//   read less than a tick after the folder's last change are not trusted: such a folder is read
//   again at the next miss, until a read comes a whole tick after the change. The tick allowed
//   for is two seconds (FAT's), the coarsest a Linux file system keeps. The change time is
//   read beside the last-write time: utime can put the second back, nothing but the clock sets
//   the first.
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

// The key under which Windows compares a name of this disk (UTF-8; a name that is not is read
// as the ANSI code page's bytes).
std::u16string DiskNameKey(const std::string& name);

// For tests: the clock the names kept are judged by. Real; frozen, as on a file system of
// two-second times within one tick: every folder's times read as the tick's start, and every
// read comes a second into it (every change in one tick); or late, every read coming long after
// the folder's last change (the clock read an hour ahead).
enum class FolderClockForTests { kReal, kFrozen, kLate };

// For tests: the names kept are forgotten, and from now on folders are watched only when watch
// is true (else their times alone are asked), judged by clock.
void SetNameKeepingForTests(bool watch, FolderClockForTests clock);

// For tests: how many times a folder's names were read since SetNameKeepingForTests.
unsigned FolderReadsForTests();

#endif
