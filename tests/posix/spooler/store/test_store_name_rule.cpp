// Driver names as Windows compares them, in the spooler's store: the store's rule, the stores
// written before the rule and brought to it when opened.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/spooler/store/spooler_store.h"
#include "tests/posix/spooler/store/store_drivers.h"
#include "tests/support/named_rows.h"
#include "tests/support/temp_folder.h"

namespace {

// The names as a set: which of two names the store kept is the question, not their order.
std::multiset<std::string> Names(SpoolerStore& store, const char* environment = "Windows x64")
{
    std::vector<std::string> names = ListedNames(store, environment);
    return std::multiset<std::string>(names.begin(), names.end());
}

// Two names registered one after the other (Windows-1252 bytes), and whether the spooler keeps
// one driver for both. Both ends of each range that folds, and the neighbours that must not.
struct NamePair : NamedRow {
    const char* first;
    const char* second;
    bool one;
};

class StoreNameTest : public testing::TestWithParam<NamePair> {};

TEST_P(StoreNameTest, SecondReplacesFirstOnlyWhenWindowsTakesThemForOne)
{
    TempFolder folder;
    SpoolerStore store(folder.path() + "spooler.db");
    ASSERT_TRUE(store.IsOpen());
    ASSERT_EQ(store.Add(Driver(GetParam().first)), (DWORD)ERROR_SUCCESS);
    ASSERT_EQ(store.Add(Driver(GetParam().second)), (DWORD)ERROR_SUCCESS);
    if (GetParam().one) {
        EXPECT_EQ(Names(store), (std::multiset<std::string>{GetParam().second}));
        EXPECT_EQ(store.Delete("Windows x64", GetParam().first), (DWORD)ERROR_SUCCESS);
    } else {
        EXPECT_EQ(Names(store),
                  (std::multiset<std::string>{GetParam().first, GetParam().second}));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Windows1252, StoreNameTest,
    testing::Values(NamePair{"FirstLetter", "Kaldoran a", "Kaldoran A", true},
                    NamePair{"LastLetter", "Kaldoran z", "Kaldoran Z", true},
                    NamePair{"AccentedCapital", "Kaldoran Caf\xe9 PS", "Kaldoran CAF\xc9 PS", true},
                    NamePair{"FirstLatin1Letter", "Kaldoran \xe0", "Kaldoran \xc0", true},
                    NamePair{"LastLatin1Letter", "Kaldoran \xfe", "Kaldoran \xde", true},
                    NamePair{"YDiaeresis", "Kaldoran \xff", "Kaldoran \x9f", true},
                    NamePair{"SCaron", "Kaldoran \x9a", "Kaldoran \x8a", true},
                    NamePair{"OeLigature", "Kaldoran \x9c", "Kaldoran \x8c", true},
                    NamePair{"ZCaron", "Kaldoran \x9e", "Kaldoran \x8e", true},
                    NamePair{"SharpSIsNotDoubleS", "Kaldoran Stra\xdf" "e", "Kaldoran STRASSE",
                             false},
                    NamePair{"SharpSIsNotYDiaeresis", "Kaldoran \xdf", "Kaldoran \xff", false},
                    NamePair{"SharpSIsNotInvertedQuestionMark", "Kaldoran Stra\xdf" "e",
                             "Kaldoran Stra\xbf" "e", false},
                    NamePair{"DivisionIsNotMultiplication", "Kaldoran \xf7", "Kaldoran \xd7",
                             false},
                    NamePair{"MicroSignIsNotM", "Kaldoran \xb5", "Kaldoran M", false},
                    NamePair{"BacktickIsNotAt", "Kaldoran `", "Kaldoran @", false}),
    RowName());

// The schema of the stores written before names were compared the Windows way, word for word:
// today's (WITHOUT ROWID) and the earlier rowid table.
const char kNoCaseStore[] =
    "PRAGMA application_id = 1465077836;"
    "PRAGMA user_version = 1;"
    "PRAGMA journal_mode = WAL;"
    "CREATE TABLE drivers ("
    "  environment TEXT NOT NULL COLLATE NOCASE,"
    "  name TEXT NOT NULL COLLATE NOCASE,"
    "  version INTEGER NOT NULL,"
    "  driver_path TEXT NOT NULL,"
    "  data_file TEXT NOT NULL,"
    "  config_file TEXT NOT NULL,"
    "  in_use INTEGER NOT NULL DEFAULT 0,"
    "  PRIMARY KEY (environment, name)"
    ")";

// Drivers such a store could hold: twins that NOCASE kept apart and the Windows rule takes for
// one (the one in use must stay, though its name comes second byte for byte; of two unused, the
// first byte for byte), a pair that stays two, and a twin in another environment, which is a
// name of its own there.
const char kNoCaseDrivers[] =
    "INSERT INTO drivers VALUES"
    " ('Windows x64', 'Kaldoran Caf\xe9 PS', 9999, 'd/a', 'd/CAFE1.PPD', 'd/c', 1),"
    " ('Windows x64', 'Kaldoran CAF\xc9 PS', 3, 'd/a', 'd/CAFE2.PPD', 'd/c', 0),"
    " ('Windows x64', 'Kaldoran \x9a', 3, 'd/a', 'd/S1.PPD', 'd/c', 0),"
    " ('Windows x64', 'Kaldoran \x8a', 3, 'd/a', 'd/S2.PPD', 'd/c', 0),"
    " ('Windows x64', 'Kaldoran Stra\xdf" "e', 3, 'd/a', 'd/S3.PPD', 'd/c', 0),"
    " ('Windows x64', 'Kaldoran STRASSE', 3, 'd/a', 'd/S4.PPD', 'd/c', 0),"
    " ('Windows NT x86', 'Kaldoran caf\xe9 ps', 3, 'd/a', 'd/x.PPD', 'd/c', 0);";

struct OldStore : NamedRow {
    const char* tableEnd;
};

class MigrationTest : public testing::TestWithParam<OldStore> {
protected:
    std::string MakeOldStore(const TempFolder& folder)
    {
        std::string path = folder.path() + "spooler.db";
        sqlite3* db = nullptr;
        EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        std::string sql = std::string(kNoCaseStore) + GetParam().tableEnd + ";" + kNoCaseDrivers;
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
            << sqlite3_errmsg(db);
        sqlite3_close(db);
        return path;
    }

    // The rows of a query, each as its columns joined by '|'.
    static std::multiset<std::string> Rows(const std::string& path, const char* sql)
    {
        sqlite3* db = nullptr;
        sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
        std::multiset<std::string> rows;
        sqlite3_exec(
            db, sql,
            [](void* into, int count, char** values, char**) {
                std::string row;
                for (int i = 0; i < count; i++)
                    row += (i ? "|" : "") + std::string(values[i] ? values[i] : "NULL");
                static_cast<std::multiset<std::string>*>(into)->insert(row);
                return 0;
            },
            &rows, nullptr);
        sqlite3_close(db);
        return rows;
    }
};

TEST_P(MigrationTest, TwinsMergeAndTheSetAsideStayReadable)
{
    TempFolder folder;
    std::string path = MakeOldStore(folder);
    {
        SpoolerStore store(path);
        ASSERT_TRUE(store.IsOpen()) << store.Cause();
        std::vector<DriverRecord> drivers;
        ASSERT_EQ(store.List("Windows x64", drivers), (DWORD)ERROR_SUCCESS);
        std::multiset<std::string> kept;
        for (const DriverRecord& driver : drivers)
            kept.insert(driver.name + "|" + std::to_string(driver.version) + "|" +
                        driver.dataFile + "|" + (driver.inUse ? "busy" : "free"));
        EXPECT_EQ(kept, (std::multiset<std::string>{
                            "Kaldoran Caf\xe9 PS|9999|d/CAFE1.PPD|busy",
                            "Kaldoran \x8a|3|d/S2.PPD|free",
                            "Kaldoran Stra\xdf" "e|3|d/S3.PPD|free",
                            "Kaldoran STRASSE|3|d/S4.PPD|free",
                        }));
        EXPECT_EQ(Names(store, "Windows NT x86"),
                  (std::multiset<std::string>{"Kaldoran caf\xe9 ps"}));
        // From now on the rule holds for what is registered, and for a printer's driver.
        ASSERT_EQ(store.Add(Driver("kaldoran caf\xe9 ps")), (DWORD)ERROR_SUCCESS);
        EXPECT_EQ(store.Delete("Windows x64", "KALDORAN CAF\xc9 PS"),
                  (DWORD)ERROR_PRINTER_DRIVER_IN_USE);
        EXPECT_EQ(Names(store).count("kaldoran caf\xe9 ps"), 1u);
        EXPECT_EQ(Names(store).size(), 4u);
    }
    EXPECT_EQ(Rows(path, "SELECT * FROM merged_drivers"),
              (std::multiset<std::string>{
                  "Windows x64|Kaldoran CAF\xc9 PS|3|d/a|d/CAFE2.PPD|d/c|0",
                  "Windows x64|Kaldoran \x9a|3|d/a|d/S1.PPD|d/c|0",
              }));
    EXPECT_EQ(Rows(path, "PRAGMA user_version"), (std::multiset<std::string>{"3"}));
    // Opened again, it is left as it is.
    SpoolerStore again(path);
    ASSERT_TRUE(again.IsOpen()) << again.Cause();
    EXPECT_EQ(Names(again).size(), 4u);
    EXPECT_EQ(Rows(path, "SELECT count(*) FROM merged_drivers"), (std::multiset<std::string>{"2"}));
}

TEST_P(MigrationTest, OpenersAtOnceMigrateOnce)
{
    TempFolder folder;
    std::string path = MakeOldStore(folder);
    const int kOpeners = 6;
    std::vector<std::thread> openers;
    std::vector<std::string> outcomes(kOpeners);
    for (int i = 0; i < kOpeners; i++)
        openers.emplace_back([&, i] {
            SpoolerStore store(path);
            outcomes[i] = store.IsOpen() ? std::to_string(Names(store).size()) : store.Cause();
        });
    for (std::thread& opener : openers)
        opener.join();
    for (const std::string& outcome : outcomes)
        EXPECT_EQ(outcome, "4");
    EXPECT_EQ(Rows(path, "SELECT count(*) FROM merged_drivers"), (std::multiset<std::string>{"2"}));
}

INSTANTIATE_TEST_SUITE_P(StoresOfSchema1, MigrationTest,
                         testing::Values(OldStore{"WithoutRowid", " WITHOUT ROWID"},
                                         OldStore{"RowidTable", ""}),
                         RowName());

// A store of schema 2 keyed the micro sign by the Greek capital mu, the uppercase it shares with
// the Greek small mu but no case pair of its own: opened now, its keys are made again, so the
// driver is found by its own name (not refused as unknown) and registered again once, not twice.
TEST(SchemaTwoStoreTest, MicroSignKeysAreMadeAgain)
{
    TempFolder folder;
    std::string path = folder.path() + "spooler.db";
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    const char kSchemaTwo[] =
        "PRAGMA application_id = 1465077836;"
        "PRAGMA user_version = 2;"
        "CREATE TABLE drivers (environment TEXT NOT NULL COLLATE NOCASE, name TEXT NOT NULL,"
        "  name_key TEXT NOT NULL, version INTEGER NOT NULL, driver_path TEXT NOT NULL,"
        "  data_file TEXT NOT NULL, config_file TEXT NOT NULL, in_use INTEGER NOT NULL DEFAULT 0,"
        "  PRIMARY KEY (environment, name_key)) WITHOUT ROWID;"
        "INSERT INTO drivers VALUES"
        " ('Windows x64', 'Kaldoran \xb5', 'KALDORAN \xce\x9c', 3, 'd/a', 'd/M.PPD', 'd/c', 0),"
        " ('Windows x64', 'Kaldoran Caf\xe9', 'KALDORAN CAF\xc3\x89', 3, 'd/a', 'd/C.PPD', 'd/c', 0);";
    ASSERT_EQ(sqlite3_exec(db, kSchemaTwo, nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db);
    sqlite3_close(db);
    {
        SpoolerStore store(path);
        ASSERT_TRUE(store.IsOpen()) << store.Cause();
        ASSERT_EQ(store.Add(Driver("Kaldoran \xb5")), (DWORD)ERROR_SUCCESS);
        EXPECT_EQ(Names(store), (std::multiset<std::string>{"Kaldoran \xb5", "Kaldoran Caf\xe9"}));
        EXPECT_EQ(store.Delete("Windows x64", "KALDORAN CAF\xc9"), (DWORD)ERROR_SUCCESS);
        EXPECT_EQ(store.Delete("Windows x64", "Kaldoran \xb5"), (DWORD)ERROR_SUCCESS);
        EXPECT_EQ(Names(store), (std::multiset<std::string>{}));
    }
}

} // namespace
