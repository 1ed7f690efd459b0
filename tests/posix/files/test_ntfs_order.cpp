// The order NTFS delivers a folder's names in, and which names are one name to it: the Windows
// name rule (platform/posix/support/windows_name.h) over names in the ANSI code page, in the
// stand-in's search and in the key of a name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/files/ntfs_order.h"
#include "platform/posix/support/windows_name.h"
#include "tests/support/named_rows.h"
#include "tests/support/temp_folder.h"

namespace {

// Two names (Windows-1252 bytes) and whether NTFS delivers the first before the second.
struct OrderRow : NamedRow {
    const char* first;
    const char* second;
    bool firstBefore;
};

class NtfsOrderTest : public testing::TestWithParam<OrderRow> {};

TEST_P(NtfsOrderTest, UpperCasedUnicodeDecides)
{
    EXPECT_EQ(NtfsOrderBefore(GetParam().first, GetParam().second), GetParam().firstBefore);
    EXPECT_EQ(NtfsOrderBefore(GetParam().second, GetParam().first), !GetParam().firstBefore);
}

INSTANTIATE_TEST_SUITE_P(
    Windows1252, NtfsOrderTest,
    testing::Values(
        // Between 'Z' and 'a' lie [ \ ] ^ _ `: upper-cased, z sorts before them all.
        OrderRow{"LowerZBeforeUnderscore", "Kaldoran z", "Kaldoran _", true},
        OrderRow{"UpperZBeforeUnderscore", "Kaldoran Z", "Kaldoran _", true},
        OrderRow{"LowerABeforeBacktick", "Kaldoran a", "Kaldoran `", true},
        // Accented letters fold too: é is É (0xC9), before Ê (0xCA).
        OrderRow{"AccentedLowerFoldsBeforeNextCapital", "\xe9", "\xca", true},
        // The order is the characters', not the ANSI bytes': € (0x80) is U+20AC, after É.
        OrderRow{"EuroAfterLatin1", "\x80", "\xc9", false},
        OrderRow{"DotsFirst", "..", "!", true},
        // One name to NTFS: the bytes settle it, so the order stays total.
        OrderRow{"LetterCaseOnlyByBytes", "K.PPD", "k.ppd", true}),
    RowName());

// Two names and whether Windows takes them for one (equal upper-cased names).
struct SameRow : NamedRow {
    const char* first;
    const char* second;
    bool same;
};

class WindowsNameKeyTextTest : public testing::TestWithParam<SameRow> {};

TEST_P(WindowsNameKeyTextTest, EqualWhenWindowsTakesThemForOne)
{
    EXPECT_EQ(WindowsNameKeyText(GetParam().first) == WindowsNameKeyText(GetParam().second),
              GetParam().same);
}

INSTANTIATE_TEST_SUITE_P(
    Windows1252, WindowsNameKeyTextTest,
    testing::Values(SameRow{"AsciiLetters", "pscript.dll", "PSCRIPT.DLL", true},
                    SameRow{"AccentedLetters", "Caf\xe9.PPD", "CAF\xc9.PPD", true},
                    SameRow{"YDiaeresis", "\xff", "\x9f", true},
                    SameRow{"SharpSIsNotInvertedQuestionMark", "Stra\xdf" "e", "Stra\xbf" "e",
                            false},
                    SameRow{"UnderscoreIsNotLowLine", "z", "_", false}),
    RowName());

TEST(FindFilesOrderTest, DeliversInNtfsOrder)
{
    TempFolder folder;
    for (const char* name : {"Kaldoran _.PPD", "Kaldoran z.PPD", "Kaldoran \xca.PPD",
                             "Kaldoran \xe9.PPD", "Kaldoran \x80.PPD"})
        folder.Put(name, "");
    std::vector<std::string> found;
    WIN32_FIND_DATAA data;
    HANDLE search = FindFirstFileA((folder.path() + "*.PPD").c_str(), &data);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    do
        found.push_back(data.cFileName);
    while (FindNextFileA(search, &data));
    FindClose(search);
    EXPECT_EQ(found, (std::vector<std::string>{"Kaldoran z.PPD", "Kaldoran _.PPD",
                                               "Kaldoran \xe9.PPD", "Kaldoran \xca.PPD",
                                               "Kaldoran \x80.PPD"}));
}

} // namespace
