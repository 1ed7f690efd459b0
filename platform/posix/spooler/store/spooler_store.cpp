#include "platform/posix/spooler/store/spooler_store.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <sys/sysmacros.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <memory>
#include <sstream>

#include "platform/posix/files/ntfs_order.h"
#include "platform/posix/spooler/store/sqlite_statement.h"
#include "platform/posix/support/errors.h"
#include "platform/posix/support/machine.h"
#include "platform/posix/support/native_path.h"
#include "platform/posix/support/trace.h"
#include "platform/posix/support/windows_name.h"

namespace {

// Marks the file as a store of ours ("WSPL"), so that another program's database at the same
// path is refused instead of being written into.
const int kApplicationId = 0x5753504c;
const int kSchemaVersion = 3;
// Stores of schema 1 compared names with SQLite's NOCASE (A-Z only); stores of schema 2 keyed
// them by every character's simple uppercase, which put the micro sign on the Greek capital mu,
// where NTFS and the spooler keep it apart (they fold case pairs alone). Both are brought to
// this schema when opened (MigrateNames), their keys made again.
const int kNoCaseSchemaVersion = 1;
const int kUpperAllSchemaVersion = 2;
// How long the store waits for another writer: long enough for any other process's single
// short transaction to end, unless WINSHIM_STORE_WAIT says otherwise (StoreWaitMs).
int BusyTimeoutMs()
{
    static const int ms = StoreWaitMs(getenv("WINSHIM_STORE_WAIT"));
    return ms;
}

// Set once a write has waited the whole busy timeout for another writer and given up; cleared
// by the next write that gets the lock. A writer that keeps its lock past one whole wait is not
// about to let go (a stopped process, a shell left in a transaction), so while this is set a
// write does not wait again: a run that deletes two drivers and registers one waits once, not
// three times, before it fails.
std::atomic<bool> gaveUpWaiting(false);

int WriteWaitMs()
{
    return gaveUpWaiting ? 0 : BusyTimeoutMs();
}

// The drivers table of a new store, and of a store brought to this schema (MigrateNames).
// name_key is the name as the Windows spooler compares it (../windows_name.h): two names with
// one key are one driver, so that "Kaldoran Café PS" and "Kaldoran CAFÉ PS" are one here as on
// Windows and Samba; SQLite's own NOCASE folds A-Z only. The key is kept in the table rather
// than compared by a collation of ours, so that the sqlite3 shell, which does not have our code,
// can still read the table.
// WITHOUT ROWID: the rows live in the one tree of their key, so a registration rewrites one
// page, where a rowid table and the index of its key would rewrite two. Stores made before that
// were rowid tables; MigrateNames rebuilds them like any store of schema 1.
#define DRIVERS_TABLE                                                                            \
    " ("                                                                                         \
    "  environment TEXT NOT NULL COLLATE NOCASE,"                                                \
    "  name TEXT NOT NULL,"                                                                      \
    "  name_key TEXT NOT NULL,"                                                                  \
    "  version INTEGER NOT NULL,"                                                                \
    "  driver_path TEXT NOT NULL,"                                                               \
    "  data_file TEXT NOT NULL,"                                                                 \
    "  config_file TEXT NOT NULL,"                                                               \
    "  in_use INTEGER NOT NULL DEFAULT 0,"                                                       \
    "  PRIMARY KEY (environment, name_key)"                                                      \
    ") WITHOUT ROWID"

const char kSchema[] =
    "PRAGMA application_id = 1465077836;"
    "PRAGMA user_version = 3;"
    "PRAGMA journal_mode = WAL;"
    "CREATE TABLE drivers" DRIVERS_TABLE;
static_assert(kApplicationId == 1465077836, "the schema text repeats the application id");
static_assert(kSchemaVersion == 3, "the schema text repeats the schema version");

const char kColumns[] = "name, environment, version, driver_path, data_file, config_file, in_use";

// What a caller of the spooler would see for an SQLite failure: a store it may not write to is
// "Access is denied."; anything else means the spooler cannot do its work.
DWORD ErrorFromSqlite(int result)
{
    switch (result & 0xff) {
    case SQLITE_OK:
    case SQLITE_DONE:
    case SQLITE_ROW:
        return ERROR_SUCCESS;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
        return ERROR_ACCESS_DENIED;
    case SQLITE_FULL:
        return ERROR_DISK_FULL;
    case SQLITE_NOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    default:
        return RPC_S_SERVER_UNAVAILABLE;
    }
}

int PragmaValue(sqlite3* db, const char* sql, int& value)
{
    Statement statement(db, sql);
    if (!statement.Ok())
        return sqlite3_errcode(db);
    int result = statement.Step();
    if (result != SQLITE_ROW)
        return result;
    value = (int)statement.Integer(0);
    return SQLITE_OK;
}

// Only reads: a file that fails here must stay as it was. cause says why it is not one.
bool IsOurStore(sqlite3* db, std::string& cause)
{
    int applicationId = 0, schemaVersion = 0;
    int result = PragmaValue(db, "PRAGMA application_id", applicationId);
    if (result == SQLITE_OK)
        result = PragmaValue(db, "PRAGMA user_version", schemaVersion);
    if (result != SQLITE_OK) {
        cause = SqliteCause(db, result);
        return false;
    }
    if (applicationId == kApplicationId && schemaVersion > kSchemaVersion) {
        // Left alone: this build does not know what the newer one keeps, or how.
        cause = "a store written by a newer version of winshim (schema " +
                std::to_string(schemaVersion) + "; this one reads " +
                std::to_string(kNoCaseSchemaVersion) + " to " + std::to_string(kSchemaVersion) +
                ")";
        return false;
    }
    if (applicationId != kApplicationId ||
        schemaVersion < kNoCaseSchemaVersion || schemaVersion > kSchemaVersion) {
        cause = "not a spooler store (application_id " + std::to_string(applicationId) +
                ", user_version " + std::to_string(schemaVersion) + ")";
        return false;
    }
    std::string probe = std::string("SELECT ") + kColumns + " FROM drivers LIMIT 0";
    Statement statement(db, probe.c_str());
    if (!statement.Ok()) {
        cause = SqliteCause(db, sqlite3_errcode(db));
        return false;
    }
    // SQLite notices a damaged page only when a statement walks over it, and an insert walks
    // only the pages on its way: without this a registration could be committed into a file
    // whose other pages are broken, and reported made. The store is a few pages, so reading
    // them all on every open costs nothing worth saving.
    Statement check(db, "PRAGMA quick_check(1)");
    if (!check.Ok()) {
        cause = SqliteCause(db, sqlite3_errcode(db));
        return false;
    }
    result = check.Step();
    if (result != SQLITE_ROW) {
        cause = SqliteCause(db, result);
        return false;
    }
    std::string verdict = check.Text(0);
    if (verdict != "ok" || check.Step() != SQLITE_DONE) {
        cause = "SQLITE_CORRUPT (" + verdict + ")";
        return false;
    }
    return true;
}

// Builds a new store under a temporary name and links it into place, so that no process ever
// opens a half-made store, and two processes creating it at once end up sharing one.
void CreateStore(const std::string& path)
{
    std::string temporary = path + ".new-XXXXXX";
    int fd = mkostemp(&temporary[0], O_CLOEXEC);
    if (fd < 0)
        return;
    // mkostemp makes the file private; a store is as readable as any file the user creates.
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    close(fd);
    sqlite3* db = nullptr;
    bool made = sqlite3_open_v2(temporary.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) ==
                    SQLITE_OK &&
                sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr) == SQLITE_OK;
    // Closing the last connection checkpoints the WAL into the file and removes it.
    made = sqlite3_close(db) == SQLITE_OK && made;
    if (made && link(temporary.c_str(), path.c_str()) != 0 && errno != EEXIST) {
        // A file system without hard links: a plain rename, unless another process won.
        struct stat info;
        if (stat(path.c_str(), &info) != 0)
            rename(temporary.c_str(), path.c_str());
    }
    unlink(temporary.c_str());
    unlink((temporary + "-wal").c_str());
    unlink((temporary + "-shm").c_str());
}

