#include "platform/posix/spooler/store/sqlite_statement.h"

#include "platform/posix/support/trace.h"

namespace {

// SQLite names its primary result codes only in its header.
const char* ResultName(int result)
{
    static const char* const kNames[] = {
        "SQLITE_OK",       "SQLITE_ERROR",    "SQLITE_INTERNAL", "SQLITE_PERM",
        "SQLITE_ABORT",    "SQLITE_BUSY",     "SQLITE_LOCKED",   "SQLITE_NOMEM",
        "SQLITE_READONLY", "SQLITE_INTERRUPT", "SQLITE_IOERR",   "SQLITE_CORRUPT",
        "SQLITE_NOTFOUND", "SQLITE_FULL",     "SQLITE_CANTOPEN", "SQLITE_PROTOCOL",
        "SQLITE_EMPTY",    "SQLITE_SCHEMA",   "SQLITE_TOOBIG",   "SQLITE_CONSTRAINT",
        "SQLITE_MISMATCH", "SQLITE_MISUSE",   "SQLITE_NOLFS",    "SQLITE_AUTH",
        "SQLITE_FORMAT",   "SQLITE_RANGE",    "SQLITE_NOTADB",   "SQLITE_NOTICE",
        "SQLITE_WARNING",
    };
    int primary = result & 0xff;
    if (primary == SQLITE_ROW)
        return "SQLITE_ROW";
    if (primary == SQLITE_DONE)
        return "SQLITE_DONE";
    return primary < (int)(sizeof kNames / sizeof kNames[0]) ? kNames[primary] : "SQLITE_?";
}

} // namespace

std::string SqliteCause(sqlite3* db, int result)
{
    // The connection's message names what failed ("no such table: drivers"); without one, or
    // when it speaks of another result, the result's generic text.
    const char* message = db != nullptr && (sqlite3_errcode(db) & 0xff) == (result & 0xff)
                              ? sqlite3_errmsg(db)
                              : sqlite3_errstr(result);
    std::string cause = std::string(ResultName(result)) + " (" + message;
    int primary = result & 0xff;
    int systemError = db != nullptr ? sqlite3_system_errno(db) : 0;
    if (systemError != 0 &&
        (primary == SQLITE_IOERR || primary == SQLITE_CANTOPEN || primary == SQLITE_FULL))
        cause += "; " + ErrnoCause(systemError);
    return cause + ")";
}
