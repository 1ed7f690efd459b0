#include "platform/posix/spooler/samba/samba_answers.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include "platform/posix/support/errors.h"
#include "platform/posix/support/trace.h"
#include "setup/no_case.h"

namespace {

// Every line rpcclient prints that the channel reads, by its fixed parts; NAME, ENV, N, STATUS
// and VALUE are the variable parts.
//   Printer Driver NAME successfully installed.                       adddriver's success
//   Driver NAME and files removed for arch [ENV] (version: N).        deldriverex's success
//   Failed to remove driver NAME for arch [ENV] (version: N): STATUS  deldriverex's failure
//   [ENV]                                                             a listing's environment
//   Printer Driver Info 2:                                            a listing's driver
//   \tLABEL: [VALUE]                                                  one of its fields
//   result was STATUS                                                 any command's failure
//   Cannot connect to server.  Error was STATUS                       a connection refused
//   Could not initialise spoolss. Error was STATUS                    a pipe refused
const char kAddedHead[] = "Printer Driver ";
const char kAddedTail[] = " successfully installed.";
const char kRemovedHead[] = "Driver ";
const char kRemovedMiddle[] = " and files removed for arch [";
const char kFailedHead[] = "Failed to remove driver ";
const char kFailedMiddle[] = " for arch [";
const char kVersionHead[] = "] (version: ";
const char kRemovedTail[] = ").";
const char kFailedTail[] = "): ";
const char kDriverBlock[] = "Printer Driver Info 2:";
const char kDriverBlock3[] = "Printer Driver Info 3:";
const char kResult[] = "result was ";
const char kErrorWas[] = " Error was ";
const char* const kErrorWasHeads[] = {"Cannot connect to server", "Could not initialise "};
// The fields of a driver block, in rpcclient's order: level 2's, then level 3's, whose
// dependent files take a line each, none to many (kDependents).
const char* const kFields[] = {"Version",    "Driver Name",    "Architecture", "Driver Path",
                               "Datafile",   "Configfile",     "Helpfile",     "Dependentfiles",
                               "Monitorname", "Defaultdatatype"};
const size_t kLevel2Fields = 6;
const size_t kDependents = 7;

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::string LastLine(const std::string& text)
{
    std::vector<std::string> lines = Lines(text);
    for (size_t i = lines.size(); i > 0; i--)
        if (!lines[i - 1].empty())
            return lines[i - 1];
    return "";
}

bool StartsWith(const std::string& text, const std::string& head)
{
    return text.compare(0, head.size(), head) == 0;
}

// A status as rpcclient prints one: a single word of capitals, digits and underscores.
bool IsStatusWord(const std::string& text)
{
    if (text.empty())
        return false;
    for (char c : text)
        if (!isupper((unsigned char)c) && !isdigit((unsigned char)c) && c != '_')
            return false;
    return true;
}

// The status of one of rpcclient's own report lines, which never hold a name.
bool ReportedStatus(const std::string& line, std::string& status)
{
    if (StartsWith(line, kResult)) {
        status = line.substr(sizeof kResult - 1);
        return IsStatusWord(status);
    }
    for (const char* head : kErrorWasHeads) {
        size_t at = line.rfind(kErrorWas);
        if (StartsWith(line, head) && at != std::string::npos) {
            status = line.substr(at + sizeof kErrorWas - 1);
            return IsStatusWord(status);
        }
    }
    return false;
}

std::string ReportedStatus(const std::string& answer)
{
    std::string status;
    for (const std::string& line : Lines(answer))
        if (ReportedStatus(line, status))
            return status;
    return "";
}

// Whether rpcclient said it never got as far as a session with the server.
bool NotConnected(const std::string& answer)
{
    for (const std::string& line : Lines(answer))
        if (StartsWith(line, kErrorWasHeads[0]))
            return true;
    return false;
}

DWORD Failure(const char* operation, const std::string& place, const std::string& status,
              const std::string& answer)
{
    DWORD code = status.empty() ? RPC_S_SERVER_UNAVAILABLE : StatusCode(status);
    // Whatever else stopped rpcclient on its way to the server (a name that does not resolve is
    // NT_STATUS_NOT_FOUND, or NT_STATUS_UNSUCCESSFUL through DNS) is a server not reached, as
    // Windows reports it, never a status it cannot name.
    if (code == ERROR_MR_MID_NOT_FOUND && NotConnected(answer))
        code = RPC_S_SERVER_UNAVAILABLE;
    std::string cause = status.empty() ? LastLine(answer) : status;
    TraceCause(operation, place, cause.empty() ? "no answer" : cause, code);
    return code;
}

// Whether text, from at, is "N" and then tail, N a version in decimal; end is past the tail.
bool VersionThen(const std::string& text, size_t at, const char* tail, size_t& end)
{
    size_t digits = at;
    while (digits < text.size() && isdigit((unsigned char)text[digits]))
        digits++;
    if (digits == at || text.compare(digits, strlen(tail), tail) != 0)
        return false;
    end = digits + strlen(tail);
    return true;
}

// Whether line is deldriverex's line for name in environment, head + NAME + middle + ENV +
// "] (version: N" + tail; rest is what follows the tail.
bool RemovalLine(const std::string& line, const char* head, const std::string& name,
                 const char* middle, const std::string& environment, const char* tail,
                 std::string& rest)
{
    std::string fixed = head + name + middle + environment + kVersionHead;
    size_t end;
    if (!StartsWith(line, fixed) || !VersionThen(line, fixed.size(), tail, end))
        return false;
    rest = line.substr(end);
    return true;
}

} // namespace

