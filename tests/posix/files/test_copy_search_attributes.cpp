// CopyFileA, SetFileAttributesA and the directory search on real folders.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/support/named_rows.h"
#include "tests/support/temp_folder.h"

namespace {

// Reads the file's mode with stat and keeps only the permission, setuid, setgid and sticky bits.
// This lets a read-only regular file compare as 0444 rather than with its file-type bits. If stat
// fails, the failure is recorded against the path without stopping the test.
mode_t ModeOf(const std::string& path)
{
    struct stat info;
    EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// Replaces every '/' with a backslash, so "/tmp/t/K2400.PPD" becomes "\tmp\t\K2400.PPD". Calls
// given these paths show the functions take Windows separators on a POSIX folder.
std::string Backslashed(std::string path)
{
    for (char& c : path)
        if (c == '/')
            c = '\\';
    return path;
}

class CopyFileTest : public testing::Test {
protected:
    TempFolder folder;
};

TEST_F(CopyFileTest, ReplacesTheDestinationWithContentModeAndWriteTime)
{
    // A read-only source (0444) over a writable destination, so the mode check below can only pass
    // if the copy carries the source's mode.
    std::string source = folder.Put("K2400.PPD", std::string(200000, 'k'), 0444);
    // Index 0 is the access time and index 1 the modification time. The nonzero nanoseconds check
    // that the write time is carried to the nanosecond, not just to the second.
    struct timespec times[2] = {{1000000000, 0}, {1000000000, 123456789}};
    ASSERT_EQ(utimensat(AT_FDCWD, source.c_str(), times, 0), 0);
    std::string destination = folder.Put("copy.ppd", "old content", 0644);

    // Backslashes, as the program joins the source folder from its own module path.
    ASSERT_TRUE(CopyFileA(Backslashed(source).c_str(), destination.c_str(), FALSE));

    EXPECT_EQ(TempFolder::Read(destination), std::string(200000, 'k'));
    EXPECT_EQ(ModeOf(destination), 0444u); // read-only travels with the copy
    struct stat info;
    ASSERT_EQ(stat(destination.c_str(), &info), 0);
    EXPECT_EQ(info.st_mtim.tv_sec, 1000000000);
    EXPECT_EQ(info.st_mtim.tv_nsec, 123456789);
    // Only the two names remain, so no temporary file was left beside the destination.
    EXPECT_EQ(folder.Names(), (std::vector<std::string>{"K2400.PPD", "copy.ppd"}));
}

TEST_F(CopyFileTest, EmptySourceGivesEmptyCopy)
{
    std::string source = folder.Put("empty", "");
    // The destination does not exist yet, so this also covers creating a new file.
    ASSERT_TRUE(CopyFileA(source.c_str(), (folder.path() + "copy").c_str(), FALSE));
    EXPECT_EQ(TempFolder::Read(folder.path() + "copy"), "");
}

// setUp lays out the case and returns the paths. failIfExists is passed straight to CopyFileA.
// error is the code GetLastError must report afterwards.
struct RefusalCase : NamedRow {
    // Lays out the folder; returns {source, destination}.
    std::function<std::pair<std::string, std::string>(const TempFolder&)> setUp;
    BOOL failIfExists;
    DWORD error;
};

class CopyFileRefusalTest : public testing::TestWithParam<RefusalCase> {};

// Each refusal leaves the folder as it was: no temporary file, no destination touched.
TEST_P(CopyFileRefusalTest, RefusesAndLeavesTheFolderAsItWas)
{
    TempFolder folder;
    auto paths = GetParam().setUp(folder);
    std::vector<std::string> before = folder.Names();
    // Taken before the call so the comparison below proves the destination's bytes were not
    // touched, whatever the case laid out.
    std::string destinationBefore = TempFolder::Read(paths.second);

    // Cleared so a code left over from setUp cannot satisfy the check by accident.
    SetLastError(0);
    EXPECT_FALSE(CopyFileA(paths.first.c_str(), paths.second.c_str(), GetParam().failIfExists));
    EXPECT_EQ(GetLastError(), GetParam().error);
    EXPECT_EQ(folder.Names(), before);
    EXPECT_EQ(TempFolder::Read(paths.second), destinationBefore);
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, CopyFileRefusalTest,
    testing::Values(
        RefusalCase{"ReadOnlyDestination",
                    [](const TempFolder& f) {
                        // Only the destination is read-only, so the refusal comes from its mode
                        // and not from the source.
                        return std::make_pair(f.Put("new", "new"), f.Put("old", "old", 0444));
                    },
                    FALSE, ERROR_ACCESS_DENIED},
        RefusalCase{"DestinationIsAFolder",
                    [](const TempFolder& f) {
                        mkdir((f.path() + "folder").c_str(), 0755);
                        return std::make_pair(f.Put("new", "new"), f.path() + "folder");
                    },
                    FALSE, ERROR_ACCESS_DENIED},
        RefusalCase{"SourceIsAFolder",
                    [](const TempFolder& f) {
                        mkdir((f.path() + "folder").c_str(), 0755);
                        return std::make_pair(f.path() + "folder", f.path() + "copy");
                    },
                    FALSE, ERROR_ACCESS_DENIED},
        RefusalCase{"SourceMissing",
                    [](const TempFolder& f) {
                        return std::make_pair(f.path() + "missing", f.path() + "copy");
                    },
                    FALSE, ERROR_FILE_NOT_FOUND},
        RefusalCase{"SourceFolderMissing",
                    [](const TempFolder& f) {
                        return std::make_pair(f.path() + "gone/missing", f.path() + "copy");
                    },
                    FALSE, ERROR_PATH_NOT_FOUND},
        RefusalCase{"DestinationFolderMissing",
                    [](const TempFolder& f) {
                        return std::make_pair(f.Put("new", "new"), f.path() + "gone/copy");
                    },
                    FALSE, ERROR_PATH_NOT_FOUND},
        RefusalCase{"ExistingWhenAskedNotToOverwrite",
                    [](const TempFolder& f) {
                        return std::make_pair(f.Put("new", "new"), f.Put("old", "old"));
                    },
                    TRUE, ERROR_FILE_EXISTS},
        RefusalCase{"OntoItself",
                    [](const TempFolder& f) {
                        // One path given as both source and destination.
                        std::string same = f.Put("same", "same");
                        return std::make_pair(same, same);
                    },
                    FALSE, ERROR_SHARING_VIOLATION}),
    RowName());

TEST(CopyFileDiskFullTest, LeavesTheOldDestinationAndNoPartialFile)
{
    // A file-size limit makes the writes of the copy fail part-way (EFBIG), as a full disk would.
    TempFolder folder;
    std::string source = folder.Put("big", std::string(100000, 'b'));
    std::string destination = folder.Put("old", "old");
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct rlimit small = saved;
    // The source is 100000 bytes, so writes fail with EFBIG once the copy passes 4096 bytes, well
    // short of its end.
    small.rlim_cur = 4096;
    // SIGXFSZ ends the process by default when the limit is passed. Ignoring it makes the write
    // return EFBIG instead, which the copy must turn into ERROR_DISK_FULL.
    void (*savedSignal)(int) = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);

    BOOL copied = CopyFileA(source.c_str(), destination.c_str(), FALSE);
    // Read at once, before the limit and handler are restored.
    DWORD error = GetLastError();

    // Restored before any EXPECT so the test framework and later tests can write files larger than
    // 4096 bytes again.
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, savedSignal);
    EXPECT_FALSE(copied);
    EXPECT_EQ(error, (DWORD)ERROR_DISK_FULL);
    EXPECT_EQ(TempFolder::Read(destination), "old");
    EXPECT_EQ(folder.Names(), (std::vector<std::string>{"big", "old"}));
}

