// A name asked for in another letter case is the file that is there, as on NTFS: a copy writes
// that file and keeps its name, and the other file functions reach it.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/files/existing_names.h"
#include "platform/posix/support/native_path.h"
#include "tests/support/named_rows.h"
#include "tests/support/temp_folder.h"

// The program's fopen, reached by name; the C library's stands for what --wrap would name.
extern "C" FILE* __wrap_fopen(const char* path, const char* mode);
extern "C" FILE* __real_fopen(const char* path, const char* mode)
{
    return fopen(path, mode);
}

namespace {

struct CaseRow : NamedRow {
    std::string there;              // the name in the destination folder (UTF-8)
    std::string asked;              // the destination the copy is given
    std::vector<std::string> after; // the folder's names after the copy
};

// As the program calls them: names in its code page.
class CopyOverAnotherCaseTest : public testing::TestWithParam<CaseRow> {
protected:
    void SetUp() override { SetNamesInCodePage(true); }
    void TearDown() override { SetNamesInCodePage(false); }
};

TEST_P(CopyOverAnotherCaseTest, WritesTheFileThereUnderItsName)
{
    TempFolder source;
    TempFolder folder;
    std::string from = source.Put("new", "v2");
    folder.Put(GetParam().there, "v1");
    ASSERT_TRUE(CopyFileA(from.c_str(), (folder.path() + GetParam().asked).c_str(), FALSE))
        << GetLastError();
    EXPECT_EQ(folder.Names(), GetParam().after);
    std::string written = GetParam().after.size() == 1 ? GetParam().there : GetParam().asked;
    EXPECT_EQ(TempFolder::Read(folder.path() + written), "v2");
}

INSTANTIATE_TEST_SUITE_P(
    Names, CopyOverAnotherCaseTest,
    testing::Values(
        CaseRow{"AsciiLower", "PSCRIPT.DLL", "pscript.dll", {"PSCRIPT.DLL"}},
        // The name asked for in the program's code page, as the A functions take it.
        CaseRow{"AccentedUpper", "Caf\u00e9.PPD", "CAF\xc9.PPD", {"Caf\u00e9.PPD"}},
        // Windows' rule, not a wider one: no fold of ß onto SS, nor of a longer name.
        CaseRow{"SharpSStaysTwo", "Stra\u00dfe.PPD", "STRASSE.PPD",
                {"STRASSE.PPD", "Stra\u00dfe.PPD"}},
        // A name this disk holds in the code page's bytes, not UTF-8, is that name too.
        CaseRow{"CodePageBytesOnDisk", "Caf\xe9.PPD", "caf\xe9.ppd", {"Caf\xe9.PPD"}},
        CaseRow{"LongerNameIsAnother", "K.PPD", "k.ppdx", {"K.PPD", "k.ppdx"}}),
    RowName());

TEST(ExistingNamesTest, AttributesReachTheFileInAnotherCase)
{
    TempFolder folder;
    std::string there = folder.Put("PSCRIPT.DLL", "v1");
    ASSERT_TRUE(SetFileAttributesA((folder.path() + "pscript.dll").c_str(),
                                   FILE_ATTRIBUTE_READONLY))
        << GetLastError();
    struct stat info;
    ASSERT_EQ(stat(there.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0222, 0u);
    chmod(there.c_str(), 0644);
}

// The folder's names are kept between look-ups; a change by another process, which moves the
// folder's change time, is seen.
TEST(ExistingNamesTest, NameAnotherProcessAddedIsFound)
{
    TempFolder folder;
    folder.Put("A.PPD", "a");
    std::string path;
    EXPECT_FALSE(FindExistingPath(folder.path() + "b.ppd", path));
    folder.Put("B.PPD", "b");
    // Another second, whatever the clock's tick: the change is never lost to its resolution.
    struct timespec later[2] = {{0, UTIME_OMIT}, {time(nullptr) + 5, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, folder.path().c_str(), later, 0), 0);
    EXPECT_TRUE(FindExistingPath(folder.path() + "b.ppd", path));
    EXPECT_EQ(path, folder.path() + "B.PPD");
}

// Linux holds two names Windows takes for one: asked for exactly, either is itself, whether the
// folder's names are kept yet or not.
TEST(ExistingNamesTest, TheNameAsAskedBeforeItsTwin)
{
    SetNameKeepingForTests(true, FolderClockForTests::kReal);
    TempFolder folder;
    folder.Put("K3100C.PPD", "upper");
    folder.Put("k3100c.ppd", "lower");
    for (int look = 0; look < 2; look++) { // the second after a miss has kept the names
        for (const char* name : {"K3100C.PPD", "k3100c.ppd"})
            EXPECT_EQ(ExistingPath(folder.path() + name), folder.path() + name) << look;
        EXPECT_EQ(ExistingPath(folder.path() + "none.ppd"), folder.path() + "none.ppd");
    }
}

// The program's fopen (the linker sends its calls here) reads a PPD in another letter case, and
// a name that is nowhere fails as the C library's does.
TEST(ExistingNamesTest, ProgramsFopenFindsAnotherCase)
{
    TempFolder folder;
    folder.Put("K3100C.PPD", "*NickName");
    FILE* file = __wrap_fopen((folder.path() + "k3100c.ppd").c_str(), "rb");
    ASSERT_NE(file, nullptr);
    char text[16] = {};
    EXPECT_EQ(fread(text, 1, sizeof text - 1, file), 9u);
    EXPECT_STREQ(text, "*NickName");
    fclose(file);
    errno = 0;
    EXPECT_EQ(__wrap_fopen((folder.path() + "none.ppd").c_str(), "rb"), nullptr);
    EXPECT_EQ(errno, ENOENT);
}

// A setup copying many new PPDs misses on each: the folder is read once, and its own copies
// (which the kernel tells of too) keep the names kept true.
TEST(ExistingNamesTest, ManyNewNamesReadTheFolderOnce)
{
    SetNameKeepingForTests(true, FolderClockForTests::kReal);
    TempFolder source;
    TempFolder folder;
    std::string from = source.Put("new", "v");
    for (int i = 0; i < 200; i++) {
        std::string name = "M" + std::to_string(i) + ".PPD";
        ASSERT_TRUE(CopyFileA(from.c_str(), (folder.path() + name).c_str(), FALSE));
    }
    std::string path;
    EXPECT_TRUE(FindExistingPath(folder.path() + "m7.ppd", path));
    EXPECT_EQ(path, folder.path() + "M7.PPD");
    EXPECT_EQ(FolderReadsForTests(), 1u);
}

// More changes at once than the kernel queues for a watch: it drops the rest and says so, and
// the folder is read again rather than trusted without them.
TEST(ExistingNamesTest, ChangesTheKernelDroppedReadTheFolderAgain)
{
    SetNameKeepingForTests(true, FolderClockForTests::kReal);
    long queued = 0;
    if (FILE* limit = fopen("/proc/sys/fs/inotify/max_queued_events", "r")) {
        if (fscanf(limit, "%ld", &queued) != 1)
            queued = 0;
        fclose(limit);
    }
    if (queued <= 0 || queued > 100000)
        GTEST_SKIP() << "the kernel's queue of changes is " << queued;
    TempFolder folder;
    EXPECT_EQ(ExistingPath(folder.path() + "k3100c.ppd"), folder.path() + "k3100c.ppd");
    for (long i = 0; i <= queued; i++)
        close(open((folder.path() + "F" + std::to_string(i)).c_str(), O_CREAT | O_WRONLY, 0644));
    folder.Put("k3100c.ppd", "theirs"); // told of no more
    EXPECT_EQ(ExistingPath(folder.path() + "K3100C.PPD"), folder.path() + "k3100c.ppd");
    EXPECT_EQ(FolderReadsForTests(), 2u);
}

// Another process's change to a folder whose names the setup keeps, made in the same tick of the
// file system's clock as the setup's own copy or look before it: the next copy must see it,
// whether the kernel tells of changes (watched) or the folder's times alone are left.
struct RaceRow : NamedRow {
    bool watch;                // the kernel may be asked to tell of changes
    FolderClockForTests clock; // what the folder's times and the clock read
    std::string first;         // the setup's own copy before the change; empty: only a look
    std::function<void(const std::string&)> other; // the other process's change, in the folder
    std::string then;                              // the setup's next copy
    std::vector<std::string> after;                // the folder's names after it
    std::string written; // the name that holds the second copy's bytes
};

class ChangeInTheSameTickTest : public testing::TestWithParam<RaceRow> {
protected:
    void SetUp() override { SetNameKeepingForTests(GetParam().watch, GetParam().clock); }
    void TearDown() override { SetNameKeepingForTests(true, FolderClockForTests::kReal); }
};

void InAnotherProcess(const std::function<void()>& change)
{
    pid_t child = fork();
    if (child == 0) {
        change();
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

void Create(const std::string& path)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0 || write(fd, "theirs", 6) != 6)
        _exit(1);
    close(fd);
}

void Rename(const std::string& from, const std::string& to)
{
    if (rename(from.c_str(), to.c_str()) != 0)
        _exit(1);
}

// The folder's last-write time put back after the change to what it was before it (utime): the
// folder then reads as of the setup's last copy or look, as when both fell in one tick.
std::function<void(const std::string&)> TimesPutBack(
    std::function<void(const std::string&)> change)
{
    return [change](const std::string& folder) {
        struct stat before;
        if (stat(folder.c_str(), &before) != 0)
            _exit(1);
        change(folder);
        struct timespec times[2] = {{0, UTIME_OMIT}, before.st_mtim};
        if (utimensat(AT_FDCWD, folder.c_str(), times, 0) != 0)
            _exit(1);
    };
}

TEST_P(ChangeInTheSameTickTest, NextCopySeesIt)
{
    const RaceRow& row = GetParam();
    TempFolder source;
    TempFolder folder;
    std::string ours = source.Put("new", "ours");
    folder.Put("OTHER.PPD", "o");
    if (row.first.empty())
        ASSERT_EQ(ExistingPath(folder.path() + "other.ppd"), folder.path() + "OTHER.PPD");
    else
        ASSERT_TRUE(CopyFileA(ours.c_str(), (folder.path() + row.first).c_str(), FALSE));
    InAnotherProcess([&] { row.other(folder.path()); });
    ASSERT_TRUE(CopyFileA(ours.c_str(), (folder.path() + row.then).c_str(), FALSE));
    EXPECT_EQ(folder.Names(), row.after);
    EXPECT_EQ(TempFolder::Read(folder.path() + row.written), "ours");
}

std::vector<RaceRow> RaceRows()
{
    auto createK = [](const std::string& folder) { Create(folder + "k3100c.ppd"); };
    auto renameK = [](const std::string& folder) {
        Rename(folder + "K3100C.PPD", folder + "k3100c.ppd");
    };
    auto moveKAway = [](const std::string& folder) {
        Rename(folder + "K3100C.PPD", folder + "K3100C.OLD");
    };
    const auto frozen = FolderClockForTests::kFrozen;
    std::vector<RaceRow> rows;
    for (bool watch : {true, false}) {
        auto row = [&](const char* watched, const char* unwatched, FolderClockForTests clock,
                       std::string first, std::function<void(const std::string&)> other,
                       std::string then, std::vector<std::string> after, std::string written) {
            rows.push_back(RaceRow{{watch ? watched : unwatched}, watch, clock, first, other,
                                   then, after, written});
        };
        // The other process's file is the one a copy under another letter case writes.
        row("Created", "CreatedTimesAlone", frozen, "A.PPD", createK, "K3100C.PPD",
            {"A.PPD", "OTHER.PPD", "k3100c.ppd"}, "k3100c.ppd");
        row("CreatedTimesPutBack", "CreatedTimesPutBackTimesAlone", FolderClockForTests::kReal,
            "A.PPD", TimesPutBack(createK), "K3100C.PPD", {"A.PPD", "OTHER.PPD", "k3100c.ppd"},
            "k3100c.ppd");
        // Put back to as of a look long after the folder's last change: only the change time,
        // which utime moves, is left to tell.
        row("CreatedAfterLookTimesPutBack", "CreatedAfterLookTimesPutBackTimesAlone",
            FolderClockForTests::kLate, "", TimesPutBack(createK), "K3100C.PPD",
            {"OTHER.PPD", "k3100c.ppd"}, "k3100c.ppd");
        // A name the setup made, renamed by the other: the new name is the one written.
        row("Renamed", "RenamedTimesAlone", frozen, "K3100C.PPD", renameK, "K3100C.PPD",
            {"OTHER.PPD", "k3100c.ppd"}, "k3100c.ppd");
        // Gone: a copy under another case makes the name it is given, not the one remembered.
        row("MovedAway", "MovedAwayTimesAlone", frozen, "K3100C.PPD", moveKAway, "k3100c.ppd",
            {"K3100C.OLD", "OTHER.PPD", "k3100c.ppd"}, "k3100c.ppd");
    }
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Changes, ChangeInTheSameTickTest, testing::ValuesIn(RaceRows()),
                         RowName());

} // namespace