DWORD StatusCode(const std::string& status)
{
    static const struct {
        const char* status;
        DWORD code;
    } kCodes[] = {
        {"WERR_FILE_NOT_FOUND", ERROR_FILE_NOT_FOUND},
        {"WERR_BADFILE", ERROR_FILE_NOT_FOUND},
        // A driver file the server cannot open: what Windows reports for a missing one.
        {"WERR_APP_INIT_FAILURE", ERROR_FILE_NOT_FOUND},
        {"WERR_PATH_NOT_FOUND", ERROR_PATH_NOT_FOUND},
        {"WERR_ACCESS_DENIED", ERROR_ACCESS_DENIED},
        {"WERR_NOT_ENOUGH_MEMORY", ERROR_NOT_ENOUGH_MEMORY},
        {"WERR_NOMEM", ERROR_NOT_ENOUGH_MEMORY},
        {"WERR_WRITE_PROTECT", ERROR_WRITE_PROTECT},
        {"WERR_SHARING_VIOLATION", ERROR_SHARING_VIOLATION},
        {"WERR_FILE_EXISTS", ERROR_FILE_EXISTS},
        {"WERR_INVALID_PARAMETER", ERROR_INVALID_PARAMETER},
        {"WERR_INVALID_PARAM", ERROR_INVALID_PARAMETER},
        {"WERR_DISK_FULL", ERROR_DISK_FULL},
        {"WERR_INSUFFICIENT_BUFFER", ERROR_INSUFFICIENT_BUFFER},
        {"WERR_INVALID_NAME", ERROR_INVALID_NAME},
        {"WERR_INVALID_LEVEL", ERROR_INVALID_LEVEL},
        {"WERR_UNKNOWN_LEVEL", ERROR_INVALID_LEVEL},
        {"WERR_IO_DEVICE", ERROR_IO_DEVICE},
        {"WERR_NOT_SUPPORTED", ERROR_NOT_SUPPORTED},
        {"WERR_UNKNOWN_PRINTER_DRIVER", ERROR_UNKNOWN_PRINTER_DRIVER},
        {"WERR_INVALID_ENVIRONMENT", ERROR_INVALID_ENVIRONMENT},
        {"WERR_PRINTER_DRIVER_IN_USE", ERROR_PRINTER_DRIVER_IN_USE},
        // Credentials the server refused, as rpcclient names them on connecting.
        {"NT_STATUS_LOGON_FAILURE", ERROR_ACCESS_DENIED},
        {"NT_STATUS_ACCESS_DENIED", ERROR_ACCESS_DENIED},
        {"NT_STATUS_WRONG_PASSWORD", ERROR_ACCESS_DENIED},
        {"NT_STATUS_NO_SUCH_USER", ERROR_ACCESS_DENIED},
        {"NT_STATUS_ACCOUNT_DISABLED", ERROR_ACCESS_DENIED},
        {"NT_STATUS_ACCOUNT_LOCKED_OUT", ERROR_ACCESS_DENIED},
        {"NT_STATUS_PASSWORD_EXPIRED", ERROR_ACCESS_DENIED},
        {"NT_STATUS_ACCOUNT_RESTRICTION", ERROR_ACCESS_DENIED},
        {"NT_STATUS_PASSWORD_MUST_CHANGE", ERROR_ACCESS_DENIED},
        {"NT_STATUS_LOGON_TYPE_NOT_GRANTED", ERROR_ACCESS_DENIED},
        {"NT_STATUS_NETWORK_ACCESS_DENIED", ERROR_ACCESS_DENIED},
        {"NT_STATUS_MEDIA_WRITE_PROTECTED", ERROR_ACCESS_DENIED},
        {"NT_STATUS_BAD_NETWORK_NAME", ERROR_BAD_NET_NAME},
        {"NT_STATUS_DISK_FULL", ERROR_DISK_FULL},
        {"NT_STATUS_OBJECT_NAME_COLLISION", ERROR_FILE_EXISTS},
        {"NT_STATUS_INVALID_PARAMETER", ERROR_INVALID_PARAMETER},
        // One side requires encryption (or signing) that the other does not offer.
        {"NT_STATUS_NOT_SUPPORTED", ERROR_NOT_SUPPORTED},
        // The server not reached, or lost.
        {"NT_STATUS_CONNECTION_REFUSED", RPC_S_SERVER_UNAVAILABLE},
        {"NT_STATUS_CONNECTION_RESET", RPC_S_SERVER_UNAVAILABLE},
        {"NT_STATUS_CONNECTION_DISCONNECTED", RPC_S_SERVER_UNAVAILABLE},
        {"NT_STATUS_CONNECTION_ABORTED", RPC_S_SERVER_UNAVAILABLE},
        {"NT_STATUS_IO_TIMEOUT", RPC_S_SERVER_UNAVAILABLE},
        // A server that stopped answering in the middle of a command, as rpcclient words it.
        {"WERR_SEM_TIMEOUT", RPC_S_SERVER_UNAVAILABLE},
        {"NT_STATUS_HOST_UNREACHABLE", RPC_S_SERVER_UNAVAILABLE},
        {"NT_STATUS_HOST_DOWN", RPC_S_SERVER_UNAVAILABLE},
        {"NT_STATUS_INVALID_ADDRESS", RPC_S_SERVER_UNAVAILABLE},
        {"NT_STATUS_ADDRESS_NOT_ASSOCIATED", RPC_S_SERVER_UNAVAILABLE},
        {"NT_STATUS_NETWORK_UNREACHABLE", RPC_S_SERVER_UNAVAILABLE},
        {"NT_STATUS_PORT_UNREACHABLE", RPC_S_SERVER_UNAVAILABLE},
        {"NT_STATUS_BAD_NETWORK_PATH", RPC_S_SERVER_UNAVAILABLE},
        {"NT_STATUS_INVALID_NETWORK_RESPONSE", RPC_S_SERVER_UNAVAILABLE},
        {"NT_STATUS_PIPE_BROKEN", RPC_S_SERVER_UNAVAILABLE},
        {"NT_STATUS_PIPE_DISCONNECTED", RPC_S_SERVER_UNAVAILABLE},
        {"NT_STATUS_END_OF_FILE", RPC_S_SERVER_UNAVAILABLE},
        {"NT_STATUS_RPC_PROTOCOL_ERROR", RPC_S_SERVER_UNAVAILABLE},
        {"NT_STATUS_UNSUCCESSFUL", RPC_S_SERVER_UNAVAILABLE},
        {"NT_STATUS_NETWORK_NAME_DELETED", RPC_S_SERVER_UNAVAILABLE},
        {"WERR_NETNAME_DELETED", RPC_S_SERVER_UNAVAILABLE},
        {"WERR_UNEXP_NET_ERR", RPC_S_SERVER_UNAVAILABLE},
        {"WERR_BAD_NETPATH", RPC_S_SERVER_UNAVAILABLE},
        {"WERR_CONNECTION_ABORTED", RPC_S_SERVER_UNAVAILABLE},
        {"WERR_CONNECTION_REFUSED", RPC_S_SERVER_UNAVAILABLE},
        {"WERR_RPC_S_SERVER_UNAVAILABLE", RPC_S_SERVER_UNAVAILABLE},
    };
    for (const auto& entry : kCodes)
        if (status == entry.status)
            return entry.code;
    return ERROR_MR_MID_NOT_FOUND;
}

