// The print spooler of the stand-in machine: its driver directory on disk and its driver
// registrations, in the store (spooler_store.h) or on a Samba print server (spooler_backend.h).
// Only the local machine is served: a server name other than NULL or "" is refused with 123.
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/posix/files/existing_names.h"
#include "platform/posix/files/known_copies.h"
#include "platform/posix/messages/reported_causes.h"
#include "platform/posix/report/run_report.h"
#include "platform/posix/spooler/driver_info.h"
#include "platform/posix/spooler/spooler_backend.h"
#include "platform/posix/support/errors.h"
#include "platform/posix/support/machine.h"
#include "platform/posix/support/native_path.h"
#include "platform/posix/support/trace.h"
#include "platform/posix/support/windows_name.h"

namespace {

bool IsLocal(LPCSTR server)
{
    return server == NULL || server[0] == '\0';
}

bool IsEmpty(LPCSTR text)
{
    return text == NULL || text[0] == '\0';
}

// True when a regular file of the path's last name is in folder, letter case ignored as NTFS
// ignores it (windows_name.h: "café.ppd" finds CAFÉ.PPD): the program registers PSCRIPT.DLL
// even if the copy is called pscript.dll. A file this process copied there itself is known to
// be there without a look.
bool IsInFolder(const std::string& folder, LPCSTR path)
{
    std::string name = LastName(NativePath(path));
    if (name.empty())
        return false;
    mode_t copied;
    if (RecallCopy(folder + name, copied))
        return true;
    std::string existing;
    struct stat info;
    return FindExistingPath(folder + name, existing) &&
           (RecallCopy(existing, copied) ||
            (stat(existing.c_str(), &info) == 0 && S_ISREG(info.st_mode)));
}

// The environment a caller names (NULL or "": this machine's) and its driver directory;
// ERROR_SUCCESS, 1805 for an environment no spooler knows, or the spooler's code.
DWORD EnvironmentDirectory(LPCSTR name, const Environment*& found, std::string& directory)
{
    found = FindEnvironment(name);
    if (found == NULL)
        return ERROR_INVALID_ENVIRONMENT;
    return SpoolerDriverDirectory(*found, directory);
}

} // namespace

// Stores the driver directory of an environment, <root>/drivers/<folder>/ with forward slashes
// and a trailing one, and creates it on first use. needed is set to the bytes it takes; a
// buffer too small for them: FALSE with 122.
BOOL GetPrinterDriverDirectoryA(LPSTR server, LPSTR environment, DWORD level, LPBYTE buffer,
                                DWORD size, LPDWORD needed)
{
    if (!IsLocal(server))
        return Refuse(ERROR_INVALID_NAME);
    if (level != 1)
        return Refuse(ERROR_INVALID_LEVEL);
    if (needed == NULL)
        return Refuse(ERROR_INVALID_PARAMETER);
    const Environment* found;
    std::string directory;
    DWORD failure = EnvironmentDirectory(environment, found, directory);
    if (failure != ERROR_SUCCESS)
        return Refuse(failure);
    // The program is handed the folder in its code page; its paths come back through NativePath.
    // A root that cannot make that round trip (a byte that is not UTF-8, a letter handed out as
    // its best fit, a backslash) would have every copy go to another folder or none: refused,
    // before the program names anything in it.
    std::string handed = AnsiName(directory);
    if (NativePath(handed.c_str()) != directory)
        return RefuseWithCause("GetPrinterDriverDirectoryA", directory, kUnnameableFolderCause,
                               ERROR_INVALID_NAME);
    *needed = (DWORD)handed.size() + 1;
    if (buffer == NULL || size < handed.size() + 1)
        return Refuse(ERROR_INSUFFICIENT_BUFFER);
    int error = MakeFolders(directory);
    if (error != 0)
        return RefuseWithCause("GetPrinterDriverDirectoryA", directory, ErrnoCause(error),
                               MapErrno(error, true));
    memcpy(buffer, handed.c_str(), handed.size() + 1);
    return TRUE;
}

// Lists the drivers of an environment at level 1, ordered by name: the DRIVER_INFO_1A array
// followed by the names. The size query (no buffer) fails with 122 and sets needed. A spooler
// whose store cannot be opened: 1722.
BOOL EnumPrinterDriversA(LPSTR server, LPSTR environment, DWORD level, LPBYTE buffer, DWORD size,
                         LPDWORD needed, LPDWORD returned)
{
    if (!IsLocal(server))
        return Refuse(ERROR_INVALID_NAME);
    if (level != 1)
        return Refuse(ERROR_INVALID_LEVEL);
    if (needed == NULL || returned == NULL || (buffer == NULL && size != 0))
        return Refuse(ERROR_INVALID_PARAMETER);
    const Environment* found = FindEnvironment(environment);
    if (found == NULL)
        return Refuse(ERROR_INVALID_ENVIRONMENT);
    std::vector<DriverRecord> drivers;
    DWORD error = SpoolerList(*found, drivers);
    if (error != ERROR_SUCCESS)
        return Refuse(error);
    std::vector<std::string> names;
    for (const DriverRecord& driver : drivers)
        names.push_back(driver.name);
    return PackDriverInfo1(names, buffer, size, needed, returned);
}

