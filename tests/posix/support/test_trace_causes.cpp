// The native cause a refusal leaves in the trace beside the code the caller sees, and the name a
// search hands out for a file whose name no Windows file could have.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "platform/platform.h"
#include "platform/posix/spooler/store/spooler_store.h"
#include "tests/posix/spooler/store/not_a_store.h"
#include "tests/posix/spooler/store/sqlite_waits.h"
#include "tests/support/named_rows.h"
#include "tests/support/temp_folder.h"

namespace {

// call builds its files in the given folder and returns the API call's result; code is the last
// error expected, and line is the single trace line expected.
struct CauseCase : NamedRow {
    // Makes what the call needs in folder and makes the call; its result.
    std::function<BOOL(const TempFolder& folder)> call;
    DWORD code;
    // The trace line, given the folder's path (with its trailing slash).
    std::function<std::string(const std::string& folder)> line;
};

// Each test sends the trace to a file in its own folder through WINSHIM_TRACE and unsets it
// afterwards, so the variable does not stay set for later tests. traceFolder is made before SetUp
// runs and removed after TearDown.
class TraceCauseTest : public testing::TestWithParam<CauseCase> {
protected:
    void SetUp() override { setenv("WINSHIM_TRACE", (traceFolder.path() + "trace").c_str(), 1); }
    void TearDown() override { unsetenv("WINSHIM_TRACE"); }
    TempFolder traceFolder;
};

TEST_P(TraceCauseTest, GivesTheCauseBesideTheCode)
{
    TempFolder folder;
    EXPECT_FALSE(GetParam().call(folder));
    EXPECT_EQ(GetLastError(), GetParam().code);
    // The whole trace file must be exactly this one line, so the failing call writes one line and
    // nothing else.
    EXPECT_EQ(TempFolder::Read(traceFolder.path() + "trace"), GetParam().line(folder.path()) + "\n");
}

const char kNoSuchFile[] = "ENOENT (No such file or directory)";

// Each line gives the function, the path, the cause, then "->" and the code's decimal value: 2 for
// ERROR_FILE_NOT_FOUND, 3 for ERROR_PATH_NOT_FOUND, 5 for ERROR_ACCESS_DENIED and 123 for
// ERROR_INVALID_NAME. Where an errno failed, the cause is its name and text.
INSTANTIATE_TEST_SUITE_P(
    Refusals, TraceCauseTest,
    testing::Values(
        CauseCase{"CopyOfMissingSource",
                  [](const TempFolder& f) {
                      return CopyFileA((f.path() + "K2400.PPD").c_str(), (f.path() + "c").c_str(),
                                       FALSE);
                  },
                  ERROR_FILE_NOT_FOUND,
                  [](const std::string& p) {
                      return "CopyFileA: " + p + "K2400.PPD: " + kNoSuchFile + " -> 2";
                  }},
        CauseCase{"CopyIntoMissingFolder",
                  [](const TempFolder& f) {
                      // Put returns a path with '/', while the destination is written with a
                      // backslash, as a Windows caller would write it.
                      return CopyFileA(f.Put("K2400.PPD", "k").c_str(),
                                       (f.path() + "gone\\K2400.PPD").c_str(), FALSE);
                  },
                  ERROR_PATH_NOT_FOUND,
                  [](const std::string& p) {
                      // The trace shows the destination with '/' in the backslash's place.
                      return "CopyFileA: " + p + "gone/K2400.PPD: " + kNoSuchFile + " -> 3";
                  }},
        CauseCase{"CopyOverFolder",
                  [](const TempFolder& f) {
                      // A folder stands where the copy would go, and the cause is the program's
                      // own words rather than an errno.
                      mkdir((f.path() + "K2400.PPD").c_str(), 0755);
                      return CopyFileA(f.Put("new.PPD", "k").c_str(),
                                       (f.path() + "K2400.PPD").c_str(), FALSE);
                  },
                  ERROR_ACCESS_DENIED,
                  [](const std::string& p) {
                      return "CopyFileA: " + p + "K2400.PPD: a folder of that name is there -> 5";
                  }},
        CauseCase{"CopyOfWildcardName",
                  [](const TempFolder& f) {
                      // On Linux a file may hold '?' in its name, yet the call refuses the name
                      // with ERROR_INVALID_NAME even though the file exists.
                      f.Put("a?b.PPD", "k");
                      return CopyFileA((f.path() + "a?b.PPD").c_str(), (f.path() + "c").c_str(),
                                       FALSE);
                  },
                  ERROR_INVALID_NAME,
                  [](const std::string& p) {
                      return "CopyFileA: " + p + "a?b.PPD: '?' or '*' in a name -> 123";
                  }},
        // A wildcard is named before any other character no name holds, wherever it stands.
        CauseCase{"CopyOfBarThenStarName",
                  [](const TempFolder& f) {
                      // '|' comes first in this name, yet the cause given is the wildcard.
                      f.Put("a|b*.PPD", "k");
                      return CopyFileA((f.path() + "a|b*.PPD").c_str(), (f.path() + "c").c_str(),
                                       FALSE);
                  },
                  ERROR_INVALID_NAME,
                  [](const std::string& p) {
                      return "CopyFileA: " + p + "a|b*.PPD: '?' or '*' in a name -> 123";
                  }},
        CauseCase{"AttributesOfMissingFile",
                  [](const TempFolder& f) {
                      return SetFileAttributesA((f.path() + "K2400.PPD").c_str(),
                                                FILE_ATTRIBUTE_ARCHIVE);
                  },
                  ERROR_FILE_NOT_FOUND,
                  [](const std::string& p) {
                      return "SetFileAttributesA: " + p + "K2400.PPD: " + kNoSuchFile + " -> 2";
                  }},
        CauseCase{"SearchOfMissingFolder",
                  [](const TempFolder& f) -> BOOL {
                      WIN32_FIND_DATAA data;
                      return FindFirstFileA((f.path() + "gone\\*.PPD").c_str(), &data) !=
                             INVALID_HANDLE_VALUE;
                  },
                  ERROR_PATH_NOT_FOUND,
                  [](const std::string& p) {
                      // For a search, the traced path is the folder, without the "*.PPD" pattern.
                      return "FindFirstFileA: " + p + "gone/: " + kNoSuchFile + " -> 3";
                  }}),
    RowName());

// make puts something at the store's path before the store is opened; cause is what Cause() must
// then say.
struct StoreCauseCase : NamedRow {
    std::function<void(const std::string& path)> make;
    std::string cause;
};

class StoreCauseTest : public testing::TestWithParam<StoreCauseCase> {};

TEST_P(StoreCauseTest, SaysWhyTheStoreDidNotOpen)
{
    TempFolder folder;
    std::string path = folder.path() + "spooler.db";
    GetParam().make(path);
    // The store opens in its constructor; when opening fails, IsOpen is false and Cause holds the
    // reason.
    SpoolerStore store(path);
    EXPECT_FALSE(store.IsOpen());
    EXPECT_EQ(store.Cause(), GetParam().cause);
}

INSTANTIATE_TEST_SUITE_P(
    Files, StoreCauseTest,
    testing::Values(
        StoreCauseCase{"Garbage", WriteGarbage, "SQLITE_NOTADB (file is not a database)"},
        StoreCauseCase{"AnotherProgramsDatabase",
                       [](const std::string& p) {
                           // A valid SQLite file with another program's table: the cause names its
                           // application_id and user_version, here 0 and 7.
                           MakeForeignDatabase(p, "PRAGMA user_version = 7; CREATE TABLE t (x);");
                       },
                       "not a spooler store (application_id 0, user_version 7)"},
        StoreCauseCase{"FolderInItsPlace",
                       [](const std::string& p) { mkdir(p.c_str(), 0755); },
                       "SQLITE_CANTOPEN (unable to open database file; EISDIR (Is a directory))"}),
    RowName());

// Environment and version are fixed so that Delete and MarkInUse below can name the driver added
// here.
DriverRecord Driver(const std::string& name)
{
    DriverRecord driver;
    driver.name = name;
    driver.environment = "Windows x64";
    driver.version = 3;
    return driver;
}

struct BusyCase : NamedRow {
    // An operation on the store; its code.
    std::function<DWORD(SpoolerStore& store)> operation;
};

class BusyStoreTest : public testing::TestWithParam<BusyCase> {};

// A store that opened, and then another connection holds its write lock for longer than the
// store waits: the operation fails, and says so, for the trace and spoolctl. (The wait costs
// no time: InstantWaits.)
TEST_P(BusyStoreTest, SaysTheStoreWasLocked)
{
    TempFolder folder;
    std::string path = folder.path() + "spooler.db";
    // Lives for the whole test, so each wait the store makes in the block below is counted by it.
    InstantWaits waits;
    // Declared outside the block, so the other connection outlives the store and is rolled back
    // and closed only after the store is gone.
    sqlite3* other = nullptr;
    {
        SpoolerStore store(path);
        ASSERT_TRUE(store.IsOpen());
        // Added before the lock is taken, so the driver that Delete and MarkInUse name exists.
        ASSERT_EQ(store.Add(Driver("Kaldoran")), (DWORD)ERROR_SUCCESS);
        ASSERT_EQ(sqlite3_open_v2(path.c_str(), &other, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
        // BEGIN IMMEDIATE takes the write lock at once and holds it until the ROLLBACK below.
        ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);

        // A locked store reaches the caller as RPC_S_SERVER_UNAVAILABLE, the same code for each of
        // the three operations.
        EXPECT_EQ(GetParam().operation(store), (DWORD)RPC_S_SERVER_UNAVAILABLE);
        // The holder named is this test's own process, because the other connection was opened
        // here.
        EXPECT_EQ(store.Cause(), "SQLITE_BUSY (database is locked): the store is locked by "
                                 "another writer (process " + std::to_string(getpid()) +
                                 ", posix_tests), held past the 30 s this process waits for "
                                 "it once");
        // At least one counted wait shows the store did wait before giving up.
        EXPECT_GT(waits.Waits(), 0);
    }
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
}

INSTANTIATE_TEST_SUITE_P(
    Operations, BusyStoreTest,
    testing::Values(
        BusyCase{"Add", [](SpoolerStore& s) { return s.Add(Driver("Kaldoran New")); }},
        BusyCase{"Delete", [](SpoolerStore& s) { return s.Delete("Windows x64", "Kaldoran"); }},
        BusyCase{"MarkInUse",
                 [](SpoolerStore& s) { return s.MarkInUse("Windows x64", "Kaldoran"); }}),
    RowName());

// A Linux name holding a backslash cannot be handed out as it is: joined to its folder it would
// name b.PPD in the folder a. It comes back with '?' in the backslash's place, and a copy of it
// is refused instead of reaching the other file.
TEST(SearchTest, HandsOutABackslashAsAQuestionMarkThatNoCopyTakes)
{
    TempFolder folder;
    // The file's name holds a real backslash character.
    folder.Put("a\\b.PPD", "k");
    mkdir((folder.path() + "a").c_str(), 0755);
    // This is the file a join that turned the backslash into a slash would reach; it has different
    // content so it can be told apart.
    folder.Put("a/b.PPD", "the other file");

    WIN32_FIND_DATAA data;
    HANDLE search = FindFirstFileA((folder.path() + "*.PPD").c_str(), &data);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    EXPECT_STREQ(data.cFileName, "a?b.PPD");
    // The folder a does not match *.PPD, so the search has exactly one result.
    EXPECT_FALSE(FindNextFileA(search, &data));
    FindClose(search);

    EXPECT_FALSE(CopyFileA((folder.path() + "a?b.PPD").c_str(), (folder.path() + "c").c_str(), FALSE));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_NAME);
    // Read gives empty for a missing file, so this shows that c was never made.
    EXPECT_EQ(TempFolder::Read(folder.path() + "c"), "");
}

} // namespace
