// The driver files on the server's [print$], sent in this process through Samba's client
// library (libsmbclient): one connection per process, kept for every file of the run, with the
// settings' configuration, port and logon (the logon through the library's authentication
// callback, never on a command line or in a child's environment).
//
// A file goes under a temporary name of its own first, ~folvane-<16 random hex digits>.tmp,
// created exclusively (a name in use is refused, never shared), and is then renamed over its
// name, so that no client ever finds a part of it under that name. A failed write or rename
// removes the temporary file, unless the server is gone. The first time a process uses a
// folder it removes the temporary files there that the server dates more than an hour back
// (what a killed run left), and never a younger one, which may be another run's.
#ifndef FOLVANE_PLATFORM_POSIX_SPOOLER_SAMBA_SAMBA_FILES_H
#define FOLVANE_PLATFORM_POSIX_SPOOLER_SAMBA_SAMBA_FILES_H

#include <string>

#include "platform/platform.h"
#include "platform/posix/spooler/samba/samba_settings.h"

// Opens the connection to [print$] (the library loaded, with the configuration rpcclient reads
// and the run's logon) and shows that the account may write in folder and in
// folder/versionFolder (where the registration copies the files; a folder not there yet is left
// to the first registration), by creating a file of its own in each and removing it; and that
// the share has room for twice the files of the folder the program runs from (sent, then copied
// by the registration). ERROR_SUCCESS, or the code with its cause traced under operation: 126 for
// a library that cannot be loaded, 67 for no [print$], 5 for a share or folder the account may
// not write, 112 for a share without the room, 1722 for a server not reached.
DWORD OpenSambaShare(const char* operation, const SambaSettings& settings,
                     const std::string& folder, const std::string& versionFolder);

// Sends the local file path to [print$]/folder/name, unless this process has sent that very
// file there already, with a modification time past the registered copy's in
// folder/versionFolder/ (the server replaces that copy only with a newer file, in whole
// seconds). ERROR_SUCCESS or the code, its cause traced.
DWORD SendDriverFile(const SambaSettings& settings, const std::string& folder,
                     const std::string& versionFolder, const std::string& path,
                     const std::string& name);

// After a registration: ERROR_SUCCESS when [print$]/folder/versionFolder/name holds the bytes
// this process sent as name (found by the size and time it was given, else by reading it back
// and comparing with path); 32 when it holds another file (another run registered the same
// name at the same time), or the code of a failure, its cause traced.
DWORD CheckRegisteredFile(const SambaSettings& settings, const std::string& folder,
                          const std::string& versionFolder, const std::string& path,
                          const std::string& name);

// Puts the server's registered copy folder/versionFolder/name back in the upload folder as
// folder/name, dated as the registered copy, for a registration of an earlier driver again:
// Samba takes a driver's files only from the upload folder (a file only in x64/3/ is refused
// with WERR_APP_INIT_FAILURE) and keeps its registered copy over one no newer (measured on
// 4.17), so the registration keeps the registered bytes. Through a temporary file renamed over
// the name, as every upload. ERROR_SUCCESS or the code, its cause traced.
DWORD PutRegisteredCopyBack(const SambaSettings& settings, const std::string& folder,
                            const std::string& versionFolder, const std::string& name);

// The Windows code for an errno the library set; a server lost or not reached is 1722, an errno
// with no code of its own 317 (as Windows names an NT status it cannot map).
DWORD SmbErrorCode(int error);

// Whether name is one of the temporary names this channel gives its uploads.
bool IsTemporaryName(const std::string& name);

#endif
