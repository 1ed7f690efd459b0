// Where the Samba print server is and how to log on to it, read from the environment once per
// process and checked before any client starts:
//   WINSHIM_SAMBA_HOST  the server: a host name, an IPv4 address or a bracketed IPv6 address,
//                       optionally followed by :PORT (default: this machine, 127.0.0.1)
//   WINSHIM_SAMBA_PORT  its SMB port, 1-65535 in decimal (default: the clients' configuration's);
//                       when the host names a port too, both must be the same
//   WINSHIM_SAMBA_CONF  the clients' smb.conf (default: Samba's own), e.g. one that requires
//                       encryption
//   WINSHIM_SAMBA_AUTH  an authentication file (username =, password =, domain =), a regular
//                       file only its owner may read; read once, with the environment, into
//                       the one logon both clients use (samba_logon.h).
// A value outside those forms (a binding string such as ncacn_ip_tcp:HOST among them) is
// refused with 87 and its cause traced: nothing reaches a client that would read it otherwise.
#ifndef FOLVANE_PLATFORM_POSIX_SPOOLER_SAMBA_SAMBA_SETTINGS_H
#define FOLVANE_PLATFORM_POSIX_SPOOLER_SAMBA_SAMBA_SETTINGS_H

#include <string>

#include "platform/platform.h"

struct SambaSettings {
    std::string host;  // as the clients take it: a name, an IPv4 address, or an IPv6 address
                       // without brackets
    bool ipv6 = false;
    unsigned port = 0; // 0: the configuration's
    std::string conf;  // "" Samba's own
    std::string auth;  // the authentication file; "" none
    // The server as the trace names it: WINSHIM_SAMBA_HOST as given.
    std::string place;
};

// Splits WINSHIM_SAMBA_HOST's value into host and port (0 when none is given). False for a value
// of any other form.
bool ParseSambaAddress(const std::string& value, std::string& host, bool& ipv6, unsigned& port);

// A port as WINSHIM_SAMBA_PORT gives one: 1-65535 in decimal digits alone.
bool ParseSambaPort(const std::string& value, unsigned& port);

// The settings from the environment (read the first time, kept for the process), or NULL with
// 87 in error and the cause traced under operation.
const SambaSettings* CurrentSambaSettings(const char* operation, DWORD& error);

// Reads and checks the settings from the environment; ERROR_SUCCESS or 87, with cause set.
// place is set either way.
DWORD ReadSambaSettings(SambaSettings& settings, std::string& cause);

#endif
