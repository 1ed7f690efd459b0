// A copy carries the source's permission bits exactly, whatever the umask would have taken from
// a file created with them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "platform/platform.h"
#include "tests/support/named_rows.h"
#include "tests/support/temp_folder.h"

namespace {

struct ModeCase : NamedRow {
    mode_t source;
    mode_t umask;
};

class CopyModeTest : public testing::TestWithParam<ModeCase> {};

TEST_P(CopyModeTest, CopyHasTheSourceBits)
{
    TempFolder folder;
    std::string source = folder.Put("K2400.PPD", "k", GetParam().source);
    for (bool replacing : {false, true}) {
        SCOPED_TRACE(replacing ? "over an older copy" : "new");
        std::string destination = folder.path() + "copy.ppd";
        if (replacing)
            folder.Put("copy.ppd", "old", 0644);
        mode_t saved = umask(GetParam().umask);
        BOOL copied = CopyFileA(source.c_str(), destination.c_str(), FALSE);
        umask(saved);
        ASSERT_TRUE(copied) << GetLastError();
        struct stat info;
        ASSERT_EQ(stat(destination.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, GetParam().source);
        EXPECT_EQ(TempFolder::Read(destination), "k");
        chmod(destination.c_str(), 0644);
        unlink(destination.c_str());
        EXPECT_EQ(folder.Names(), (std::vector<std::string>{"K2400.PPD"}));
    }
}

// 0664 and 0775 lose bits to the umask when created with them; 0600 and 0444 are what a
// private temporary file is not.
INSTANTIATE_TEST_SUITE_P(Modes, CopyModeTest,
                         testing::Values(ModeCase{"Mode644Umask022", 0644, 022},
                                         ModeCase{"Mode664Umask022", 0664, 022},
                                         ModeCase{"Mode775Umask027", 0775, 027},
                                         ModeCase{"Mode600Umask077", 0600, 077},
                                         ModeCase{"Mode444Umask022", 0444, 022}),
                         RowName());

} // namespace