bool SessionDropped(const std::string& answer)
{
    static const char* const kDropped[] = {"NT_STATUS_CONNECTION_DISCONNECTED",
                                           "NT_STATUS_CONNECTION_RESET",
                                           "NT_STATUS_CONNECTION_ABORTED",
                                           "NT_STATUS_PIPE_BROKEN", "NT_STATUS_END_OF_FILE"};
    std::vector<std::string> lines = Lines(answer);
    const std::string head = std::string("do_cmd: ") + kErrorWasHeads[1];
    if (lines.size() != 1 || !StartsWith(lines[0], head))
        return false;
    size_t at = lines[0].rfind(kErrorWas);
    if (at == std::string::npos)
        return false;
    std::string status = lines[0].substr(at + sizeof kErrorWas - 1);
    for (const char* dropped : kDropped)
        if (status == dropped)
            return true;
    return false;
}

DWORD ReadFailedExchange(const char* operation, const std::string& answer,
                         const std::string& place)
{
    return Failure(operation, place, ReportedStatus(answer), answer);
}

DWORD ReadAddAnswer(const std::string& name, const std::string& answer, const std::string& place)
{
    std::string success = kAddedHead + name + kAddedTail;
    for (const std::string& line : Lines(answer))
        if (line == success)
            return ERROR_SUCCESS;
    return Failure("AddPrinterDriverA", place, ReportedStatus(answer), answer);
}