// MigrateNames' copy of every driver: into the new table, or into merged_drivers when a twin
// is there already. The statements end here, before the old table is dropped.
int CopyUnderNameRule(sqlite3* db)
{
    std::string sql = std::string("SELECT ") + kColumns +
                      " FROM drivers ORDER BY in_use DESC, name COLLATE BINARY";
    Statement rows(db, sql.c_str());
    Statement keep(db, (std::string("INSERT INTO drivers_by_windows_name (") + kColumns +
                        ", name_key) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)"
                        " ON CONFLICT DO NOTHING").c_str());
    Statement setAside(db, (std::string("INSERT INTO merged_drivers (") + kColumns +
                            ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)").c_str());
    if (!rows.Ok() || !keep.Ok() || !setAside.Ok())
        return sqlite3_errcode(db);
    int result;
    while ((result = rows.Step()) == SQLITE_ROW) {
        for (Statement* into : {&keep, &setAside}) {
            for (int column = 0; column < 7; column++) {
                if (column == 2 || column == 6) // version, in_use
                    into->Bind(column + 1, rows.Integer(column));
                else
                    into->Bind(column + 1, rows.Text(column));
            }
            if (into == &keep)
                keep.Bind(8, WindowsNameKeyText(rows.Text(0)));
            result = into->Step();
            into->Reset();
            if (result != SQLITE_DONE)
                return result;
            if (sqlite3_changes(db) > 0)
                break;
        }
    }
    return result == SQLITE_DONE ? SQLITE_OK : result;
}

// Brings a store of schema 1 or 2 to this one: the drivers table is rebuilt with names compared
// by the Windows rule. Two drivers that NOCASE kept apart and the rule takes for one name (Café and
// CAFÉ) cannot both stay, as they never could on Windows or Samba. The one a printer uses stays
// (deleting it would leave the printer without a driver); among equals, the one whose name
// comes first byte for byte, since the store never knew which was registered last. The others
// are moved whole into the table merged_drivers, which nothing lists or changes, so that an
// administrator can still read them (sqlite3 spooler.db 'select * from merged_drivers').
//
// One write transaction, the version read again inside it: a process opening the store at the
// same moment waits for it, then finds the store migrated and leaves it alone. SQLITE_OK, or
// SQLite's result with cause set.
int MigrateNames(sqlite3* db, std::string& cause)
{
    int version = 0;
    int result = PragmaValue(db, "PRAGMA user_version", version);
    if (result == SQLITE_OK && version == kSchemaVersion)
        return SQLITE_OK;
    result = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (result == SQLITE_OK)
        result = PragmaValue(db, "PRAGMA user_version", version);
    if (result == SQLITE_OK &&
        (version == kNoCaseSchemaVersion || version == kUpperAllSchemaVersion)) {
        result = sqlite3_exec(
            db,
            "CREATE TABLE drivers_by_windows_name" DRIVERS_TABLE ";"
            "CREATE TABLE IF NOT EXISTS merged_drivers (environment TEXT NOT NULL,"
            "  name TEXT NOT NULL, version INTEGER NOT NULL, driver_path TEXT NOT NULL,"
            "  data_file TEXT NOT NULL, config_file TEXT NOT NULL, in_use INTEGER NOT NULL);",
            nullptr, nullptr, nullptr);
        if (result == SQLITE_OK)
            result = CopyUnderNameRule(db);
        if (result == SQLITE_OK)
            result = sqlite3_exec(db,
                                  "DROP TABLE drivers;"
                                  "ALTER TABLE drivers_by_windows_name RENAME TO drivers;"
                                  "PRAGMA user_version = 3;",
                                  nullptr, nullptr, nullptr);
    }
    if (result == SQLITE_OK)
        result = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    if (result != SQLITE_OK) {
        cause = SqliteCause(db, result);
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    return result;
}

bool DeliveredBefore(const DriverRecord& left, const DriverRecord& right)
{
    return NtfsOrderBefore(left.name, right.name);
}

// The store's path as an SQLite URI that opens it immutable: read without the shared-memory
// index and log beside it, which a reader must otherwise be able to create.
std::string ImmutableUri(const std::string& path)
{
    std::string uri = "file:";
    for (unsigned char c : path) {
        if (isalnum(c) || strchr("/-._~", c) != NULL) {
            uri += (char)c;
        } else {
            char escaped[4];
            snprintf(escaped, sizeof escaped, "%%%02X", c);
            uri += escaped;
        }
    }
    return uri + "?immutable=1";
}

// Why nothing may be written beside the store: a read-only mount, or a folder this process may
// not write. A store in WAL mode is read through files made beside it, so either one keeps it
// from being read the ordinary way.
std::string ReadOnlyCause(const std::string& path)
{
    std::string folder = path.substr(0, path.rfind('/') + 1);
    struct statvfs volume;
    if (statvfs(folder.c_str(), &volume) == 0 && (volume.f_flag & ST_RDONLY))
        return ErrnoCause(EROFS);
    return "SQLITE_READONLY (attempt to write a readonly database)";
}

// The log holds frames past its 32-byte header: changes that may not be in the store file yet.
// An immutable open reads the store file alone, so it would show a state older than the one
// committed. A log that cannot be looked at counts as holding some.
bool LogHoldsFrames(const std::string& path)
{
    struct stat info;
    if (stat((path + "-wal").c_str(), &info) != 0)
        return errno != ENOENT;
    return info.st_size > 32;
}

// Why a store in a folder this process may not write cannot be read as it stands: its latest
// commits are in the log, and SQLite reads a log only through the shared-memory index beside
// it, which such a process can neither find nor make. The process that may write the folder
// makes the index, and when it closes the store folds the log into it.
std::string UnreadableLogCause(const std::string& path)
{
    std::string name = LastName(path);
    return "changes not yet in the store wait in " + name + "-wal, which without " + name +
           "-shm only a process that may write in " + FolderOf(path) +
           " can read: run \"spoolctl list\" once as such a user (the store's owner, on a "
           "writable mount) to fold them in";
}

// The process holding a write lock on file, as the kernel lists POSIX locks (/proc/locks:
// "ID: POSIX ADVISORY WRITE PID MAJOR:MINOR:INODE START END"), over the byte at offset; 0 when
// none is listed, or the lock has no process of its own (an open file description's lock).
long WriteLockHolder(const std::string& file, long long offset)
{
    struct stat info;
    if (stat(file.c_str(), &info) != 0)
        return 0;
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
        std::istringstream fields(line);
        std::string id, kind, advisory, access, device, start, end;
        long pid = 0;
        if (!(fields >> id >> kind >> advisory >> access >> pid >> device >> start >> end) ||
            kind != "POSIX" || access != "WRITE" || pid <= 0)
            continue; // a waiter's line ("->"), a flock, an OFD lock, a read lock
        unsigned major = 0, minor = 0;
        unsigned long long inode = 0;
        if (sscanf(device.c_str(), "%x:%x:%llu", &major, &minor, &inode) != 3 ||
            major != major(info.st_dev) || minor != minor(info.st_dev) || inode != info.st_ino)
            continue;
        long long first = atoll(start.c_str());
        if (first <= offset && (end == "EOF" || atoll(end.c_str()) >= offset))
            return pid;
    }
    return 0;
}

// Who holds the store's write lock, as far as the system can tell: the lock a writer takes is
// byte 120 of the shared-memory index in WAL mode, the RESERVED byte (0x40000001) or the
// PENDING byte before it of the store itself in rollback mode (SQLite's file formats).
std::string WriteLockHolderText(const std::string& path)
{
    long pid = WriteLockHolder(path + "-shm", 120);
    if (pid == 0)
        pid = WriteLockHolder(path, 0x40000001LL);
    if (pid == 0)
        pid = WriteLockHolder(path, 0x40000000LL);
    if (pid == 0)
        return "";
    std::string text = "process " + std::to_string(pid);
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string command;
    if (std::getline(comm, command) && !command.empty())
        text += ", " + command;
    return text;
}

// The cause of a write that found another writer holding the store past the wait.
std::string HeldCause(sqlite3* db, int result, const std::string& path)
{
    std::string holder = WriteLockHolderText(path);
    return SqliteCause(db, result) + ": the store is locked by another writer" +
           (holder.empty() ? "" : " (" + holder + ")") + ", held past the " +
           std::to_string(BusyTimeoutMs() / 1000) + " s this process waits for it once";
}

} // namespace