// before is the mode the file is created with, attributes is what is set, and after is the mode
// expected.
struct AttributeCase : NamedRow {
    mode_t before;
    DWORD attributes;
    mode_t after;
};

class SetFileAttributesTest : public testing::TestWithParam<AttributeCase> {};

TEST_P(SetFileAttributesTest, ReadOnlyIsTheWriteBits)
{
    TempFolder folder;
    // A umask of 022 decides which write bits clearing read-only restores: only the owner's. For
    // example, 0444 becomes 0644 and 0400 becomes 0600. A file with write bits already (0664)
    // keeps them.
    mode_t mask = umask(022);
    std::string file = folder.Put("PSCRIPT.DLL", "x", GetParam().before);
    ASSERT_TRUE(SetFileAttributesA(Backslashed(file).c_str(), GetParam().attributes));
    EXPECT_EQ(ModeOf(file), GetParam().after);
    umask(mask);
}

INSTANTIATE_TEST_SUITE_P(
    Attributes, SetFileAttributesTest,
    testing::Values(AttributeCase{"ArchiveMakesReadOnlyWritable", 0444, FILE_ATTRIBUTE_ARCHIVE, 0644},
                    AttributeCase{"ArchiveKeepsWritable", 0664, FILE_ATTRIBUTE_ARCHIVE, 0664},
                    AttributeCase{"NormalMakesReadOnlyWritable", 0400, FILE_ATTRIBUTE_NORMAL, 0600},
                    AttributeCase{"ReadOnlyTakesEveryWriteBit", 0666,
                                  FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE, 0444},
                    AttributeCase{"HiddenAndSystemChangeNothing", 0644,
                                  FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM, 0644}),
    RowName());

