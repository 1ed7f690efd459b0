// SQLite's prepared statements, as the spooler's store uses them: one that finalizes itself, and
// the native cause behind a failed result, for the trace.
#ifndef FOLVANE_PLATFORM_POSIX_SPOOLER_STORE_SQLITE_STATEMENT_H
#define FOLVANE_PLATFORM_POSIX_SPOOLER_STORE_SQLITE_STATEMENT_H

#include <sqlite3.h>

#include <string>

class Statement {
public:
    // flags as sqlite3_prepare_v3 takes them: SQLITE_PREPARE_PERSISTENT for one kept for the
    // process's life.
    Statement(sqlite3* db, const char* sql, unsigned flags = 0)
    {
        if (sqlite3_prepare_v3(db, sql, -1, flags, &statement_, nullptr) != SQLITE_OK) {
            sqlite3_finalize(statement_);
            statement_ = nullptr;
        }
    }
    ~Statement() { sqlite3_finalize(statement_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool Ok() const { return statement_ != nullptr; }
    void Bind(int index, const std::string& text)
    {
        sqlite3_bind_text(statement_, index, text.c_str(), (int)text.size(), SQLITE_TRANSIENT);
    }
    void Bind(int index, long long value) { sqlite3_bind_int64(statement_, index, value); }
    int Step() { return sqlite3_step(statement_); }
    // Ready to run again, with no value bound.
    void Reset()
    {
        sqlite3_reset(statement_);
        sqlite3_clear_bindings(statement_);
    }
    std::string Text(int column) const
    {
        const unsigned char* text = sqlite3_column_text(statement_, column);
        return text ? std::string((const char*)text, (size_t)sqlite3_column_bytes(statement_, column))
                    : std::string();
    }
    long long Integer(int column) const { return sqlite3_column_int64(statement_, column); }

private:
    sqlite3_stmt* statement_ = nullptr;
};

// What SQLite said about a failed result, e.g. "SQLITE_CORRUPT (database disk image is
// malformed)", with the system's error where one lay behind it ("SQLITE_FULL (database or disk
// is full; EFBIG (File too large))"). db may be null (no connection yet): then only the
// result's own text.
std::string SqliteCause(sqlite3* db, int result);

#endif
