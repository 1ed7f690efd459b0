// The spooler of a Samba print server on this machine, reached through Samba's own client,
// rpcclient. One rpcclient per process holds the connection and reads one command per line from
// a pipe; the driver directory is the [print$] share's folder, read from the server's
// configuration with testparm.
//
// The server is found through the environment:
//   WINSHIM_SAMBA_CONF  the server's smb.conf (default: Samba's own default)
//   WINSHIM_SAMBA_PORT  its SMB port (default: the one the configuration gives the clients)
//   WINSHIM_SAMBA_AUTH  an rpcclient authentication file (username =, password =, domain =).
//                       Unset: Samba's clients read USER, PASSWD or PASSWD_FILE themselves;
//                       with none of those either, no password is sent.
// Credentials never go on a command line, where any user could read them.
#ifndef FOLVANE_PLATFORM_POSIX_SAMBA_SPOOLER_H
#define FOLVANE_PLATFORM_POSIX_SAMBA_SPOOLER_H

#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/machine.h"
#include "platform/posix/spooler_store.h"

// Whether rpcclient carries text as one field of a command unchanged: its command parser reads
// quotes and backslashes, the driver string splits at colons and takes a field "NULL" for no
// field at all, a line ends the command, and a byte Windows-1252 leaves undefined cannot be
// converted. A text that fails here is refused with 87 before anything is sent.
bool SambaCarries(const std::string& text);

// Each returns ERROR_SUCCESS or the Windows code for the failure: 1722 for a server that cannot
// be reached or gives no usable answer, 5 for credentials it refuses, else the server's WERR
// code by number. The native cause goes to the trace.

// <[print$] path>/<environment folder>/.
DWORD SambaDriverDirectory(const Environment& environment, std::string& directory);
// The environment's drivers with their version and files, in the server's order.
DWORD SambaList(const Environment& environment, std::vector<DriverRecord>& drivers);
// Registers a driver whose files are in the driver directory; paths are taken by last name.
DWORD SambaAdd(const DriverRecord& driver);
// Removes a driver's registration in one environment; its files stay.
DWORD SambaDelete(const Environment& environment, const std::string& name);

#endif
