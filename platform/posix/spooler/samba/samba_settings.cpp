/*
 * Reads the server's location and the clients' files from the environment. WINSHIM_SAMBA_HOST is
 * checked by ParseSambaAddress as a bracketed IPv6 address, a dotted IPv4 address or a DNS-style
 * name, each with an optional :PORT. That port must then agree with WINSHIM_SAMBA_PORT.
 * CurrentSambaSettings runs ReadSambaSettings once per process under std::call_once, and every
 * later call gets the same static result or the same error.
 */
#include "platform/posix/spooler/samba/samba_settings.h"

#include <arpa/inet.h>
#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

#include "platform/posix/support/trace.h"

namespace {

std::string Variable(const char* name)
{
    const char* value = getenv(name);
    // An unset variable and an empty one both give "", so an empty value counts as unset.
    return value != NULL ? value : "";
}

bool AllDigitsOrDots(const std::string& text)
{
    // An empty text passes, so an empty host such as ":445" goes to inet_pton and is refused
    // there.
    return text.find_first_not_of("0123456789.") == std::string::npos;
}

// A host name as DNS spells one: labels of letters, digits, '-' and '_' (which local names
// use), none empty and none starting or ending with '-', so that none reads as an option.
bool IsHostName(const std::string& name)
{
    // 253 bytes is the DNS limit for a whole name, and 63 for each label.
    if (name.empty() || name.size() > 253)
        return false;
    size_t start = 0;
    // The test is <= so the label after the last dot is checked too. For "a.b." start reaches 4,
    // equal to the size, and the empty label there is refused.
    while (start <= name.size()) {
        size_t end = name.find('.', start);
        if (end == std::string::npos)
            end = name.size();
        if (end == start || end - start > 63 || name[start] == '-' || name[end - 1] == '-')
            return false;
        for (size_t i = start; i < end; i++)
            if (!isalnum((unsigned char)name[i]) && name[i] != '-' && name[i] != '_')
                return false;
        start = end + 1;
    }
    return true;
}

} // namespace

bool ParseSambaPort(const std::string& value, unsigned& port)
{
    // At most five digits, so strtoul cannot overflow. Leading zeros pass ("00445" gives 445),
    // while "0" and "65536" are refused.
    if (value.empty() || value.size() > 5 ||
        value.find_first_not_of("0123456789") != std::string::npos)
        return false;
    unsigned long number = strtoul(value.c_str(), NULL, 10);
    if (number < 1 || number > 65535)
        return false;
    port = (unsigned)number;
    return true;
}

bool ParseSambaAddress(const std::string& value, std::string& host, bool& ipv6, unsigned& port)
{
    port = 0;
    ipv6 = false;
    std::string rest;
    // "[::1]:445" gives host "::1" and rest ":445", while "[::1]x" fails because its rest does not
    // begin with ':'.
    if (!value.empty() && value[0] == '[') {
        size_t close = value.find(']');
        if (close == std::string::npos)
            return false;
        host = value.substr(1, close - 1);
        struct in6_addr address;
        if (inet_pton(AF_INET6, host.c_str(), &address) != 1)
            return false;
        ipv6 = true;
        rest = value.substr(close + 1);
    } else {
        // The host ends at the first colon, so an unbracketed IPv6 address fails. "fe80::1" leaves
        // the port text ":1", which is not digits.
        size_t colon = value.find(':');
        host = value.substr(0, colon);
        rest = colon == std::string::npos ? "" : value.substr(colon);
        struct in_addr address;
        // Digits and dots alone are an IPv4 address or nothing: "127.1" and "1.2.3.4.5" are not
        // names to look up.
        if (AllDigitsOrDots(host) ? inet_pton(AF_INET, host.c_str(), &address) != 1
                                  : !IsHostName(host))
            return false;
    }
    if (rest.empty())
        return true;
    // A trailing colon with no port ("srv:") is refused, because the empty port text fails.
    return rest[0] == ':' && ParseSambaPort(rest.substr(1), port);
}

DWORD ReadSambaSettings(SambaSettings& settings, std::string& cause)
{
    std::string host = Variable("WINSHIM_SAMBA_HOST");
    if (host.empty())
        host = "127.0.0.1";
    settings.place = host; // named as given, even when refused below
    if (!ParseSambaAddress(host, settings.host, settings.ipv6, settings.port)) {
        // The forms taken: a name, an IPv4 address or a bracketed IPv6 address, and :PORT.
        cause = "WINSHIM_SAMBA_HOST is not a host name or address";
        return ERROR_INVALID_PARAMETER;
    }
    std::string port = Variable("WINSHIM_SAMBA_PORT");
    unsigned given = 0;
    if (!port.empty() && !ParseSambaPort(port, given)) {
        cause = "WINSHIM_SAMBA_PORT is not a port from 1 to 65535";
        return ERROR_INVALID_PARAMETER;
    }
    // For example, HOST "srv:445" with PORT "139" is refused, while PORT "445" is accepted.
    if (given != 0 && settings.port != 0 && given != settings.port) {
        cause = "WINSHIM_SAMBA_PORT and the port in WINSHIM_SAMBA_HOST differ";
        return ERROR_INVALID_PARAMETER;
    }
    if (given != 0)
        settings.port = given;
    // Neither path is checked here; the authentication file is checked when OpenAuthFile opens it.
    settings.conf = Variable("WINSHIM_SAMBA_CONF");
    settings.auth = Variable("WINSHIM_SAMBA_AUTH");
    return ERROR_SUCCESS;
}

const SambaSettings* CurrentSambaSettings(const char* operation, DWORD& error)
{
    static std::once_flag once;
    static SambaSettings settings;
    static DWORD read = ERROR_SUCCESS;
    static std::string cause;
    // The environment is read only on the first call, so later changes to it are not seen.
    std::call_once(once, [] { read = ReadSambaSettings(settings, cause); });
    error = read;
    if (error == ERROR_SUCCESS)
        return &settings;
    // The cause names the variable at fault.
    TraceCause(operation, "environment", cause, error);
    return NULL;
}
