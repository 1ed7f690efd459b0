// What the program learns about itself: its path and its command line.
#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/process/joined_command_line.h"
#include "setup/command_line.h"
#include "tests/support/named_rows.h"

namespace {

TEST(ModulePathTest, IsTheBinaryWithBackslashes)
{
    char path[MAX_PATH];
    // The returned length counts the characters written, not the NUL, so a whole path leaves it
    // below the buffer's size.
    DWORD length = GetModuleFileNameA(NULL, path, sizeof path);
    ASSERT_GT(length, 0u);
    ASSERT_LT(length, sizeof path);
    // canonical resolves /proc/self/exe to the binary's real path; the loop turns each slash into
    // a backslash, the form the returned path is expected in.
    std::string expected = std::filesystem::canonical("/proc/self/exe").string();
    for (char& c : expected)
        if (c == '/')
            c = '\\';
    EXPECT_EQ(std::string(path, length), expected);
}

TEST(ModulePathTest, TooSmallIsCutAndSays122)
{
    char full[MAX_PATH];
    DWORD length = GetModuleFileNameA(NULL, full, sizeof full);
    ASSERT_GT(length, 5u);
    char cut[6];
    // Filling with x lets the test see that cut[4] became the NUL and that cut[5], past the size
    // given, was never written.
    memset(cut, 'x', sizeof cut);
    // Cleared first so that the error checked next can only come from this call.
    SetLastError(0);
    // With a size of 5 the call copies four characters and a NUL, returns the size itself rather
    // than the path's length, and sets ERROR_INSUFFICIENT_BUFFER.
    EXPECT_EQ(GetModuleFileNameA(NULL, cut, 5), 5u);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(std::string(cut), std::string(full, 4));
    EXPECT_EQ(cut[5], 'x');
    // Exactly the path's length leaves no room for the NUL: cut as well.
    EXPECT_EQ(GetModuleFileNameA(NULL, full, length), length);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INSUFFICIENT_BUFFER);
}

struct LineCase : NamedRow {
    std::vector<std::string> arguments;
    std::string line;
    // CutCommandLine drops the program's name and the blank after it, quoted or not, and leaves
    // the rest as joined, quotes and escapes included.
    std::string argumentText; // what the program's own cut leaves
};

class CommandLineTest : public testing::TestWithParam<LineCase> {};

TEST_P(CommandLineTest, JoinedTheWindowsWayAndCutByTheProgram)
{
    std::string line = JoinWindowsCommandLine(GetParam().arguments);
    EXPECT_EQ(line, GetParam().line);
    EXPECT_EQ(std::string(CutCommandLine(line.c_str())), GetParam().argumentText);
}

// Traced example, BackslashesBeforeQuote: the argument a\"b holds a quote, so it is wrapped in
// quotes; its one backslash before the quote becomes two, and a third escapes the quote, giving
// "a\\\"b". Backslashes not before a quote stay as they are (PlainBackslashes), trailing ones are
// doubled before the closing quote, and an empty argument becomes "".
INSTANTIATE_TEST_SUITE_P(
    Lines, CommandLineTest,
    testing::Values(
        LineCase{"Quiet", {"/d/folvane-setup", "quiet"}, "/d/folvane-setup quiet", "quiet"},
        LineCase{"NoArgument", {"/d/folvane-setup"}, "/d/folvane-setup", ""},
        LineCase{"QuietWithBlank", {"./x", "quiet "}, "./x \"quiet \"", "\"quiet \""},
        LineCase{"TwoWords", {"./x", "quiet", "now"}, "./x quiet now", "quiet now"},
        LineCase{"NameWithBlank", {"/my drivers/x", "quiet"}, "\"/my drivers/x\" quiet", "quiet"},
        LineCase{"Empty", {"./x", ""}, "./x \"\"", "\"\""},
        LineCase{"Tab", {"./x", "a\tb"}, "./x \"a\tb\"", "\"a\tb\""},
        LineCase{"Quote", {"./x", "say \"hi\""}, "./x \"say \\\"hi\\\"\"", "\"say \\\"hi\\\"\""},
        LineCase{"BackslashesBeforeQuote", {"./x", "a\\\"b"}, "./x \"a\\\\\\\"b\"",
                 "\"a\\\\\\\"b\""},
        LineCase{"TrailingBackslashes", {"./x", "C:\\my dir\\"}, "./x \"C:\\my dir\\\\\"",
                 "\"C:\\my dir\\\\\""},
        LineCase{"PlainBackslashes", {"./x", "a\\b"}, "./x a\\b", "a\\b"},
        LineCase{"HighBytes", {"./x", "qu\xE9t"}, "./x qu\xE9t", "qu\xE9t"}),
    RowName());

} // namespace
