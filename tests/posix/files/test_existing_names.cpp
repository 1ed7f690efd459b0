// A name asked for in another letter case is the file that is there, as on NTFS: a copy writes
// that file and keeps its name, and the other file functions reach it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/files/existing_names.h"
#include "platform/posix/support/native_path.h"
#include "tests/support/named_rows.h"
#include "tests/support/temp_folder.h"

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

} // namespace
