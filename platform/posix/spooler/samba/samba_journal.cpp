/*
 * Keeps a process-wide, mutex-guarded list of driver registrations recorded before each deletion.
 * Each entry is flagged settled once the run registers that name again or once it has been handed
 * out. The calls must come in order: JournalBeforeDeletion just before a delete is sent,
 * JournalDeletionRefused right after that same delete is refused, JournalRegistered after each
 * add, and DriversToPutBack when the run ends failed. The other functions turn a listed
 * registration into one adddriver line, reducing each server path to its last name.
 */
#include "platform/posix/spooler/samba/samba_journal.h"

#include <mutex>

#include "platform/posix/spooler/samba/samba_names.h"
#include "platform/posix/support/windows_name.h"

namespace {

struct Entry {
    DriverRecord registration;
    bool settled = false; // registered again by the run, or already handed out
};

std::mutex lock;
// Entries are kept in recording order, and one driver name may appear more than once.
std::vector<Entry> entries;

// The last name of a path as the server lists it (\\HOST\print$\x64\3\NAME); the whole text when
// it holds no backslash.
std::string LastServerName(const std::string& path)
{
    // For example, "\\H\print$\x64\3\A.DLL" gives "A.DLL". A path ending in a backslash gives "",
    // which callers treat as no file.
    size_t slash = path.rfind('\\');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string FieldOrNull(const std::string& value)
{
    // rpcclient reads "NULL" as an absent field, so CanPutBack refuses a real value spelled
    // "NULL".
    return value.empty() ? "NULL" : value;
}

} // namespace

bool FindRegistration(const std::vector<DriverRecord>& listing, const std::string& name,
                      DriverRecord& registration)
{
    // The first entry that compares equal wins. When none matches, registration is left as the
    // caller passed it.
    for (const DriverRecord& driver : listing)
        if (CompareWindowsNames(driver.name, name) == 0) {
            registration = driver;
            return true;
        }
    return false;
}

std::vector<std::string> RegisteredFileNames(const DriverRecord& registration)
{
    std::vector<std::string> names;
    std::vector<std::string> paths = {registration.driverPath, registration.dataFile,
                                      registration.configFile, registration.helpFile};
    paths.insert(paths.end(), registration.dependentFiles.begin(),
                 registration.dependentFiles.end());
    // Empty last names are skipped. A later name equal to an earlier one under CompareWindowsNames
    // is dropped, and the earlier spelling is kept.
    for (const std::string& path : paths) {
        std::string name = LastServerName(path);
        if (name.empty())
            continue;
        bool known = false;
        for (const std::string& earlier : names)
            known = known || CompareWindowsNames(earlier, name) == 0;
        if (!known)
            names.push_back(name);
    }
    return names;
}

std::string PutBackCommand(const DriverRecord& r)
{
    std::string dependents;
    // Last names are joined by commas with no blanks, e.g. "X.DLL,Y.INI".
    for (const std::string& path : r.dependentFiles)
        dependents += (dependents.empty() ? "" : ",") + LastServerName(path);
    // rpcclient's order: name, driver, data, configuration, help, monitor, data type, the
    // dependent files.
    return "adddriver \"" + r.environment + "\" \"" + r.name + ":" +
           FieldOrNull(LastServerName(r.driverPath)) + ":" +
           FieldOrNull(LastServerName(r.dataFile)) + ":" +
           FieldOrNull(LastServerName(r.configFile)) + ":" +
           FieldOrNull(LastServerName(r.helpFile)) + ":" + FieldOrNull(r.monitor) + ":" +
           FieldOrNull(r.dataType) + ":" + FieldOrNull(dependents) + "\" " +
           std::to_string(r.version);
}

bool CanPutBack(const DriverRecord& registration)
{
    // The driver, data and configuration files must each have a name, while the help file may be
    // absent and is then sent as NULL.
    if (!SambaCarries(registration.name) || LastServerName(registration.driverPath).empty() ||
        LastServerName(registration.dataFile).empty() ||
        LastServerName(registration.configFile).empty())
        return false;
    // Each name is the last of a path the server listed: copied back by that name, a '/' or a
    // "." or ".." would reach another folder of the share than the registered copies'.
    for (const std::string& name : RegisteredFileNames(registration))
        if (!SambaCarriesFileName(name) || name.find(',') != std::string::npos ||
            name == "NULL" || name.find('/') != std::string::npos || name == "." ||
            name == "..")
            return false;
    // An empty monitor or data type is sent as NULL; otherwise the value must be carried as is and
    // must not be spelled "NULL".
    for (const std::string& field : {registration.monitor, registration.dataType})
        if (!field.empty() && (!SambaCarries(field) || field == "NULL"))
            return false;
    // The length is checked on the UTF-8 form, since that is what rpcclient reads.
    return SambaCommandFits(AnsiToUtf8(PutBackCommand(registration)));
}

void JournalBeforeDeletion(const DriverRecord& registration)
{
    std::lock_guard<std::mutex> hold(lock);
    // A name already in the journal is recorded again as a new unsettled entry.
    entries.push_back(Entry{registration, false});
}

void JournalDeletionRefused()
{
    std::lock_guard<std::mutex> hold(lock);
    // This drops the most recent entry, so no other recording may come between the deletion and
    // its refusal. On an empty journal it does nothing.
    if (!entries.empty())
        entries.pop_back();
}

void JournalRegistered(const std::string& name)
{
    std::lock_guard<std::mutex> hold(lock);
    // Every entry of that name is settled, not only the latest one.
    for (Entry& entry : entries)
        if (CompareWindowsNames(entry.registration.name, name) == 0)
            entry.settled = true;
}

std::vector<DriverRecord> DriversToPutBack()
{
    std::lock_guard<std::mutex> hold(lock);
    std::vector<DriverRecord> drivers;
    // Entries are settled as they are handed out, so a second call returns none of them; they stay
    // in the list.
    for (Entry& entry : entries)
        if (!entry.settled) {
            entry.settled = true;
            drivers.push_back(entry.registration);
        }
    return drivers;
}

bool JournalIsEmpty()
{
    std::lock_guard<std::mutex> hold(lock);
    // Settled entries count too, so this is true only before any recording or after ResetJournal.
    return entries.empty();
}

void ResetJournal()
{
    std::lock_guard<std::mutex> hold(lock);
    entries.clear();
}