TEST(SetFileAttributesMissingTest, TellsFileFromFolder)
{
    TempFolder folder;
    EXPECT_FALSE(SetFileAttributesA((folder.path() + "missing").c_str(), FILE_ATTRIBUTE_ARCHIVE));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(
        SetFileAttributesA((folder.path() + "gone\\missing").c_str(), FILE_ATTRIBUTE_ARCHIVE));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_PATH_NOT_FOUND);
}

// Every entry a search delivers, with its attributes, and the last error that ended it.
std::vector<std::pair<std::string, DWORD>> SearchAll(const std::string& pattern, DWORD& endError)
{
    std::vector<std::pair<std::string, DWORD>> found;
    WIN32_FIND_DATAA data;
    HANDLE search = FindFirstFileA(pattern.c_str(), &data);
    if (search == INVALID_HANDLE_VALUE) {
        endError = GetLastError();
        return found;
    }
    // A do-while, because FindFirstFileA has already filled data with the first entry.
    do
        found.emplace_back(data.cFileName, data.dwFileAttributes);
    while (FindNextFileA(search, &data));
    // The error that stopped FindNextFileA. A search that ran to its end leaves
    // ERROR_NO_MORE_FILES.
    endError = GetLastError();
    EXPECT_TRUE(FindClose(search));
    return found;
}

TEST(FindFilesTest, DeliversByUpperCasedNameWithDotsFirst)
{
    TempFolder folder;
    folder.Put("psLower.txt", "");
    folder.Put("PSREADME", "", 0444);
    folder.Put("PSCRIPT.DLL", "");
    folder.Put("PS_UNDER", ""); // '_' sorts after the letters once they are upper case
    folder.Put("README.TXT", "");
    mkdir((folder.path() + "PSFOLDER").c_str(), 0755);

    DWORD endError = 0;
    // "PS*.*" matches names with no dot too (PSREADME, PS_UNDER, PSFOLDER) and matches psLower.txt
    // regardless of case. README.TXT is not matched.
    auto found = SearchAll(Backslashed(folder.path()) + "PS*.*", endError);
    EXPECT_EQ(endError, (DWORD)ERROR_NO_MORE_FILES);
    // The order comes from upper-cased names: PSC < PSF < PSL < PSR < PS_, since '_' (0x5F) is
    // above 'R' (0x52). Names keep their case on disk, and the 0444 file adds READONLY to ARCHIVE.
    std::vector<std::pair<std::string, DWORD>> expected = {
        {"PSCRIPT.DLL", FILE_ATTRIBUTE_ARCHIVE},
        {"PSFOLDER", FILE_ATTRIBUTE_DIRECTORY},
        {"psLower.txt", FILE_ATTRIBUTE_ARCHIVE},
        {"PSREADME", FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY},
        {"PS_UNDER", FILE_ATTRIBUTE_ARCHIVE},
    };
    EXPECT_EQ(found, expected);

    // Forward slashes this time, so both separators are exercised.
    auto all = SearchAll(folder.path() + "*.*", endError);
    ASSERT_GE(all.size(), 2u);
    EXPECT_EQ(all[0], std::make_pair(std::string("."), (DWORD)FILE_ATTRIBUTE_DIRECTORY));
    EXPECT_EQ(all[1], std::make_pair(std::string(".."), (DWORD)FILE_ATTRIBUTE_DIRECTORY));
    // Eight entries: "." and "..", the five files and PSFOLDER.
    EXPECT_EQ(all.size(), 8u);
}

