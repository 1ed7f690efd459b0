// Text between the ANSI code page and UTF-8, as Windows' A functions convert it: what a name
// becomes on its way to a UTF-8 peer (Samba, a terminal) and back.
#include <gtest/gtest.h>

#include <string>

#include "platform/posix/support/windows_name.h"
#include "tests/support/named_rows.h"

namespace {

// One conversion: utf8 is the input, ansi is the bytes expected out, and spelled says whether the
// call should report that every character had a byte of its own.
struct Utf8Row : NamedRow {
    const char* utf8;
    const char* ansi; // Windows-1252 bytes
    bool spelled;
};

class Utf8ToAnsiTest : public testing::TestWithParam<Utf8Row> {};

TEST_P(Utf8ToAnsiTest, EachCharacterBecomesItsByteOrOneQuestionMark)
{
    // Prefilled so the test sees the output replaced, not appended to.
    std::string ansi = "left over";
    EXPECT_EQ(Utf8ToAnsi(GetParam().utf8, ansi), GetParam().spelled);
    EXPECT_EQ(ansi, GetParam().ansi);
}

// Without best fit, a character with no byte of its own becomes one '?', however long it is in
// UTF-8, and the call returns false. Bytes that form no whole character give one '?' each, so the
// two bytes of CutShort's tail become two marks.
INSTANTIATE_TEST_SUITE_P(
    Windows1252, Utf8ToAnsiTest,
    testing::Values(
        Utf8Row{"Ascii", "Kaldoran 5", "Kaldoran 5", true},
        Utf8Row{"Latin1", "Caf\xc3\xa9 \xc3\xbf", "Caf\xe9 \xff", true},
        Utf8Row{"EuroAndQuotes", "\xe2\x82\xac \xe2\x80\x9c\xc5\xb8", "\x80 \x93\x9f", true},
        Utf8Row{"UndefinedBytesAsControls", "\xc2\x81\xc2\x8d", "\x81\x8d", true},
        Utf8Row{"C1ControlWithoutByte", "\xc2\x80", "?", false},
        Utf8Row{"Cjk", "Other \xe6\x97\xa5\xe6\x9c\xac PS", "Other ?? PS", false},
        Utf8Row{"Omega", "\xce\xa9", "?", false},
        Utf8Row{"DecomposedE", "Cafe\xcc\x81", "Cafe?", false},
        Utf8Row{"DottedCapitalI", "\xc4\xb0", "?", false},
        Utf8Row{"BeyondBmpOneMark", "a\xf0\x9f\x96\xa8z", "a?z", false},
        Utf8Row{"StrayContinuation", "a\x80z", "a?z", false},
        Utf8Row{"Overlong", "\xc0\xaf", "??", false},
        Utf8Row{"Surrogate", "\xed\xa0\x80", "???", false},
        Utf8Row{"CutShort", "ab\xe6\x97", "ab??", false},
        Utf8Row{"Empty", "", "", true}),
    RowName());

class Utf8ToAnsiBestFitTest : public testing::TestWithParam<Utf8Row> {};

// Best fit puts a look-alike byte in place of a character where the code page has one, but the
// code page's own byte wins when it exists. A character beyond the basic plane counts as two
// units, so it gives two marks here against one above.
TEST_P(Utf8ToAnsiBestFitTest, EachUnitBecomesItsByteItsBestFitOrOneQuestionMark)
{
    std::string ansi = "left over";
    EXPECT_EQ(Utf8ToAnsiBestFit(GetParam().utf8, ansi), GetParam().spelled);
    EXPECT_EQ(ansi, GetParam().ansi);
}

// As WideCharToMultiByte(1252, 0, ...) answers under Wine.
INSTANTIATE_TEST_SUITE_P(
    Windows1252, Utf8ToAnsiBestFitTest,
    testing::Values(
        // The code page's own byte first: é is 0xE9, not its best fit e.
        Utf8Row{"Latin1Itself", "Caf\xc3\xa9 \xe2\x82\xac", "Caf\xe9 \x80", true},
        Utf8Row{"UndefinedBytesAsControls", "\xc2\x81\xc2\x8d", "\x81\x8d", true},
        Utf8Row{"MacronAndOmega", "\xc4\x80 \xce\xa9", "A O", false},
        Utf8Row{"FullWidthQuoteAndDivisionSlash", "\xef\xbc\x82\xe2\x88\x95", "\"/", false},
        Utf8Row{"CjkHasNone", "\xe6\x97\xa5\xe6\x9c\xac", "??", false},
        Utf8Row{"C1ControlWithoutByte", "\xc2\x80", "?", false},
        Utf8Row{"BeyondBmpTwoMarks", "a\xf0\x9f\x96\xa8z", "a??z", false},
        Utf8Row{"StrayContinuation", "a\x80z", "a?z", false}),
    RowName());

TEST(AnsiToUtf8Test, EveryByteComesBackThroughUtf8)
{
    // Each nonzero byte, the undefined ones included, must go to UTF-8 and come back as the same
    // byte, with spelled true.
    for (int byte = 1; byte < 256; byte++) {
        std::string ansi(1, (char)byte), back;
        EXPECT_TRUE(Utf8ToAnsi(AnsiToUtf8(ansi), back)) << byte;
        EXPECT_EQ(back, ansi) << byte;
    }
    // A fixed example both ways: 0xE9 becomes two UTF-8 bytes and 0x80 becomes three.
    EXPECT_EQ(AnsiToUtf8("Caf\xe9 \x80"), "Caf\xc3\xa9 \xe2\x82\xac");
}

} // namespace
