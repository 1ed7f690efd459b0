// The stand-in spooler's registrations, kept in an SQLite database in the machine root. Both the
// winspool functions and spoolctl go through this, so there is one idea of what a registration
// is and of how the store is guarded.
//
// Every operation is one transaction, committed before it returns: a registration reported made
// is in the database file (WAL) when the call returns, and survives the process being killed the
// next instant. Processes share the store through SQLite's locks; a writer waits for another
// (busy timeout) instead of failing, so concurrent runs never lose each other's registrations.
// A writer that keeps the store past one whole wait is waited for once per process: later writes
// fail at once while it holds on, with a cause naming it (SQLITE_BUSY, 1722).
#ifndef FOLVANE_PLATFORM_POSIX_SPOOLER_STORE_SPOOLER_STORE_H
#define FOLVANE_PLATFORM_POSIX_SPOOLER_STORE_SPOOLER_STORE_H

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/spooler/driver_record.h"

struct sqlite3;
class Statement;

class SpoolerStore {
public:
    // Opens the store at path, creating it when no file is there. A file that is there but is
    // not a store of ours (another database, garbage, an empty file, a store of a newer schema)
    // is left byte for byte as it is, and the store does not open. A store of the schema before
    // the Windows name rule is brought to it; one this process may not write is read as it is,
    // and every write to it refused with 5, as to any read-only store. A store in a folder this
    // process may not write, or on a read-only mount, is read as the file holds it (SQLite's
    // immutable open: none of the files a reader makes beside it), its writes refused the same
    // way; unless its log holds commits, which such a process cannot read without the index
    // beside the log: then it does not open, and the cause says who can fold them in.
    explicit SpoolerStore(const std::string& path);
    ~SpoolerStore();
    SpoolerStore(const SpoolerStore&) = delete;
    SpoolerStore& operator=(const SpoolerStore&) = delete;

    bool IsOpen() const { return db_ != nullptr; }

    // What SQLite or the system said about the last failure: why the store did not open, or
    // why the last operation that returned a code for a failure of the store's own failed
    // (not set for an answer, IsAnswer).
    const std::string& Cause() const { return cause_; }

    // Whether a code an operation returned is the store's answer about the driver (1797: none
    // of that name; 3001: a printer uses it), which has no cause, rather than a failure.
    static bool IsAnswer(DWORD code)
    {
        return code == ERROR_UNKNOWN_PRINTER_DRIVER || code == ERROR_PRINTER_DRIVER_IN_USE;
    }

    // Each returns ERROR_SUCCESS or the Windows code for the failure.

    // The drivers of an environment, ordered by their upper-cased names, as the registry keeps
    // its keys.
    DWORD List(const std::string& environment, std::vector<DriverRecord>& drivers);
    // Registers a driver; one of the same name (compared as Windows compares driver names,
    // platform/posix/support/windows_name.h) in the same environment is replaced, and keeps its
    // printers.
    DWORD Add(const DriverRecord& driver);
    // 1797 when no such driver is registered, 3001 when a printer uses it.
    DWORD Delete(const std::string& environment, const std::string& name);
    // Marks a driver as used by a printer; 1797 when no such driver is registered.
    DWORD MarkInUse(const std::string& environment, const std::string& name);

private:
    // Keeps SQLite's word on result as the cause and returns the Windows code for it.
    DWORD Fail(int result);
    // A write that could not have the write lock: another writer kept it past the wait.
    DWORD FailToLock(int result);
    class WriteWait;
    // A write to a store read as it is: 5, with SQLite's word for a read-only database (the
    // system's for a read-only mount).
    DWORD RefuseWrite();
    template <typename Fn>
    DWORD InWriteTransaction(Fn fn);

    std::string path_;
    sqlite3* db_ = nullptr;
    // A setup registers one driver after another: the statement is compiled once per process.
    std::unique_ptr<Statement> add_;
    std::mutex lock_; // one transaction at a time on this connection
    std::string cause_;
    // Read as it is (a store of an older schema this process may not write, a folder it may not
    // write, a read-only mount): every write refused with 5 and readOnlyCause_.
    bool readOnly_ = false;
    std::string readOnlyCause_ = "SQLITE_READONLY (attempt to write a readonly database)";
};

// How long, in ms, a write waits for another writer to let go of the store, from the value of
// WINSHIM_STORE_WAIT: whole seconds from 1 to 3600; unset or anything else, 30 s.
int StoreWaitMs(const char* setting);

// The process's store at StorePath(), opened on first use and kept open for the process's life.
// NULL, with error set to the Windows code (1722) and *cause (when given) to the native one,
// when it cannot be opened; the next call tries again.
SpoolerStore* ProcessStore(DWORD& error, std::string* cause = nullptr);

#endif
