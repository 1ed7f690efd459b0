// The PPD nickname reader on small PPD texts written to real files.
#include "drivers/drivers.h"
#include "tests/unit/world.h"

namespace {

// Put into the buffer before each read; a row expecting it shows the reader left the buffer
// untouched.
const char kPrevious[] = "Previous Model";

struct ReaderCase : NamedRow {
    std::string ppd;
    int result;
    std::string nickName; // kPrevious when the buffer must be left as it was
};

class ReadPpdNickNameTest : public WorldTest, public testing::WithParamInterface<ReaderCase> {};

TEST_P(ReadPpdNickNameTest, FindsTheFirstKeywordRecord)
{
    const ReaderCase& c = GetParam();
    PlacePpd("MODEL.PPD", c.ppd);
    NickNameBuffer nickName;
    // snprintf keeps the copy within the buffer and ends it with a NUL.
    snprintf(nickName, sizeof nickName, "%s", kPrevious);

    EXPECT_EQ(ReadPpdNickName((DriverDirectory() + "MODEL.PPD").c_str(), nickName), c.result);
    EXPECT_EQ(std::string(nickName), c.nickName);
    EXPECT_TRUE(fake.BoxTexts().empty()) << "none of these cases has a message of its own";
}

// Records hold at most 255 characters; after the 12-character prefix "*NickName: \"" only 255 - 12
// = 243 characters of this value remain.
const std::string k300 = std::string(300, 'x');

// The keyword test ignores case and accepts trailing letters, but such a line yields no value: the
// result is 1, the buffer is kept, and later lines are not read. An empty value also keeps the
// buffer. The 255 letters fill one record, so the keyword opens the next. The 30-byte length keeps
// the embedded NUL, which the plain literal constructor would stop at.
INSTANTIATE_TEST_SUITE_P(
    Texts, ReadPpdNickNameTest,
    testing::Values(
        ReaderCase{"Plain", Ppd("Example Model PS"), 1, "Example Model PS"},
        ReaderCase{"LeadingEmptyLinesAndCrLf", "\r\n\r\n\n\r*NickName: \"Model A\"\r\n", 1, "Model A"},
        ReaderCase{"CrOnlyLineEnds", "*PPD-Adobe: \"4.3\"\r*NickName: \"Model CR\"\r*End\r", 1,
                   "Model CR"},
        ReaderCase{"NoBlankBeforeQuote", "*NickName:\"Tight\"\n", 1, "Tight"},
        ReaderCase{"SeveralBlanksAndTabBeforeQuote", "*NickName: \t  \"Loose\"\n", 1, "Loose"},
        ReaderCase{"IndentedLineIsNoKeyword", " *NickName: \"Indented\"\n*NickName: \"Second\"\n", 1,
                   "Second"},
        ReaderCase{"TabIndentedLineIsNoKeyword", "\t*NickName: \"Indented\"\n", 0, kPrevious},
        ReaderCase{"CapitalKeywordPassesTestFailsValue", "*NICKNAME: \"Caps\"\n*NickName: \"Later\"\n",
                   1, kPrevious},
        ReaderCase{"KeywordFollowedByLetters", "*NickNames: \"Plural\"\n*NickName: \"Later\"\n", 1,
                   kPrevious},
        ReaderCase{"ShortNickNameFirst", "*ShortNickName: \"Short\"\n*NickName: \"Long Name\"\n", 1,
                   "Long Name"},
        ReaderCase{"EmptyValueLeavesBuffer", "*NickName: \"\"\n", 1, kPrevious},
        ReaderCase{"NoClosingQuoteTakesRestOfRecord", "*NickName: \"Open Ended\r\n*End\n", 1,
                   "Open Ended"},
        ReaderCase{"OnlyFirstKeywordCounts", "*NickName: \"First\"\n*NickName: \"Second\"\n", 1,
                   "First"},
        ReaderCase{"LongKeywordLineCutAtRecord",
                   "*NickName: \"" + k300 + "\"\n", 1, std::string(243, 'x')},
        ReaderCase{"KeywordAtByte256OfLongLine",
                   std::string(255, 'a') + "*NickName: \"Split\"\n", 1, "Split"},
        ReaderCase{"KeywordAfterEmbeddedNul", std::string("*Junk\0x\n*NickName: \"After Nul\"\n", 30),
                   1, "After Nul"},
        ReaderCase{"EmptyFile", "", 0, kPrevious},
        ReaderCase{"OnlyLineEnds", "\r\n\n\r", 0, kPrevious},
        ReaderCase{"NoKeywordLine", "*PPD-Adobe: \"4.3\"\n*ModelName: \"M\"\n", 0, kPrevious},
        ReaderCase{"KeywordOnLastLineWithoutLineEnd", "*End\n*NickName: \"Last\"", 1, "Last"}),
    RowName());

// The reader on files that are not plain PPD texts: too long, missing, unreadable.
class ReadPpdNickNameFileTest : public WorldTest {};

TEST_F(ReadPpdNickNameFileTest, NameAlwaysFitsTheBuffer)
{
    // A value that would fill the line buffer: the name is what the record held, never more.
    PlacePpd("LONG.PPD", "*NickName:\"" + std::string(1000, 'n'));
    NickNameBuffer nickName;
    nickName[255] = '#';
    EXPECT_EQ(ReadPpdNickName((DriverDirectory() + "LONG.PPD").c_str(), nickName), 1);
    // With no closing quote or line end the value runs to the end of the record: 255 less the
    // 11-character prefix "*NickName:\"" leaves 244.
    EXPECT_EQ(strlen(nickName), 244u);
}

TEST_F(ReadPpdNickNameFileTest, ReportsAFileThatCannotBeOpened)
{
    NickNameBuffer nickName = "kept";
    // A file that cannot be opened gives 0 and the library's text, and the buffer keeps its value.
    EXPECT_EQ(ReadPpdNickName((DriverDirectory() + "MISSING.PPD").c_str(), nickName), 0);
    EXPECT_EQ(fake.BoxTexts(), std::vector<std::string>{"No such file or directory"});
    EXPECT_STREQ(nickName, "kept");
}

TEST_F(ReadPpdNickNameFileTest, ReportsAReadError)
{
    // A folder opens for reading on Linux and then fails on the first read.
    std::filesystem::create_directory(DriverDirectory() + "FOLDER.PPD");
    NickNameBuffer nickName = "kept";
    EXPECT_EQ(ReadPpdNickName((DriverDirectory() + "FOLDER.PPD").c_str(), nickName), 0);
    EXPECT_EQ(fake.BoxTexts(), std::vector<std::string>{"Is a directory"});
}

TEST_F(ReadPpdNickNameFileTest, IgnoresAStaleErrnoAtTheEndOfTheFile)
{
    // An errno left over from an earlier call must not be shown as this file's error.
    PlacePpd("NONAME.PPD", "*PPD-Adobe: \"4.3\"\n");
    NickNameBuffer nickName = "kept";
    errno = EACCES;
    EXPECT_EQ(ReadPpdNickName((DriverDirectory() + "NONAME.PPD").c_str(), nickName), 0);
    EXPECT_TRUE(fake.BoxTexts().empty());
}

} // namespace
