// Which names the Samba channel can carry to the server and the server can keep. Names are
// ANSI (Windows-1252) bytes on this side and travel as UTF-8, converted as Windows' A functions
// convert them (windows_name.h).
#ifndef FOLVANE_PLATFORM_POSIX_SPOOLER_SAMBA_SAMBA_NAMES_H
#define FOLVANE_PLATFORM_POSIX_SPOOLER_SAMBA_SAMBA_NAMES_H

#include <string>

// Whether text can be a driver's name on the server: rpcclient carries it as one field of a
// command unchanged (its command parser reads quotes and backslashes, the driver string splits
// at colons and takes a field "NULL" for no field at all, a line ends the command, and the five
// bytes Windows-1252 leaves undefined have no character to send), and the server can keep it:
// Samba keeps a driver under a registry key of its name, and a name of more than 255 bytes once
// converted to UTF-8 is "successfully installed" and then breaks the server's registry (every
// later listing comes back empty, every later add fails). A name that fails here is refused with
// 87 before anything is sent. A whole command must also fit rpcclient's line: SambaCommandFits.
bool SambaCarries(const std::string& text);

// Whether name can be a driver file's name on the server: SambaCarries, and none of * ? < > |,
// which the server refuses in a file name. A name that fails is refused with 87 before anything
// is sent.
bool SambaCarriesFileName(const std::string& name);

// Whether rpcclient runs command as one command: it reads at most 8,191 bytes of a line (the
// command as sent, in UTF-8), and the rest of a longer line runs as a command of its own. A
// command that does not fit is refused with 87 before anything is sent.
bool SambaCommandFits(const std::string& utf8Command);

#endif