int StoreWaitMs(const char* setting)
{
    const int kDefaultSeconds = 30;
    if (setting == nullptr || !isdigit((unsigned char)setting[0]))
        return kDefaultSeconds * 1000;
    char* end = nullptr;
    errno = 0;
    long seconds = strtol(setting, &end, 10);
    if (errno != 0 || *end != '\0' || seconds < 1 || seconds > 3600)
        return kDefaultSeconds * 1000;
    return (int)seconds * 1000;
}

DWORD SpoolerStore::Fail(int result)
{
    cause_ = SqliteCause(db_, result);
    return ErrorFromSqlite(result);
}

// A write's wait for another writer, as this process allows it (WriteWaitMs), for as long as it
// lives; reads keep the whole timeout, as in WAL mode they wait only for a log being opened.
class SpoolerStore::WriteWait {
public:
    explicit WriteWait(sqlite3* db) : db_(db) { sqlite3_busy_timeout(db_, WriteWaitMs()); }
    ~WriteWait() { sqlite3_busy_timeout(db_, BusyTimeoutMs()); }
    WriteWait(const WriteWait&) = delete;
    WriteWait& operator=(const WriteWait&) = delete;

private:
    sqlite3* db_;
};

// A write that could not have the store: SQLITE_BUSY once the wait has run out, so the next
// write will not wait (gaveUpWaiting), with the holder named in the cause; any other failure
// as Fail gives it.
DWORD SpoolerStore::FailToLock(int result)
{
    if ((result & 0xff) != SQLITE_BUSY)
        return Fail(result);
    gaveUpWaiting = true;
    cause_ = HeldCause(db_, result, path_);
    return ErrorFromSqlite(result);
}