TEST(FindFilesTest, FailuresAndTheirCodes)
{
    TempFolder folder;
    folder.Put("PSCRIPT.DLL", "");
    DWORD endError = 0;
    // A folder that exists with nothing matching gives ERROR_FILE_NOT_FOUND. A missing folder
    // gives ERROR_PATH_NOT_FOUND.
    EXPECT_TRUE(SearchAll(folder.path() + "*.PPD", endError).empty());
    EXPECT_EQ(endError, (DWORD)ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(SearchAll(folder.path() + "gone\\*.PPD", endError).empty());
    EXPECT_EQ(endError, (DWORD)ERROR_PATH_NOT_FOUND);

    WIN32_FIND_DATAA data;
    // The address of a local int is a handle FindFirstFileA never returned. It must be refused
    // with ERROR_INVALID_HANDLE.
    int notASearch = 0;
    EXPECT_FALSE(FindNextFileA(&notASearch, &data));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
    EXPECT_FALSE(FindClose(INVALID_HANDLE_VALUE));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);

    HANDLE search = FindFirstFileA((folder.path() + "PS*.*").c_str(), &data);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(FindClose(search));
    EXPECT_FALSE(FindClose(search)); // closed once only
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
}

// A driver folder about 3,980 bytes deep: its own path fits the system's limit (4,096 bytes with
// the NUL), and so do the driver files in it, but the whole path of a PPD with a 150-character
// name does not. The search lists the folder and then cannot look at that entry: it must say the
// name is too long (206), not that there is no PPD (2), which would let a setup report success
// with the model left out. Made and removed through descriptors: no path to the PPD exists.
TEST(FindFilesTest, AnEntryPastThePathLimitIsTooLongNotMissing)
{
    TempFolder folder;
    // Levels of 200 'd's are added until the path reaches 3980 bytes; the last level is shorter.
    // Each level also adds a '/', so the final path is 3980 or 3981 bytes long.
    const size_t kDepth = 3980;
    std::string deep = folder.path();
    // Each level is made and opened relative to a descriptor of its parent, so no call is ever
    // given a path near the limit.
    int at = open(deep.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(at, 0);
    std::vector<std::string> levels;
    while (deep.size() < kDepth) {
        std::string level(std::min<size_t>(200, kDepth - deep.size()), 'd');
        ASSERT_EQ(mkdirat(at, level.c_str(), 0755), 0);
        int next = openat(at, level.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        // The parent's descriptor is closed at each step, so only the deepest folder stays open.
        close(at);
        ASSERT_GE(next, 0);
        at = next;
        levels.push_back(level);
        deep += level + "/";
    }
    // 146 'M's plus ".PPD" is 150 characters. About 3981 + 150 is past the 4096-byte limit, while
    // the 11- and 12-character DLL names still fit.
    const std::string ppd = std::string(146, 'M') + ".PPD";
    for (const std::string& name : {std::string("PSCRIPT.DLL"), std::string("PSCRPTUI.DLL"), ppd})
        close(openat(at, name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    // Proves the layout really crosses the limit, so the checks below test what they mean to.
    ASSERT_GT(deep.size() + ppd.size(), (size_t)PATH_MAX);

    DWORD endError = 0;
    // Only the two DLLs match. The PPD's name does not match "PS*.*", so this search never has to
    // look at it.
    EXPECT_EQ(SearchAll(deep + "PS*.*", endError).size(), 2u);
    EXPECT_EQ(endError, (DWORD)ERROR_NO_MORE_FILES);
    EXPECT_TRUE(SearchAll(deep + "*.PPD", endError).empty());
    EXPECT_EQ(endError, (DWORD)ERROR_FILENAME_EXCED_RANGE);

    // Taken down level by level, which a removal by whole paths could not do.
    unlinkat(at, ppd.c_str(), 0);
    unlinkat(at, "PSCRIPT.DLL", 0);
    unlinkat(at, "PSCRPTUI.DLL", 0);
    close(at);
    while (!levels.empty()) {
        // Cuts "level/" off the end of the path, so the parent's path is always short enough to
        // open.
        deep.resize(deep.size() - levels.back().size() - 1);
        int parent = open(deep.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        unlinkat(parent, levels.back().c_str(), AT_REMOVEDIR);
        close(parent);
        levels.pop_back();
    }
}

} // namespace
