// The logon to the Samba server, read once per process and handed to both clients (rpcclient
// through a pipe and a file in memory, the client library through its callback), so that the
// two can never log on differently. It is read as Samba's own clients read theirs, in this order, a later source
// winning over an earlier one:
//   LOGNAME, then USER (user, or user%password)  the user, and a password
//   PASSWD, then PASSWD_FD (a descriptor number:   the password: the later wins
//   the password up to a line feed), then
//   PASSWD_FILE (its first line)
//   WINSHIM_SAMBA_AUTH's lines                     username = (user, or user%password),
//                                                  password =, domain =: keys in any letter case
//                                                  and with blanks anywhere, CR LF or LF line
//                                                  ends, blanks after the '=' skipped and a
//                                                  password's trailing blanks kept
// A password that begins with a blank can only come from USER, PASSWD, PASSWD_FD or
// PASSWD_FILE: the "key = value" form skips the blanks after the '='.
// The password lives in one fixed buffer; the process is not dumpable from the moment it is read,
// and WipeSambaLogon clears it when the session ends. No copy goes into a file, an argument or a
// child's environment.
#ifndef FOLVANE_PLATFORM_POSIX_SPOOLER_SAMBA_SAMBA_LOGON_H
#define FOLVANE_PLATFORM_POSIX_SPOOLER_SAMBA_SAMBA_LOGON_H

#include <string>

#include "platform/platform.h"
#include "platform/posix/spooler/samba/samba_settings.h"

struct SambaLogon {
    std::string user;   // "" none found: the clients' own default
    std::string domain; // "" the configuration's workgroup
    // Samba's clients take no longer password from a file line.
    char password[256] = {};
    bool hasPassword = false; // 0: none given, and none is sent (never a prompt)
};

// Opens the settings' authentication file and checks what was opened (a regular file that
// neither group nor others may access), so that what is read is what was checked: the
// descriptor (close-on-exec), or -1 with 5 in error and the cause traced under operation.
// Without a file: -1 and ERROR_SUCCESS.
int OpenAuthFile(const char* operation, const SambaSettings& settings, DWORD& error);

// Reads the logon into logon (see above), making the process not dumpable first.
// ERROR_SUCCESS, or 5 with its cause traced under operation (an authentication or password file
// that cannot be read, a password longer than the buffer).
DWORD ReadSambaLogon(const char* operation, const SambaSettings& settings, SambaLogon& logon);

// The logon's user and domain as an authentication file's lines, written to fd (a pipe to
// rpcclient); 0 or errno. The text passes through a buffer that is wiped before this returns.
int WriteSambaLogon(const SambaLogon& logon, int fd);

// The password alone and a line feed, written to fd (a file in memory rpcclient reads as
// PASSWD_FILE, whose first line is the password whole: blanks at its start too); 0 or errno.
int WriteSambaPassword(const SambaLogon& logon, int fd);

// The process's one logon, which both clients are handed.
SambaLogon& RunLogon();

// Clears the password.
void WipeSambaLogon(SambaLogon& logon);

#endif