DWORD ReadPrintersAnswer(const std::string& driver, const std::string& answer,
                         const std::string& place)
{
    const char kOperation[] = "DeletePrinterDriverA";
    std::string status = ReportedStatus(answer);
    if (!status.empty())
        return Failure(kOperation, place, status, answer);
    static const char kShareHead[] = "\tsharename:[";
    static const char kDriverHead[] = "\tdrivername:[";
    const size_t head = sizeof kDriverHead - 1;
    std::string share; // of the printer whose block is being read
    for (const std::string& line : Lines(answer)) {
        if (StartsWith(line, kShareHead) && line.size() > sizeof kShareHead - 1 &&
            line.back() == ']')
            share = line.substr(sizeof kShareHead - 1, line.size() - sizeof kShareHead);
        else if (line.size() == head + driver.size() + 1 && StartsWith(line, kDriverHead) &&
                 line.back() == ']' &&
                 CompareNoCaseN(line.c_str() + head, driver.c_str(), driver.size()) == 0) {
            TraceCause(kOperation, place, "the printer '" + share + "' uses the driver",
                       ERROR_PRINTER_DRIVER_IN_USE);
            return ERROR_PRINTER_DRIVER_IN_USE;
        }
    }
    return ERROR_SUCCESS;
}

DWORD ReadDeleteAnswer(const std::string& environment, const std::string& name,
                       const std::string& answer, const std::string& place)
{
    // deldriverex reports each version of the environment it tried, then "result was
    // WERR_UNKNOWN_PRINTER_DRIVER" after any failure, whatever the failure was: the version's
    // own status is the one that counts.
    std::string status;
    for (const std::string& line : Lines(answer)) {
        std::string rest;
        if (RemovalLine(line, kRemovedHead, name, kRemovedMiddle, environment, kRemovedTail,
                        rest) &&
            rest.empty())
            return ERROR_SUCCESS;
        if (status.empty() &&
            RemovalLine(line, kFailedHead, name, kFailedMiddle, environment, kFailedTail,
                        rest) &&
            IsStatusWord(rest))
            status = rest;
    }
    if (status.empty())
        status = ReportedStatus(answer);
    return Failure("DeletePrinterDriverA", place, status, answer);
}

