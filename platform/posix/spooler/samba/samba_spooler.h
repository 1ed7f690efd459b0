// The spooler of a Samba print server, on this machine or another, reached over the network as
// a Windows client reaches one: the driver files go to the server's [print$] share through
// Samba's client library in this process (samba_files.h), then rpcclient registers the driver.
// One rpcclient per process holds the registration connection and reads one command per line
// from a pipe. The driver directory the program copies into is this machine's own (machine.h's
// DriverDirectory); registering a driver sends the files it names, each once per process unless
// it changed. Where the server is and how to log on: samba_settings.h.
#ifndef FOLVANE_PLATFORM_POSIX_SPOOLER_SAMBA_SAMBA_SPOOLER_H
#define FOLVANE_PLATFORM_POSIX_SPOOLER_SAMBA_SAMBA_SPOOLER_H

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/spooler/driver_record.h"
#include "platform/posix/spooler/samba/child_process.h"
#include "platform/posix/spooler/samba/samba_answers.h"
#include "platform/posix/spooler/samba/samba_names.h"
#include "platform/posix/spooler/samba/samba_settings.h"
#include "platform/posix/support/machine.h"

// Each returns ERROR_SUCCESS or the Windows code for the failure: 87 for settings or names that
// cannot be sent, 1722 for a server that cannot be reached or is lost, 5 for credentials it
// refuses, else the server's code; for sending a file: 5 a share the account may not write, 67
// no [print$] share, 112 a full disk, 50 encryption one side requires and the other does not
// offer. The native cause goes to the trace.

// The environment's drivers with their version and files, in the server's order.
DWORD SambaList(const Environment& environment, std::vector<DriverRecord>& drivers);
// Sends the driver's files from this machine's driver directory to the server's [print$]
// (<environment folder>/<last name>), those not sent yet, then registers the driver and checks
// that the server's registered copies are the bytes sent.
DWORD SambaAdd(const DriverRecord& driver);
// Removes a driver's registration in one environment; its files stay.
DWORD SambaDelete(const Environment& environment, const std::string& name);

// The channel to one rpcclient, which reads a command per line; declared here so that the tests
// can run it against other children (one that reads nothing, one that echoes). start runs the
// child (ERROR_SUCCESS, or the code with its cause traced); every exchange, writing included,
// gives up after answerMilliseconds with 1722. place names the server in the trace.
class RpcChannel {
public:
    using Starter = std::function<DWORD(const char* operation, ChildProcess& child)>;
    RpcChannel(Starter start, long long answerMilliseconds, std::string place = "rpcclient");
    ~RpcChannel();
    RpcChannel(const RpcChannel&) = delete;
    RpcChannel& operator=(const RpcChannel&) = delete;

    // Sends one command and collects its answer, up to the line that marks its end.
    // ERROR_SUCCESS, or the code with the cause traced when the child cannot be started, ends,
    // or stops answering (the next exchange starts a new one). A session the server dropped
    // (SessionDropped) is opened again once, in a new child, and the command sent again.
    DWORD Exchange(const char* operation, const std::string& command, std::string& answer);

private:
    DWORD ExchangeOnce(const char* operation, const std::string& command, std::string& answer);
    bool Drained(std::string& received, long long deadline);
    bool ReadUntil(const std::string& ending, std::string& received, long long deadline);

    Starter start_;
    long long answerMilliseconds_;
    std::string place_;
    ChildProcess child_;
    unsigned serial_ = 0;
    std::mutex lock_;
};

#endif
