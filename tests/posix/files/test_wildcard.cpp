// The Windows search-mask rules, one row per rule or trap.
#include <gtest/gtest.h>

#include <string>

#include "platform/posix/files/wildcard.h"
#include "tests/support/named_rows.h"

namespace {

struct MaskCase : NamedRow {
    const char* mask;
    const char* fileName;
    bool matches;
};

class WildcardTest : public testing::TestWithParam<MaskCase> {};

TEST_P(WildcardTest, MatchesAsWindowsDoes)
{
    // MatchWildcard takes the mask first and the file name second; the message names both, so a
    // failing row shows the exact pair it compared.
    EXPECT_EQ(MatchWildcard(GetParam().mask, GetParam().fileName), GetParam().matches)
        << GetParam().mask << " vs " << GetParam().fileName;
}

// Traced example, StarBacksOffAndFails: in *A*B against xAyBz the first star takes x, A matches,
// the second star takes y and B matches, but z is left over and no later B exists, so the match
// fails; against xAyAzB the second star runs on to the last B instead. Other rows pin that *.*
// also takes names with no dot and . and .., that *.PPD takes no longer extension, and that letter
// case folds on some high bytes but never onto letter pairs.
INSTANTIATE_TEST_SUITE_P(
    Masks, WildcardTest,
    testing::Values(
        MaskCase{"DriverFile", "PS*.*", "PSCRIPT.DLL", true},
        MaskCase{"DotStarTakesNameWithoutDot", "PS*.*", "PSREADME", true},
        MaskCase{"LetterCaseIgnored", "PS*.*", "psLower.txt", true},
        MaskCase{"StarTakesNothing", "PS*.*", "PS", true},
        MaskCase{"PrefixNotAtStart", "PS*.*", "XPS.DLL", false},
        MaskCase{"NameShorterThanPrefix", "PS*.*", "P", false},
        MaskCase{"Ppd", "*.PPD", "K2400.PPD", true},
        MaskCase{"PpdLowerCase", "*.PPD", "k2400.ppd", true},
        MaskCase{"StarRunsOverDots", "*.PPD", "A.B.PPD", true},
        MaskCase{"PpdWithEmptyStem", "*.PPD", ".PPD", true},
        MaskCase{"NoShortNameMatch", "*.PPD", "Z.PPDX", false},
        MaskCase{"PpdWithoutDot", "*.PPD", "PPD", false},
        MaskCase{"PpdThenMore", "*.PPD", "K2400.PPD.bak", false},
        MaskCase{"StarDotStarTakesNameWithoutDot", "*.*", "README", true},
        MaskCase{"StarDotStarTakesDot", "*.*", ".", true},
        MaskCase{"StarDotStarTakesDotDot", "*.*", "..", true},
        MaskCase{"StarTakesAll", "*", "anything.at.all", true},
        MaskCase{"PpdMaskRefusesDot", "*.PPD", ".", false},
        MaskCase{"QuestionMarkTakesOne", "A?C", "ABC", true},
        MaskCase{"QuestionMarkNeedsOne", "A?C", "AC", false},
        MaskCase{"QuestionMarkTakesNoMoreThanOne", "A?C", "ABBC", false},
        MaskCase{"StarBacksOff", "*A*B", "xAyAzB", true},
        MaskCase{"StarBacksOffAndFails", "*A*B", "xAyBz", false},
        MaskCase{"HighBytesComparedAsTheyAre", "K\xE9*", "k\xE9.ppd", true},
        // Letter case as NTFS ignores it, beyond A-Z: \xC9 is \xE9's capital, \x9F \xFF's.
        MaskCase{"HighBytesFoldedAsNtfsFoldsThem", "K\xC9*", "k\xE9.ppd", true},
        MaskCase{"YDiaeresisFolded", "*\x9F.PPD", "a\xFF.ppd", true},
        MaskCase{"SharpSNotFoldedOntoDoubleS", "STRASSE.*", "stra\xDF" "e.ppd", false},
        MaskCase{"MicroSignNotFoldedOntoM", "M.*", "\xB5.ppd", false}),
    RowName());

} // namespace