// Registers a driver at level 2; its driver, data and configuration files must already be in
// the driver directory of its environment (2 when one is not). A driver of the same name in the
// same environment is replaced. Refusals: 124 a level other than 2, 87 an empty name or path,
// 1805 an unknown environment, 5 a store we may not write, 1722 a store that cannot be opened.
static BOOL AddDriver(LPSTR server, DWORD level, LPBYTE info)
{
    if (!IsLocal(server))
        return Refuse(ERROR_INVALID_NAME);
    if (level != 2)
        return Refuse(ERROR_INVALID_LEVEL);
    const DRIVER_INFO_2A* driver = (const DRIVER_INFO_2A*)info;
    if (driver == NULL || IsEmpty(driver->pName) || IsEmpty(driver->pDriverPath) ||
        IsEmpty(driver->pDataFile) || IsEmpty(driver->pConfigFile))
        return Refuse(ERROR_INVALID_PARAMETER);
    const Environment* found;
    std::string directory;
    DWORD error = EnvironmentDirectory(driver->pEnvironment, found, directory);
    if (error != ERROR_SUCCESS)
        return Refuse(error);
    for (LPCSTR file : {driver->pDriverPath, driver->pDataFile, driver->pConfigFile})
        if (!IsInFolder(directory, file))
            return RefuseWithCause("AddPrinterDriverA", file, "not in " + directory,
                                   ERROR_FILE_NOT_FOUND);
    DriverRecord record;
    record.name = driver->pName;
    record.environment = found->name;
    record.version = driver->cVersion;
    record.driverPath = driver->pDriverPath;
    record.dataFile = driver->pDataFile;
    record.configFile = driver->pConfigFile;
    error = SpoolerAdd(record);
    if (error != ERROR_SUCCESS)
        return Refuse(error);
    return TRUE;
}

// Removes a driver's registration; its files stay in the driver directory. 1797 when no such
// driver is registered, 3001 when a printer uses it.
static BOOL DeleteDriver(LPSTR server, LPSTR environment, LPSTR driverName)
{
    if (!IsLocal(server))
        return Refuse(ERROR_INVALID_NAME);
    if (driverName == NULL)
        return Refuse(ERROR_INVALID_PARAMETER);
    const Environment* found = FindEnvironment(environment);
    if (found == NULL)
        return Refuse(ERROR_INVALID_ENVIRONMENT);
    DWORD error = SpoolerDelete(*found, driverName);
    if (error != ERROR_SUCCESS)
        return Refuse(error);
    return TRUE;
}

// Registers a driver (AddDriver above), traces the call with the record it was given, and
// notes a registration in the run report.
BOOL AddPrinterDriverA(LPSTR server, DWORD level, LPBYTE info)
{
    const DRIVER_INFO_2A* driver = (const DRIVER_INFO_2A*)info;
    // Whatever fails from here on is this registration's, not a failure to read the PPD's name.
    NoteRegistrationTried();
    BOOL result = AddDriver(server, level, info);
    if (result)
        NoteRegistration(driver->pName, driver->pDriverPath, driver->pDataFile,
                         driver->pConfigFile);
    else
        NoteRefusedRegistration(driver != NULL ? driver->pName : NULL);
    if (driver == NULL || level != 2)
        return Traced("AddPrinterDriverA", {std::to_string(level)}, result);
    return Traced("AddPrinterDriverA",
                  {std::to_string(level), TraceArgument(driver->pName),
                   TraceArgument(driver->pEnvironment), TraceArgument(driver->pDriverPath),
                   TraceArgument(driver->pDataFile), TraceArgument(driver->pConfigFile)},
                  result);
}

// Removes a driver's registration (DeleteDriver above), traces the call, and notes in the run
// report whether the driver went or stayed.
BOOL DeletePrinterDriverA(LPSTR server, LPSTR environment, LPSTR driverName)
{
    BOOL result = DeleteDriver(server, environment, driverName);
    NoteDeletion(driverName, result ? ERROR_SUCCESS : GetLastError());
    return Traced("DeletePrinterDriverA",
                  {TraceArgument(environment), TraceArgument(driverName)}, result);
}