DWORD SpoolerStore::RefuseWrite()
{
    cause_ = readOnlyCause_;
    return ErrorFromSqlite(SQLITE_READONLY);
}

// Runs fn between BEGIN IMMEDIATE and COMMIT. IMMEDIATE takes the write lock at once, through
// the busy timeout: a read that later turned into a write could fail outright on contention.
template <typename Fn>
DWORD SpoolerStore::InWriteTransaction(Fn fn)
{
    int result;
    {
        WriteWait wait(db_);
        result = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    }
    if (result != SQLITE_OK)
        return FailToLock(result);
    gaveUpWaiting = false;
    DWORD error = fn();
    result = sqlite3_exec(db_, error == ERROR_SUCCESS ? "COMMIT" : "ROLLBACK", nullptr, nullptr,
                          nullptr);
    if (error == ERROR_SUCCESS && result != SQLITE_OK) {
        error = Fail(result);
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    return error;
}

SpoolerStore::SpoolerStore(const std::string& path) : path_(path)
{
    struct stat info;
    if (stat(path.c_str(), &info) != 0) {
        if (errno != ENOENT) {
            cause_ = ErrnoCause(errno);
            return;
        }
        CreateStore(path);
    }
    // No SQLITE_OPEN_CREATE: a store that vanished since is not quietly made anew as an empty
    // file, which would then not pass as a store either.
    sqlite3* db = nullptr;
    int result = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    if (result != SQLITE_OK) {
        cause_ = SqliteCause(db, result);
        sqlite3_close(db);
        return;
    }
    // Before the first read: while another process opens the log, a reader is told to wait.
    sqlite3_busy_timeout(db, BusyTimeoutMs());
    if (!IsOurStore(db, cause_)) {
        int failure = sqlite3_errcode(db) & 0xff;
        sqlite3_close(db);
        // Its folder may not be written, or it is on a read-only mount: no process can change
        // the store from here, so it is read as the file holds it, and every write refused.
        if (failure != SQLITE_READONLY && failure != SQLITE_CANTOPEN)
            return;
        // Read so, it would show an older state than the one committed, and say nothing.
        if (LogHoldsFrames(path)) {
            cause_ = UnreadableLogCause(path);
            return;
        }
        db = nullptr;
        result = sqlite3_open_v2(ImmutableUri(path).c_str(), &db,
                                 SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
        std::string cause;
        if (result != SQLITE_OK || !IsOurStore(db, cause)) {
            sqlite3_close(db);
            return;
        }
        cause_.clear();
        readOnly_ = true;
        readOnlyCause_ = ReadOnlyCause(path);
        db_ = db;
        return;
    }
    sqlite3_busy_timeout(db, WriteWaitMs());
    int migrated = MigrateNames(db, cause_);
    sqlite3_busy_timeout(db, BusyTimeoutMs());
    if ((migrated & 0xff) == SQLITE_BUSY) {
        // Brought to the schema by nobody: the next open will not wait for the holder again.
        gaveUpWaiting = true;
        cause_ = HeldCause(db, migrated, path);
        sqlite3_close(db);
        return;
    }
    if ((migrated & 0xff) == SQLITE_READONLY) {
        // A store of schema 1 this process may not write: read as it is, which its drivers
        // table allows, and every write refused as on a read-only store of today's schema.
        // The name rule comes with the first process that may write it.
        readOnly_ = true;
    } else if (migrated != SQLITE_OK) {
        sqlite3_close(db);
        return;
    }
    // In WAL mode NORMAL writes every commit to the log before returning; only a power loss can
    // take back the last commits, a killed process cannot.
    sqlite3_exec(db, "PRAGMA synchronous = NORMAL", nullptr, nullptr, nullptr);
    // A checkpoint syncs the log and the store to the disk. By default one comes every 1000
    // pages, a few hundred registrations, and on a real disk those syncs cost more than the
    // whole of the registrations between them. The log is checkpointed when the last
    // connection closes, and a long-lived process still checkpoints now and then.
    sqlite3_exec(db, "PRAGMA wal_autocheckpoint = 16384", nullptr, nullptr, nullptr);
    db_ = db;
}

SpoolerStore::~SpoolerStore()
{
    add_.reset(); // a connection closes only when its statements are gone
    sqlite3_close(db_);
}

DWORD SpoolerStore::List(const std::string& environment, std::vector<DriverRecord>& drivers)
{
    std::lock_guard<std::mutex> hold(lock_);
    drivers.clear();
    std::string sql = std::string("SELECT ") + kColumns + " FROM drivers WHERE environment = ?1";
    Statement statement(db_, sql.c_str());
    if (!statement.Ok())
        return Fail(sqlite3_errcode(db_));
    statement.Bind(1, environment);
    int result;
    while ((result = statement.Step()) == SQLITE_ROW) {
        DriverRecord driver;
        driver.name = statement.Text(0);
        driver.environment = statement.Text(1);
        driver.version = (DWORD)statement.Integer(2);
        driver.driverPath = statement.Text(3);
        driver.dataFile = statement.Text(4);
        driver.configFile = statement.Text(5);
        driver.inUse = statement.Integer(6) != 0;
        drivers.push_back(driver);
    }
    if (result != SQLITE_DONE) {
        drivers.clear();
        return Fail(result);
    }
    std::sort(drivers.begin(), drivers.end(), DeliveredBefore);
    return ERROR_SUCCESS;
}

DWORD SpoolerStore::Add(const DriverRecord& driver)
{
    std::lock_guard<std::mutex> hold(lock_);
    if (readOnly_)
        return RefuseWrite();
    if (!add_) {
        auto statement = std::make_unique<Statement>(
            db_,
            "INSERT INTO drivers (name, environment, version, driver_path, data_file,"
            " config_file, name_key) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)"
            " ON CONFLICT (environment, name_key) DO UPDATE SET name = excluded.name,"
            " version = excluded.version, driver_path = excluded.driver_path,"
            " data_file = excluded.data_file, config_file = excluded.config_file",
            SQLITE_PREPARE_PERSISTENT);
        if (!statement->Ok())
            return Fail(sqlite3_errcode(db_));
        add_ = std::move(statement);
    }
    add_->Bind(1, driver.name);
    add_->Bind(2, driver.environment);
    add_->Bind(3, (long long)driver.version);
    add_->Bind(4, driver.driverPath);
    add_->Bind(5, driver.dataFile);
    add_->Bind(6, driver.configFile);
    add_->Bind(7, WindowsNameKeyText(driver.name));
    // One statement outside BEGIN is a transaction of its own, committed when it is done.
    int result;
    {
        WriteWait wait(db_);
        result = add_->Step();
    }
    if (result == SQLITE_DONE)
        gaveUpWaiting = false;
    DWORD error = result == SQLITE_DONE ? ERROR_SUCCESS : FailToLock(result);
    add_->Reset();
    return error;
}

DWORD SpoolerStore::Delete(const std::string& environment, const std::string& name)
{
    std::lock_guard<std::mutex> hold(lock_);
    if (readOnly_)
        return RefuseWrite();
    return InWriteTransaction([&]() -> DWORD {
        Statement find(db_,
                       "SELECT in_use FROM drivers WHERE environment = ?1 AND name_key = ?2");
        if (!find.Ok())
            return Fail(sqlite3_errcode(db_));
        find.Bind(1, environment);
        find.Bind(2, WindowsNameKeyText(name));
        int result = find.Step();
        if (result == SQLITE_DONE)
            return ERROR_UNKNOWN_PRINTER_DRIVER;
        if (result != SQLITE_ROW)
            return Fail(result);
        if (find.Integer(0) != 0)
            return ERROR_PRINTER_DRIVER_IN_USE;

        Statement remove(db_, "DELETE FROM drivers WHERE environment = ?1 AND name_key = ?2");
        if (!remove.Ok())
            return Fail(sqlite3_errcode(db_));
        remove.Bind(1, environment);
        remove.Bind(2, WindowsNameKeyText(name));
        result = remove.Step();
        return result == SQLITE_DONE ? ERROR_SUCCESS : Fail(result);
    });
}

DWORD SpoolerStore::MarkInUse(const std::string& environment, const std::string& name)
{
    std::lock_guard<std::mutex> hold(lock_);
    if (readOnly_)
        return RefuseWrite();
    Statement statement(
        db_, "UPDATE drivers SET in_use = 1 WHERE environment = ?1 AND name_key = ?2");
    if (!statement.Ok())
        return Fail(sqlite3_errcode(db_));
    statement.Bind(1, environment);
    statement.Bind(2, WindowsNameKeyText(name));
    int result;
    {
        WriteWait wait(db_);
        result = statement.Step();
    }
    if (result != SQLITE_DONE)
        return FailToLock(result);
    gaveUpWaiting = false;
    return sqlite3_changes(db_) == 0 ? ERROR_UNKNOWN_PRINTER_DRIVER : ERROR_SUCCESS;
}

SpoolerStore* ProcessStore(DWORD& error, std::string* cause)
{
    static std::mutex lock;
    static std::unique_ptr<SpoolerStore> store;
    std::lock_guard<std::mutex> hold(lock);
    if (!store) {
        int folderError = MakeFolders(MachineRoot());
        if (folderError != 0) {
            error = RPC_S_SERVER_UNAVAILABLE;
            if (cause != nullptr)
                *cause = MachineRoot() + ": " + ErrnoCause(folderError);
            return nullptr;
        }
        auto opened = std::make_unique<SpoolerStore>(StorePath());
        if (!opened->IsOpen()) {
            error = RPC_S_SERVER_UNAVAILABLE;
            if (cause != nullptr)
                *cause = opened->Cause();
            return nullptr;
        }
        store = std::move(opened);
    }
    error = ERROR_SUCCESS;
    return store.get();
}
