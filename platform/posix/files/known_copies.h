// The files this process has itself copied, with the mode it gave them. A setup copies a file
// and at once sets its attributes and registers it; asking the kernel again about a file it
// has just written costs a system call each time, several per PPD over thousands of PPDs.
//
// What is remembered is what this process did; another process may change the file a moment
// later, as it may a moment after any check. Nothing here is used where that would lose data:
// only to skip a look that would have found what the copy left.
#ifndef FOLVANE_PLATFORM_POSIX_FILES_KNOWN_COPIES_H
#define FOLVANE_PLATFORM_POSIX_FILES_KNOWN_COPIES_H

#include <sys/types.h>

#include <string>

// The copy at nativePath was completed with the permission bits mode.
void RememberCopy(const std::string& nativePath, mode_t mode);

// True, with the mode it has now, when nativePath is a copy this process made and has not
// changed since through another call.
bool RecallCopy(const std::string& nativePath, mode_t& mode);

// nativePath is no longer known: a copy over it failed, or its attributes are being changed
// by a call that did not know them.
void ForgetCopy(const std::string& nativePath);

#endif
