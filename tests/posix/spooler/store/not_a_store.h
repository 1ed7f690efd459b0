// Files at the store's path that are no store of ours, for the tests that the store leaves such a
// file alone and the tests that it says why it did not open.
#ifndef FOLVANE_TESTS_POSIX_NOT_A_STORE_H
#define FOLVANE_TESTS_POSIX_NOT_A_STORE_H

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <string>

// A file that is no database at all.
inline void WriteGarbage(const std::string& path)
{
    std::ofstream(path) << std::string(5000, 'g');
}

// An SQLite database that is not a store of ours: sql run on a new database.
inline void MakeForeignDatabase(const std::string& path, const char* sql)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
}

#endif
