// The spooler of a Samba print server, on this machine or another, reached over the network
// through Samba's own clients as a Windows client reaches one: the driver files go to the
// server's [print$] share with smbclient, then rpcclient registers the driver. One rpcclient per
// process holds the connection and reads one command per line from a pipe; each smbclient
// command runs on its own. The driver directory the program copies into is this machine's own
// (machine.h's DriverDirectory); registering a driver sends the files it names, each once per
// process unless it changed.
//
// The server is found through the environment:
//   WINSHIM_SAMBA_HOST  its host name or address (default: this machine, 127.0.0.1)
//   WINSHIM_SAMBA_PORT  its SMB port (default: the one the configuration gives the clients)
//   WINSHIM_SAMBA_CONF  the clients' smb.conf (default: Samba's own), e.g. one that requires
//                       encryption; the same for both clients
//   WINSHIM_SAMBA_AUTH  an authentication file (username =, password =, domain =).
//                       Unset: Samba's clients read USER, PASSWD or PASSWD_FILE themselves;
//                       with none of those either, no password is sent.
// Credentials never go on a command line, where any user could read them.
#ifndef FOLVANE_PLATFORM_POSIX_SAMBA_SPOOLER_H
#define FOLVANE_PLATFORM_POSIX_SAMBA_SPOOLER_H

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/machine.h"
#include "platform/posix/spooler/samba/child_process.h"
#include "platform/posix/spooler/driver_record.h"

// Whether text can be a driver's name on the server: rpcclient carries it as one field of a
// command unchanged (its command parser reads quotes and backslashes, the driver string splits
// at colons and takes a field "NULL" for no field at all, a line ends the command, and a byte
// Windows-1252 leaves undefined cannot be converted), and the server can keep it: Samba keeps a
// driver under a registry key of its name, and a name of more than 255 bytes once converted to
// UTF-8 is "successfully installed" and then breaks the server's registry (every later listing
// comes back empty, every later add fails). A name that fails here is refused with 87 before
// anything is sent. A whole command must also fit rpcclient's line: SambaCommandFits.
bool SambaCarries(const std::string& text);

// Whether name can be a driver file's name on the server: SambaCarries, and none of * ? < > |,
// which the server refuses in a file name. A name that fails is refused with 87 before anything
// is sent.
bool SambaCarriesFileName(const std::string& name);

// Whether WINSHIM_SAMBA_HOST's value can name the server: letters, digits and . - _ : [ ] %
// (names, IPv4 and IPv6 addresses), and not a leading -, which the clients would read as an
// option. Refused with 87.
bool SambaHostUsable(const std::string& host);

// Whether rpcclient runs command as one command: it reads at most 8,191 bytes of a line, and
// the rest of a longer line runs as a command of its own. A command that does not fit is
// refused with 87 before anything is sent.
bool SambaCommandFits(const std::string& command);

// Each returns ERROR_SUCCESS or the Windows code for the failure: 1722 for a server that cannot
// be reached or gives no usable answer, 5 for credentials it refuses, else the server's WERR
// code by number; for sending a file: 5 a share the account may not write, 67 no [print$]
// share, 112 a full disk, 50 encryption one side requires and the other does not offer, 1722
// a connection lost. The native cause goes to the trace.

// This machine's driver directory of the environment (DriverDirectory).
DWORD SambaDriverDirectory(const Environment& environment, std::string& directory);
// The environment's drivers with their version and files, in the server's order.
DWORD SambaList(const Environment& environment, std::vector<DriverRecord>& drivers);
// Sends the driver's files from this machine's driver directory to the server's [print$]
// (<environment folder>/<last name>), those not sent yet, then registers the driver.
DWORD SambaAdd(const DriverRecord& driver);
// Removes a driver's registration in one environment; its files stay.
DWORD SambaDelete(const Environment& environment, const std::string& name);

// The channel to one rpcclient, which reads a command per line; declared here so that the tests
// can run it against other children (one that reads nothing, one that echoes). start runs the
// child (ERROR_SUCCESS, or the code with its cause traced); every exchange, writing included,
// gives up after answerMilliseconds with 1722.
class RpcChannel {
public:
    using Starter = std::function<DWORD(const char* operation, ChildProcess& child)>;
    RpcChannel(Starter start, long long answerMilliseconds);
    ~RpcChannel();
    RpcChannel(const RpcChannel&) = delete;
    RpcChannel& operator=(const RpcChannel&) = delete;

    // Sends one command and collects its answer, up to the line that marks its end.
    // ERROR_SUCCESS, or 1722 / 5 with the cause traced when the child cannot be started, ends,
    // or stops answering (the next exchange starts a new one).
    DWORD Exchange(const char* operation, const std::string& command, std::string& answer);

private:
    bool Drained(std::string& received, long long deadline);
    bool ReadUntil(const std::string& ending, std::string& received, long long deadline);

    Starter start_;
    long long answerMilliseconds_;
    ChildProcess child_;
    unsigned serial_ = 0;
    std::mutex lock_;
};

// What rpcclient's answers mean, read by their form: a command succeeded only when its answer
// holds the whole line rpcclient prints for that command's success, built from the name sent;
// a failure's code comes from the command's own failure line, else from rpcclient's trailing
// "result was STATUS". A driver's name and files take part in the answer as data and are never
// searched for a status. Each returns ERROR_SUCCESS or the code, with its cause traced.
DWORD ReadAddAnswer(const std::string& name, const std::string& answer);
DWORD ReadDeleteAnswer(const std::string& environment, const std::string& name,
                       const std::string& answer);
DWORD ReadListAnswer(const std::string& environment, const std::string& answer,
                     std::vector<DriverRecord>& drivers);

#endif