namespace {

std::string FieldHead(size_t field)
{
    return std::string("\t") + kFields[field] + ": [";
}

// The field a line of a block with fieldCount fields opens, when it may follow field (the next
// one; for a level-3 block, the dependent files again, or past them); fieldCount when none.
size_t OpenedField(const std::string& line, size_t field, size_t fieldCount)
{
    if (field >= fieldCount)
        return fieldCount;
    if (StartsWith(line, FieldHead(field)))
        return field;
    // Dependent files may be none, so the monitor's head may come where they would.
    if (fieldCount > kLevel2Fields && field == kDependents &&
        StartsWith(line, FieldHead(kDependents + 1)))
        return kDependents + 1;
    return fieldCount;
}

// Whether lines[at] ends a field's value (its last ']'), judged by what must follow it: the
// next field's head, or for the last field the blank line that ends a block. A value holds a
// line break when the value's first line is not such an end: rpcclient prints names as they
// are.
bool EndsField(const std::vector<std::string>& lines, size_t at, size_t field,
               size_t fieldCount, const std::string& environment)
{
    if (lines[at].empty() || lines[at].back() != ']')
        return false;
    if (field + 1 == fieldCount)
        return at + 1 == lines.size() || lines[at + 1].empty();
    if (at + 1 >= lines.size())
        return false;
    // The architecture is the environment asked for, whole: a name ends only before that line
    // followed by the driver path's head.
    if (field + 1 == 2)
        return lines[at + 1] == FieldHead(2) + environment + "]" && at + 2 < lines.size() &&
               StartsWith(lines[at + 2], FieldHead(3));
    size_t next = field == kDependents ? field : field + 1;
    return OpenedField(lines[at + 1], next, fieldCount) < fieldCount;
}

void SetField(DriverRecord& driver, size_t field, const std::string& value)
{
    switch (field) {
    case 1: driver.name = value; break;
    case 3: driver.driverPath = value; break;
    case 4: driver.dataFile = value; break;
    case 5: driver.configFile = value; break;
    case 6: driver.helpFile = value; break;
    case 7: driver.dependentFiles.push_back(value); break;
    case 8: driver.monitor = value; break;
    case 9: driver.dataType = value; break;
    default: break;
    }
}

} // namespace

DWORD ReadListAnswer(const std::string& environment, const std::string& answer,
                     std::vector<DriverRecord>& drivers, const std::string& place, int level)
{
    const char kOperation[] = "EnumPrinterDriversA";
    std::string status = ReportedStatus(answer);
    if (!status.empty())
        return Failure(kOperation, place, status, answer);
    std::vector<DriverRecord> found;
    const size_t kFieldCount = level == 3 ? sizeof kFields / sizeof kFields[0] : kLevel2Fields;
    const char* block = level == 3 ? kDriverBlock3 : kDriverBlock;
    size_t field = kFieldCount; // the next field of the block; kFieldCount: none open
    bool headed = false;
    std::vector<std::string> lines = Lines(answer);
    for (size_t at = 0; at < lines.size(); at++) {
        const std::string& line = lines[at];
        std::string value;
        bool known = false;
        if (field < kFieldCount) {
            size_t opened = OpenedField(line, field, kFieldCount);
            known = opened < kFieldCount;
            if (known) {
                field = opened;
                std::string head = FieldHead(field);
                // The name runs over as many lines as it holds line breaks (rpcclient prints it
                // as it is), up to the line that ends it; the other fields, which the server
                // makes, are one line each. A name never runs into another driver's block: a
                // block that lacks a field must not hide in the name before it.
                size_t last = at;
                while (field == 1 && last < lines.size() &&
                       !EndsField(lines, last, field, kFieldCount, environment) &&
                       !(last > at && lines[last] == block && last + 1 < lines.size() &&
                         StartsWith(lines[last + 1], FieldHead(0))))
                    last++;
                known = last < lines.size() &&
                        EndsField(lines, last, field, kFieldCount, environment);
                if (known) {
                    value = line.substr(head.size());
                    for (size_t more = at + 1; more <= last; more++)
                        value += "\n" + lines[more];
                    value.pop_back(); // its ']'
                    at = last;
                }
            }
            if (known) {
                DriverRecord& driver = found.back();
                if (field == 0)
                    known = !value.empty() &&
                            value.find_first_not_of("0123456789") == std::string::npos;
                if (field == 0 && known)
                    driver.version = (DWORD)strtoul(value.c_str(), NULL, 10);
                else if (field == 2)
                    known = value == environment;
                else
                    SetField(driver, field, value);
                // The dependent files' field stays open for the next one.
                if (field != kDependents)
                    field++;
            }
        } else if (line.empty()) {
            known = true;
        } else if (!headed && line == "[" + environment + "]") {
            known = headed = true;
        } else if (headed && line == block) {
            found.emplace_back();
            found.back().environment = environment;
            field = 0;
            known = true;
        }
        if (!known) {
            TraceCause(kOperation, place, "an incomplete listing: " + line,
                       RPC_S_SERVER_UNAVAILABLE);
            return RPC_S_SERVER_UNAVAILABLE;
        }
    }
    if (!found.empty() && field < kFieldCount) {
        TraceCause(kOperation, place, "an incomplete listing: a driver's fields cut short",
                   RPC_S_SERVER_UNAVAILABLE);
        return RPC_S_SERVER_UNAVAILABLE;
    }
    drivers.swap(found);
    return ERROR_SUCCESS;
}
