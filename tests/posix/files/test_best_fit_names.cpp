// Names the code page cannot spell, as the search hands them out and as they come back: Windows'
// A functions give the best fit ("Ā.PPD" as "A.PPD"), and the name handed back is read as the
// code page spells it, so it reaches the file of that spelling, or none. Each row's outcome was
// measured with Windows' own functions under Wine.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/support/native_path.h"
#include "tests/support/named_rows.h"
#include "tests/support/temp_folder.h"

namespace {

struct Found {
    std::string handed; // the name as FindFirstFileA/FindNextFileA hand it out (Windows-1252)
    std::string copied; // what CopyFileA of that name copies, or "" when it fails
    DWORD error;        // the copy's error when it fails
};

struct BestFitRow : NamedRow {
    std::vector<std::string> names; // the folder's PPDs (UTF-8); each holds its own name
    std::vector<Found> found;       // in the search's order
};

// As the program calls them: names in its code page.
class BestFitSearchTest : public testing::TestWithParam<BestFitRow> {
protected:
    void SetUp() override { SetNamesInCodePage(true); }
    void TearDown() override { SetNamesInCodePage(false); }
};

TEST_P(BestFitSearchTest, HandsOutTheBestFitAndTakesItBackAsSpelled)
{
    TempFolder folder;
    TempFolder copies;
    for (const std::string& name : GetParam().names)
        folder.Put(name, name);
    std::vector<Found> found;
    WIN32_FIND_DATAA data;
    HANDLE search = FindFirstFileA((folder.path() + "*.PPD").c_str(), &data);
    ASSERT_NE(search, INVALID_HANDLE_VALUE) << GetLastError();
    do {
        std::string copy = copies.path() + "copy" + std::to_string(found.size());
        bool copied = CopyFileA((folder.path() + data.cFileName).c_str(), copy.c_str(), FALSE);
        found.push_back(Found{data.cFileName, TempFolder::Read(copy), copied ? 0 : GetLastError()});
    } while (FindNextFileA(search, &data));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_NO_MORE_FILES);
    FindClose(search);

    ASSERT_EQ(found.size(), GetParam().found.size());
    for (size_t i = 0; i < found.size(); i++) {
        EXPECT_EQ(found[i].handed, GetParam().found[i].handed) << i;
        EXPECT_EQ(found[i].copied, GetParam().found[i].copied) << i;
        EXPECT_EQ(found[i].error, GetParam().found[i].error) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Names, BestFitSearchTest,
    testing::Values(
        // Both are handed out as A.PPD, and A.PPD is the plain one's name: its bytes twice.
        BestFitRow{"TwinsOfOneSpelling", {"A.PPD", "\u0100.PPD"},
                   {{"A.PPD", "A.PPD", 0}, {"A.PPD", "A.PPD", 0}}},
        // No file is spelled O.PPD: 2. Delivered in the order of the characters, Ω after Z.
        BestFitRow{"OmegaAfterZ", {"\u03a9.PPD", "Z.PPD"},
                   {{"Z.PPD", "Z.PPD", 0}, {"O.PPD", "", ERROR_FILE_NOT_FOUND}}},
        BestFitRow{"NoBestFitAfterK", {"\u65e5\u672c.PPD", "K.PPD"},
                   {{"K.PPD", "K.PPD", 0}, {"??.PPD", "", ERROR_INVALID_NAME}}},
        // One character beyond the plane is two UTF-16 units, each without a best fit.
        BestFitRow{"BeyondThePlane", {"\U0001F5A8.PPD"}, {{"??.PPD", "", ERROR_INVALID_NAME}}},
        BestFitRow{"FullWidthQuote", {"\uff02.PPD"}, {{"\".PPD", "", ERROR_INVALID_NAME}}},
        BestFitRow{"FullWidthBar", {"\uff5c.PPD"}, {{"|.PPD", "", ERROR_INVALID_NAME}}},
        // Best fits into separators: joined to the folder they name another file, here none.
        BestFitRow{"FullWidthSolidus", {"\uff0f.PPD"}, {{"/.PPD", "", ERROR_FILE_NOT_FOUND}}},
        BestFitRow{"FullWidthBackslash", {"\uff3cx.PPD"},
                   {{"\\x.PPD", "", ERROR_FILE_NOT_FOUND}}},
        // The mask is matched against the names themselves, as Windows matches it: full-width
        // letters are no "PPD", though the best fit hands the name out as K.PPD.
        BestFitRow{"FullWidthExtensionIsNoPpd", {"K.\uff30\uff30\uff24", "Z.PPD"},
                   {{"Z.PPD", "Z.PPD", 0}}},
        // A backslash in a name of this disk has no Windows counterpart at all.
        BestFitRow{"BackslashOnThisDisk", {"a\\b.PPD"}, {{"a?b.PPD", "", ERROR_INVALID_NAME}}}),
    RowName());

} // namespace
