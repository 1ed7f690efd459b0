// What rpcclient's answers mean, read by their form. rpcclient runs with UTF-8 names; an answer
// reaches these readers converted to the ANSI code page as Windows' A functions convert it (a
// character Windows-1252 cannot spell is one '?'), so the names in it are the program's own.
//
// A command succeeded only when its answer holds, as a whole line, the line rpcclient prints for
// that command's success, built from the name sent; a failure's code comes from the command's
// own failure line, else from rpcclient's "result was STATUS" or connection line. A driver's name
// and files take part in an answer as data and are never searched for a status. Each returns
// ERROR_SUCCESS or the code, with its cause traced at place (the server).
#ifndef FOLVANE_PLATFORM_POSIX_SPOOLER_SAMBA_SAMBA_ANSWERS_H
#define FOLVANE_PLATFORM_POSIX_SPOOLER_SAMBA_SAMBA_ANSWERS_H

#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/spooler/driver_record.h"

DWORD ReadAddAnswer(const std::string& name, const std::string& answer,
                    const std::string& place = "server");
DWORD ReadDeleteAnswer(const std::string& environment, const std::string& name,
                       const std::string& answer, const std::string& place = "server");
// A listing counts only when every line of it has one of the listing's forms and every driver
// block is whole, a value that holds line breaks (rpcclient prints a name as it is) read as one
// up to the line that ends it: a ']' before the next field's head. (rpcclient's text rather
// than Samba's Python bindings, which give the listing as data: those would be a third client,
// logged on once more, and a Python runtime to depend on; the README says where the text's
// reading ends.) a status line, an error line or any line of another form makes it a failure
// with that line in the trace, never a shorter list. rpcclient prints nothing at all for an
// environment with no drivers: the channel's end marker, which follows every answer, shows
// that the command ran to its end.
// level: 2 (enumdrivers 2), or 3 (enumdrivers 3: the help file, the dependent files, one line
// each, the monitor and the data type besides).
DWORD ReadListAnswer(const std::string& environment, const std::string& answer,
                     std::vector<DriverRecord>& drivers, const std::string& place = "server",
                     int level = 2);

// For a deletion of driver: ERROR_SUCCESS when no printer of enumprinters' level-2 answer names it,
// else 3001 with the first such printer's share name in the cause, or the answer's status. Only
// whole lines count ("\tdrivername:[NAME]", the name compared as the server compares it, letter
// case aside); a comment or location a client set to look like one can only keep a driver.
DWORD ReadPrintersAnswer(const std::string& driver, const std::string& answer,
                         const std::string& place = "server");

// The code for a failed exchange whose answer (possibly empty) is all rpcclient said: the status
// of its own report line, else 1722 (it ended or stopped answering: the server is lost).
DWORD ReadFailedExchange(const char* operation, const std::string& answer,
                         const std::string& place);

// Whether answer is all rpcclient says when the server dropped its session before the command:
// the one line "do_cmd: Could not initialise PIPE. Error was STATUS", STATUS a lost connection
// (NT_STATUS_CONNECTION_DISCONNECTED, measured on 4.17 with the connection closed while
// rpcclient waited for its next command). The command did not reach the server.
bool SessionDropped(const std::string& answer);

// The Windows code behind a status rpcclient prints, WERR_ and NT_STATUS_ alike; a status the
// table does not name is 317, as Windows maps an NT status it has no code for.
DWORD StatusCode(const std::string& status);

#endif
