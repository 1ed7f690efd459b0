// The spooler's store on its own: what makes a file a store, and the rules of its operations.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/posix/spooler/store/spooler_store.h"
#include "tests/posix/spooler/store/not_a_store.h"
#include "tests/posix/spooler/store/sqlite_waits.h"
#include "tests/posix/spooler/store/store_drivers.h"
#include "tests/support/named_rows.h"
#include "tests/support/temp_folder.h"

namespace {

struct NotAStoreCase : NamedRow {
    std::function<void(const std::string& path)> make;
};

// A store as a later build might write it: our id, a schema this one does not know.
void MakeNewerStore(const std::string& path)
{
    MakeForeignDatabase(path, "PRAGMA application_id = 1465077836;"
                              "PRAGMA user_version = 4;"
                              "CREATE TABLE drivers (name, environment, version, driver_path,"
                              " data_file, config_file, in_use, name_key, more);");
}

class NotAStoreTest : public testing::TestWithParam<NotAStoreCase> {};

TEST_P(NotAStoreTest, DoesNotOpenAndLeavesTheFileAlone)
{
    TempFolder folder;
    std::string path = folder.path() + "spooler.db";
    GetParam().make(path);
    std::string before = TempFolder::Read(path);
    std::vector<std::string> namesBefore = folder.Names();
    {
        SpoolerStore store(path);
        EXPECT_FALSE(store.IsOpen());
    }
    EXPECT_EQ(TempFolder::Read(path), before);
    EXPECT_EQ(folder.Names(), namesBefore);
}

INSTANTIATE_TEST_SUITE_P(
    Files, NotAStoreTest,
    testing::Values(
        NotAStoreCase{"Garbage", WriteGarbage},
        NotAStoreCase{"EmptyFile", [](const std::string& p) { std::ofstream(p).flush(); }},
        NotAStoreCase{"AnotherProgramsDatabase",
                      [](const std::string& p) {
                          MakeForeignDatabase(p, "CREATE TABLE drivers (x); INSERT INTO drivers "
                                                 "VALUES (1);");
                      }},
        NotAStoreCase{"OurIdButAnotherSchemaVersion",
                      [](const std::string& p) {
                          MakeForeignDatabase(p, "PRAGMA application_id = 1465077836;"
                                                 "PRAGMA user_version = 2;"
                                                 "CREATE TABLE drivers (name);");
                      }},
        NotAStoreCase{"OurIdANewerSchema", MakeNewerStore}),
    RowName());

TEST(SpoolerStoreTest, NewerSchemaIsNamedInTheCause)
{
    TempFolder folder;
    std::string path = folder.path() + "spooler.db";
    MakeNewerStore(path);
    SpoolerStore store(path);
    EXPECT_FALSE(store.IsOpen());
    EXPECT_EQ(store.Cause(),
              "a store written by a newer version of winshim (schema 4; this one reads 1 to 3)");
}

TEST(SpoolerStoreTest, MadeOnFirstUseAndKeptAcrossOpenings)
{
    TempFolder folder;
    {
        SpoolerStore store(folder.path() + "spooler.db");
        ASSERT_TRUE(store.IsOpen());
        EXPECT_EQ(store.Add(Driver("Kaldoran 2400 PS")), (DWORD)ERROR_SUCCESS);
    }
    SpoolerStore again(folder.path() + "spooler.db");
    ASSERT_TRUE(again.IsOpen());
    EXPECT_EQ(ListedNames(again), (std::vector<std::string>{"Kaldoran 2400 PS"}));
    // No file of the making is left beside it.
    for (const std::string& name : folder.Names())
        EXPECT_EQ(name.find(".new-"), std::string::npos) << name;
}

TEST(SpoolerStoreTest, ListsByUpperCasedNamePerEnvironment)
{
    TempFolder folder;
    SpoolerStore store(folder.path() + "spooler.db");
    ASSERT_TRUE(store.IsOpen());
    for (const char* name : {"b", "A_", "Ab", "a", "[x]"})
        ASSERT_EQ(store.Add(Driver(name)), (DWORD)ERROR_SUCCESS);
    DriverRecord other = Driver("other");
    other.environment = "Windows NT x86";
    ASSERT_EQ(store.Add(other), (DWORD)ERROR_SUCCESS);

    // Upper-cased, '_' and '[' come after the letters, not before as in lower case.
    EXPECT_EQ(ListedNames(store), (std::vector<std::string>{"a", "Ab", "A_", "b", "[x]"}));
    EXPECT_EQ(ListedNames(store, "windows nt X86"), (std::vector<std::string>{"other"}));
}

TEST(SpoolerStoreTest, SameNameInOtherCaseIsReplacedAndKeepsItsPrinters)
{
    TempFolder folder;
    SpoolerStore store(folder.path() + "spooler.db");
    ASSERT_TRUE(store.IsOpen());
    ASSERT_EQ(store.Add(Driver("Kaldoran 2400 PS", 3)), (DWORD)ERROR_SUCCESS);
    ASSERT_EQ(store.MarkInUse("Windows x64", "KALDORAN 2400 PS"), (DWORD)ERROR_SUCCESS);
    ASSERT_EQ(store.Add(Driver("kaldoran 2400 ps", 9999)), (DWORD)ERROR_SUCCESS);

    std::vector<DriverRecord> drivers;
    ASSERT_EQ(store.List("Windows x64", drivers), (DWORD)ERROR_SUCCESS);
    ASSERT_EQ(drivers.size(), 1u);
    EXPECT_EQ(drivers[0].name, "kaldoran 2400 ps");
    EXPECT_EQ(drivers[0].version, 9999u);
    EXPECT_EQ(drivers[0].dataFile, "d/kaldoran 2400 ps.PPD");
    EXPECT_TRUE(drivers[0].inUse);
    EXPECT_EQ(store.Delete("Windows x64", "Kaldoran 2400 PS"), (DWORD)ERROR_PRINTER_DRIVER_IN_USE);
}

TEST(SpoolerStoreTest, DeleteKnowsUnknownAndBusy)
{
    TempFolder folder;
    SpoolerStore store(folder.path() + "spooler.db");
    ASSERT_TRUE(store.IsOpen());
    ASSERT_EQ(store.Add(Driver("Kaldoran")), (DWORD)ERROR_SUCCESS);
    ASSERT_EQ(store.Add(Driver("Kaldoran Busy")), (DWORD)ERROR_SUCCESS);
    ASSERT_EQ(store.MarkInUse("Windows x64", "Kaldoran Busy"), (DWORD)ERROR_SUCCESS);

    EXPECT_EQ(store.Delete("Windows x64", "nobody"), (DWORD)ERROR_UNKNOWN_PRINTER_DRIVER);
    EXPECT_EQ(store.Delete("Windows NT x86", "Kaldoran"), (DWORD)ERROR_UNKNOWN_PRINTER_DRIVER);
    EXPECT_EQ(store.MarkInUse("Windows x64", "nobody"), (DWORD)ERROR_UNKNOWN_PRINTER_DRIVER);
    EXPECT_EQ(store.Delete("Windows x64", "kaldoran busy"), (DWORD)ERROR_PRINTER_DRIVER_IN_USE);
    EXPECT_EQ(store.Delete("Windows x64", "KALDORAN"), (DWORD)ERROR_SUCCESS);
    EXPECT_EQ(ListedNames(store), (std::vector<std::string>{"Kaldoran Busy"}));
}

// A printer is given the driver by another connection while the deletion waits for the write
// lock. The look at whether a printer uses the driver and the removal are one transaction, so
// the deletion, once it has the lock, must see the printer and refuse. Were they two, the look
// would come before the wait and see no printer, and the removal after it would take away a
// driver in use, or fail on its outdated view of the store. Two processes show this only when
// their timing happens to meet; here the other connection commits exactly while the deletion
// waits, every time.
TEST(SpoolerStoreTest, DeletionSeesAPrinterGivenWhileItWaited)
{
    TempFolder folder;
    std::string path = folder.path() + "spooler.db";
    sqlite3* other = nullptr;
    bool committed = false;
    InstantWaits waits([&] {
        if (!committed)
            committed = sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    });
    {
        SpoolerStore store(path);
        ASSERT_TRUE(store.IsOpen());
        ASSERT_EQ(store.Add(Driver("Kaldoran")), (DWORD)ERROR_SUCCESS);
        ASSERT_EQ(sqlite3_open_v2(path.c_str(), &other, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(other,
                               "BEGIN IMMEDIATE;"
                               "UPDATE drivers SET in_use = 1 WHERE name = 'Kaldoran'",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);

        EXPECT_EQ(store.Delete("Windows x64", "Kaldoran"), (DWORD)ERROR_PRINTER_DRIVER_IN_USE)
            << store.Cause();

        EXPECT_TRUE(committed) << "the deletion never waited for the other connection";
        EXPECT_EQ(ListedNames(store), (std::vector<std::string>{"Kaldoran"}));
    }
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
}

// Another writer keeps its write lock for good (a stopped process, a shell left in BEGIN). The
// first write waits the whole busy timeout for it; every write after that while it holds on
// fails without waiting, so a run of several spooler calls waits once. The cause names the
// holder. Once a write gets the lock again, a later holder is waited for again.
TEST(SpoolerStoreTest, AWriterThatKeepsTheLockIsWaitedForOnce)
{
    TempFolder folder;
    std::string path = folder.path() + "spooler.db";
    sqlite3* other = nullptr;
    InstantWaits waits;
    {
        SpoolerStore store(path);
        ASSERT_TRUE(store.IsOpen());
        ASSERT_EQ(store.Add(Driver("Kaldoran Old")), (DWORD)ERROR_SUCCESS);
        ASSERT_EQ(sqlite3_open_v2(path.c_str(), &other, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);

        EXPECT_EQ(store.Delete("Windows x64", "Kaldoran Old"), (DWORD)RPC_S_SERVER_UNAVAILABLE);
        int waited = waits.Waits();
        EXPECT_GT(waited, 0) << "the first write did not wait for the holder";
        std::string held = "SQLITE_BUSY (database is locked): the store is locked by another "
                           "writer (process " + std::to_string(getpid()) + ", posix_tests), "
                           "held past the 30 s this process waits for it once";
        EXPECT_EQ(store.Cause(), held);
        EXPECT_EQ(store.Delete("Windows x64", "Kaldoran Old"), (DWORD)RPC_S_SERVER_UNAVAILABLE);
        EXPECT_EQ(store.Add(Driver("Kaldoran New")), (DWORD)RPC_S_SERVER_UNAVAILABLE);
        EXPECT_EQ(store.Cause(), held);
        EXPECT_EQ(store.MarkInUse("Windows x64", "Kaldoran Old"), (DWORD)RPC_S_SERVER_UNAVAILABLE);
        EXPECT_EQ(waits.Waits(), waited) << "a write after the first waited for the holder again";
        // Reading never needed the lock.
        EXPECT_EQ(ListedNames(store), (std::vector<std::string>{"Kaldoran Old"}));

        ASSERT_EQ(sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
        EXPECT_EQ(store.Add(Driver("Kaldoran New")), (DWORD)ERROR_SUCCESS);
        ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
        EXPECT_EQ(store.Delete("Windows x64", "Kaldoran New"), (DWORD)RPC_S_SERVER_UNAVAILABLE);
        EXPECT_GT(waits.Waits(), waited) << "a new holder was not waited for";
        ASSERT_EQ(sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
        EXPECT_EQ(store.Delete("Windows x64", "Kaldoran New"), (DWORD)ERROR_SUCCESS);
    }
    sqlite3_close(other);
}

} // namespace

// WINSHIM_STORE_WAIT, read once by the store: a test that holds the store on purpose sets a
// short wait; any value that is not a whole number of seconds the store can live with keeps the
// default, rather than making every write fail at once (0) or wait for hours.
struct StoreWaitRow : NamedRow {
    const char* setting;
    int ms;
};

class StoreWaitTest : public testing::TestWithParam<StoreWaitRow> {};

TEST_P(StoreWaitTest, SettingGivesTheWait)
{
    EXPECT_EQ(StoreWaitMs(GetParam().setting), GetParam().ms);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, StoreWaitTest,
    testing::Values(StoreWaitRow{{"unset"}, nullptr, 30000}, StoreWaitRow{{"empty"}, "", 30000},
                    StoreWaitRow{{"three"}, "3", 3000}, StoreWaitRow{{"hour"}, "3600", 3600000},
                    StoreWaitRow{{"zero"}, "0", 30000}, StoreWaitRow{{"over_an_hour"}, "3601", 30000},
                    StoreWaitRow{{"negative"}, "-5", 30000}, StoreWaitRow{{"unit"}, "5s", 30000},
                    StoreWaitRow{{"space"}, " 5", 30000},
                    StoreWaitRow{{"huge"}, "99999999999999999999", 30000}),
    RowName());
