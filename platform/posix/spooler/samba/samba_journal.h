// The journal of the drivers a run deletes on the Samba server, so that a run that fails after
// a deletion leaves the server as it found it (SQLite's rollback journal is the model: the old
// state written down before the change, put back when the change cannot finish). Before each
// deletion the driver's whole registration is recorded as the server lists it at level 3
// (enumdrivers 3: driver, data, configuration and help files, dependent files, monitor, data
// type, version); when the run ends failed (support/run_failure.h), each driver it deleted and
// did not register again is registered again from the server's own copies in x64/3/
// (samba_spooler.cpp), and the run report lists it under restored, or under lost with the cause.
//
// What it cannot put back: a file shared by name (PSCRIPT.DLL) that the run already replaced in
// x64/3/ keeps the new bytes, since the server keeps one copy per name; a driver the run
// registered anew stays; and a run killed with SIGKILL puts nothing back (the next run's
// listing shows what is missing).
#ifndef FOLVANE_PLATFORM_POSIX_SPOOLER_SAMBA_SAMBA_JOURNAL_H
#define FOLVANE_PLATFORM_POSIX_SPOOLER_SAMBA_SAMBA_JOURNAL_H

#include <string>
#include <vector>

#include "platform/posix/spooler/driver_record.h"

// The registration the server's level-3 listing holds for name (ANSI), found by the server's
// rule for names; false when it lists none.
bool FindRegistration(const std::vector<DriverRecord>& listing, const std::string& name,
                      DriverRecord& registration);

// Whether the registration can be sent back whole in one adddriver command: each of its files'
// names and its monitor carried as rpcclient's fields, no comma in a dependent file's name (the
// list's separator), and the command within rpcclient's line.
bool CanPutBack(const DriverRecord& registration);

// The adddriver command (ANSI) that registers registration again, its files by their last names
// (the server takes them from the environment's upload folder).
std::string PutBackCommand(const DriverRecord& registration);

// The last names of the files a registration names (driver, data, configuration, help,
// dependent), each once, in that order.
std::vector<std::string> RegisteredFileNames(const DriverRecord& registration);

// Recorded before the deletion is sent.
void JournalBeforeDeletion(const DriverRecord& registration);
// The server refused the last deletion recorded: the driver stayed, nothing to put back.
void JournalDeletionRefused();
// The run registered a driver of this name: whatever of that name it deleted needs no putting
// back.
void JournalRegistered(const std::string& name);
// The drivers deleted and not registered again, each handed out once.
std::vector<DriverRecord> DriversToPutBack();
// Whether anything was recorded yet.
bool JournalIsEmpty();

// Forgets the journal, for tests.
void ResetJournal();

#endif
