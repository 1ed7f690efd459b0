// A search in a folder its user may list but not enter (read without search permission): Linux
// gives the names and refuses every look at the files, Windows refuses the search with 5. The
// search must not pass such a folder off as one without the files. Run as another user than the
// folder's owner (the tests run as root, whom no mode stops), in a child process.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "platform/platform.h"
#include "tests/support/named_rows.h"
#include "tests/support/temp_folder.h"

namespace {

struct SearchCase : NamedRow {
    const char* mask;
};

class ClosedFolderSearchTest : public testing::TestWithParam<SearchCase> {};

TEST_P(ClosedFolderSearchTest, IsRefusedWithAccessDenied)
{
    struct passwd* nobody = getpwnam("nobody");
    if (geteuid() != 0 || nobody == nullptr)
        GTEST_SKIP() << "needs root and a user nobody to search as someone else";
    TempFolder folder;
    ASSERT_EQ(chmod(folder.path().c_str(), 0755), 0);
    std::string closed = folder.path() + "closed/";
    ASSERT_EQ(mkdir(closed.c_str(), 0755), 0);
    folder.Put("closed/PSCRIPT.DLL", "driver");
    folder.Put("closed/K1.PPD", "*PPD-Adobe: \"4.3\"\n");
    ASSERT_EQ(chmod(closed.c_str(), 0744), 0);

    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child's exit status is the search's outcome: 0 for a handle, else the code.
        if (setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0)
            _exit(255);
        WIN32_FIND_DATAA entry;
        HANDLE search = FindFirstFileA((closed + GetParam().mask).c_str(), &entry);
        _exit(search == INVALID_HANDLE_VALUE ? (int)(GetLastError() & 0xff) : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), ERROR_ACCESS_DENIED);
}

INSTANTIATE_TEST_SUITE_P(Masks, ClosedFolderSearchTest,
                         testing::Values(SearchCase{"MatchingFiles", "PS*.*"},
                                         SearchCase{"MatchingNothing", "*.INF"}),
                         RowName());

} // namespace
