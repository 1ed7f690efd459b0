// The run report's JSON: text that stays one valid UTF-8 string whatever it holds, driver names
// as spoolctl shows them, the outcome and failure read from the boxes, and a file put in place
// whole or not at all.
#include <errno.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <utime.h>

#include <string>
#include <vector>

#include "platform/posix/report/json_text.h"
#include "platform/posix/report/run_report.h"
#include "platform/posix/support/errors.h"
#include "platform/posix/support/native_path.h"
#include "tests/support/named_rows.h"
#include "tests/support/temp_folder.h"

namespace {

struct JsonRow : NamedRow {
    std::string text;
    const char* json;
};

class JsonStringTest : public testing::TestWithParam<JsonRow> {};

TEST_P(JsonStringTest, EscapesWhatJsonRequiresAndKeepsTheDocumentUtf8)
{
    EXPECT_EQ(JsonString(GetParam().text), GetParam().json);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, JsonStringTest,
    testing::Values(
        JsonRow{"Plain", "Kaldoran 2400 PS", "\"Kaldoran 2400 PS\""},
        // The backslash is the text \\, so that a path's "\xE9" never reads as the byte 0xE9.
        JsonRow{"QuoteAndBackslash", "a\"b\\c", "\"a\\\"b\\\\\\\\c\""},
        JsonRow{"TextThatLooksLikeAByte", "/d/Caf\\xE9.PPD", "\"/d/Caf\\\\\\\\xE9.PPD\""},
        JsonRow{"ShortEscapes", "\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
        JsonRow{"OtherControls", std::string("\x01\x1f\x00", 3), "\"\\u0001\\u001F\\u0000\""},
        JsonRow{"DeleteAndUtf8AsTheyAre", "\x7f" "Caf\xc3\xa9 \xe2\x82\xac",
                "\"\x7f" "Caf\xc3\xa9 \xe2\x82\xac\""},
        // A native path that is not UTF-8 must not make the whole document unreadable.
        JsonRow{"ByteOutsideUtf8", "/d/Caf\xe9.PPD", "\"/d/Caf\\\\xE9.PPD\""},
        JsonRow{"CutSequence", "a\xe2\x82", "\"a\\\\xE2\\\\x82\""}),
    RowName());

class JsonNameTest : public testing::TestWithParam<JsonRow> {};

TEST_P(JsonNameTest, WritesTheCodePagesBytesByTheSameRule)
{
    EXPECT_EQ(JsonName(GetParam().text), GetParam().json);
}

INSTANTIATE_TEST_SUITE_P(
    Names, JsonNameTest,
    testing::Values(
        // 0xE9 is é and 0x80 the euro sign in Windows-1252.
        JsonRow{"CodePageLetters", "Caf\xe9 \x80", "\"Caf\xc3\xa9 \xe2\x82\xac\""},
        // 0x81 is one of the five bytes 1252 leaves undefined: the text \x81. A name that holds
        // that text is another name, and must read as another string.
        JsonRow{"UndefinedByte", "K \x81", "\"K \\\\x81\""},
        JsonRow{"TextOfAnUndefinedByte", "K \\x81", "\"K \\\\\\\\x81\""},
        JsonRow{"QuoteAndControls", "\"Tab\t", "\"\\\"Tab\\t\""}),
    RowName());

// A run's record in the report, started afresh for each test.
class RunReportTest : public testing::Test {
protected:
    void SetUp() override
    {
        setenv("WINSHIM_REPORT", (folder.path() + "report.json").c_str(), 1);
        unsetenv("WINSHIM_SPOOLER");
        StartRunReport();
    }
    void TearDown() override
    {
        ResetRunReport();
        unsetenv("WINSHIM_REPORT");
    }
    TempFolder folder;
};

bool Holds(const std::string& document, const std::string& part)
{
    return document.find(part) != std::string::npos;
}

TEST_F(RunReportTest, NamesInUtf8AsSpoolctlShowsThem)
{
    // 0xE9 is é and 0x80 the euro sign in Windows-1252; 0x81 is one of the five bytes it leaves
    // undefined, shown as the text \x81. A path is in the code page too, as the program has it.
    // As folvane-setup runs: the program's paths in the code page.
    SetNamesInCodePage(true);
    NoteDeletion("Kaldoran Caf\xe9 \x80", ERROR_SUCCESS);
    NoteDeletion("Kaldoran \x81 \"Tab\t", 3001);
    NoteRegistration("TAVIMOR \xe9", "C:\\m\\drivers\\x64\\PSCRIPT.DLL", "/m/x64/T\xe9.PPD",
                     "PSCRPTUI.DLL");
    SetNamesInCodePage(false);
    std::string document = RunReportDocument();
    EXPECT_TRUE(Holds(document, "\"removed\": [\n    \"Kaldoran Caf\xc3\xa9 \xe2\x82\xac\"\n  ]"))
        << document;
    EXPECT_TRUE(Holds(document, "{\"name\": \"Kaldoran \\\\x81 \\\"Tab\\t\", \"code\": 3001, "
                                "\"text\": \"The specified printer driver is currently in "
                                "use.\"}"))
        << document;
    EXPECT_TRUE(Holds(document, "{\"name\": \"TAVIMOR \xc3\xa9\", \"driver\": \"PSCRIPT.DLL\", "
                                "\"data\": \"T\xc3\xa9.PPD\", \"config\": \"PSCRPTUI.DLL\"}"))
        << document;
}

// What the spooler tells: the server it ran on, and the drivers it put back or could not, named
// by the names' rule, the lost one with its code, text and cause.
TEST_F(RunReportTest, ToldTheServerAndWhatWasPutBack)
{
    SetNamesInCodePage(true);
    NoteSpooler("samba", "printsrv1:4445");
    NoteRestored("Kaldoran Caf\xe9");
    NoteLost("TAVIMOR \x81", 2, "AddPrinterDriverA: //printsrv1/print$/x64/3/T.PPD: ENOENT");
    SetNamesInCodePage(false);
    std::string document = RunReportDocument();
    EXPECT_TRUE(Holds(document, "\"spooler\": \"samba\",\n  \"server\": \"printsrv1:4445\""))
        << document;
    EXPECT_TRUE(Holds(document, "\"restored\": [\n    \"Kaldoran Caf\xc3\xa9\"\n  ]"))
        << document;
    EXPECT_TRUE(Holds(document, "{\"name\": \"TAVIMOR \\\\x81\", \"code\": 2, \"text\": "
                                "\"The system cannot find the file specified.\", \"cause\": "
                                "\"AddPrinterDriverA: //printsrv1/print$/x64/3/T.PPD: ENOENT\"}"))
        << document;
}

// A signal that ended the run is its failure; a box that said the run failed first stays the
// failure.
TEST_F(RunReportTest, ASignalEndsTheRunFailed)
{
    NoteEndingSignal("SIGTERM");
    std::string document = RunReportDocument();
    EXPECT_TRUE(Holds(document, "\"outcome\": \"failed\"")) << document;
    EXPECT_TRUE(Holds(document, "\"cause\": \"ended by SIGTERM\"")) << document;
    NoteBox(0x1010, "Setup", "Setup failed!", IDOK, {});
    document = RunReportDocument();
    EXPECT_TRUE(Holds(document, "\"text\": \"Setup failed!\"")) << document;
}

// A failure's path is written as root and every other path is: a backslash as the text \\, a
// byte outside UTF-8 as \xNN (not as the code page's letter for it).
TEST_F(RunReportTest, FailurePathByThePathsRule)
{
    std::vector<TracedCause> causes = {
        TracedCause{"CopyFileA", "/m/a\\b\xff/PSCRIPT.DLL", "EROFS (Read-only file system)", 5}};
    NoteBox(0x1010, "Setup", "Access is denied.", IDOK, causes);
    NoteBox(0x1010, "Setup", "Setup failed!", IDOK, {});
    std::string document = RunReportDocument();
    EXPECT_TRUE(Holds(document, "\"path\": \"/m/a\\\\\\\\b\\\\xFF/PSCRIPT.DLL\"")) << document;
}

TEST_F(RunReportTest, NothingIsRecordedWithoutTheVariable)
{
    unsetenv("WINSHIM_REPORT");
    StartRunReport();
    NoteDeletion("Kaldoran Old", ERROR_SUCCESS);
    EXPECT_TRUE(Holds(RunReportDocument(), "\"removed\": [],")) << RunReportDocument();
}

struct ShownBox {
    UINT style;
    const char* text;
    int button;
    bool refused = false; // a refusal with a cause stands behind it
};

const UINT kConfirm = 0x1021, kError = 0x1010, kInfo = 0x1040;

struct OutcomeRow : NamedRow {
    std::vector<ShownBox> boxes;
    const char* outcome;
    const char* failure;
    const char* refused = nullptr; // a registration refused before the boxes
};

class OutcomeTest : public RunReportTest, public testing::WithParamInterface<OutcomeRow> {};

TEST_P(OutcomeTest, ReadFromTheBoxes)
{
    if (GetParam().refused != nullptr)
        NoteRefusedRegistration(GetParam().refused);
    for (const ShownBox& box : GetParam().boxes) {
        std::vector<TracedCause> causes;
        if (box.refused)
            causes.push_back(TracedCause{"CopyFileA", "/m/drivers/x64/PSCRIPT.DLL",
                                         "EROFS (Read-only file system)", 5});
        NoteBox(box.style, "Setup", box.text, box.button, causes);
    }
    std::string document = RunReportDocument();
    EXPECT_TRUE(Holds(document, std::string("\"outcome\": \"") + GetParam().outcome + "\""))
        << document;
    EXPECT_TRUE(Holds(document, std::string("\"failure\": ") + GetParam().failure + "\n}"))
        << document;
}

const char kDenied[] = "{\"text\": \"Access is denied.\", \"code\": 5, \"operation\": "
                       "\"CopyFileA\", \"path\": \"/m/drivers/x64/PSCRIPT.DLL\", \"cause\": "
                       "\"EROFS (Read-only file system)\", \"driver\": null}";

INSTANTIATE_TEST_SUITE_P(
    Runs, OutcomeTest,
    testing::Values(
        OutcomeRow{"Confirmed", {{kConfirm, "Proceding", IDOK}, {kInfo, "Setup completed successfully.", IDOK}}, "installed", "null"},
        OutcomeRow{"QuietWithoutBoxes", {}, "installed", "null"},
        OutcomeRow{"Cancelled", {{kConfirm, "Proceding", IDCANCEL}}, "cancelled", "null"},
        OutcomeRow{"NoBoxCouldBeShown", {{kConfirm, "Proceding", 0}}, "cancelled", "null"},
        OutcomeRow{"RefusalThenFailed",
                   {{kConfirm, "Proceding", IDOK}, {kError, "Access is denied.", IDOK, true},
                    {kError, "Setup failed!", IDOK}},
                   "failed", kDenied},
        // Quiet, nobody to answer: the failure is still the run's outcome.
        OutcomeRow{"FailedUnanswered",
                   {{kError, "Access is denied.", 0, true}, {kError, "Setup failed!", 0}},
                   "failed", kDenied},
        OutcomeRow{"SystemTextWithoutCause",
                   {{kError, "There is not enough space on the disk.", IDOK},
                    {kError, "Setup failed!", IDOK}},
                   "failed",
                   "{\"text\": \"There is not enough space on the disk.\", \"code\": 112, "
                   "\"operation\": null, \"path\": null, \"cause\": null, \"driver\": null}"},
        OutcomeRow{"UnknownCode",
                   {{kError, "Unknown error 317", IDOK}, {kError, "Setup failed!", IDOK}},
                   "failed",
                   "{\"text\": \"Unknown error 317\", \"code\": 317, \"operation\": null, "
                   "\"path\": null, \"cause\": null, \"driver\": null}"},
        OutcomeRow{"FailedAlone", {{kError, "Setup failed!", IDOK}}, "failed",
                   "{\"text\": \"Setup failed!\", \"code\": null, \"operation\": null, "
                   "\"path\": null, \"cause\": null, \"driver\": null}"},
        // The registration the run stopped at names the driver, in UTF-8.
        OutcomeRow{"RegistrationRefused",
                   {{kError, "The parameter is incorrect.", IDOK}, {kError, "Setup failed!", IDOK}},
                   "failed",
                   "{\"text\": \"The parameter is incorrect.\", \"code\": 87, \"operation\": "
                   "null, \"path\": null, \"cause\": null, \"driver\": \"Kaldoran 7000: "
                   "Caf\xc3\xa9\"}",
                   "Kaldoran 7000: Caf\xe9"},
        // The success box of another program's wording is no failure.
        OutcomeRow{"FailedTextNotAnErrorBox", {{kInfo, "Setup failed!", IDOK}}, "installed",
                   "null"}),
    RowName());

class ReplaceFileTest : public testing::Test {
protected:
    TempFolder folder;
};

TEST_F(ReplaceFileTest, PutsTheTextInPlaceAndLeavesNothingElse)
{
    folder.Put("report.json", "the earlier one, longer than the new");
    EXPECT_EQ(ReplaceFileWhole(folder.path() + "report.json", "{}\n"), 0);
    EXPECT_EQ(TempFolder::Read(folder.path() + "report.json"), "{}\n");
    EXPECT_EQ(folder.Names(), std::vector<std::string>{"report.json"});
}

TEST_F(ReplaceFileTest, AFailureLeavesNoFileOfItsOwn)
{
    // A folder in the way of the report's name: everything succeeds but the rename.
    std::filesystem::create_directory(folder.path() + "report.json");
    EXPECT_EQ(ReplaceFileWhole(folder.path() + "report.json", "{}\n"), EISDIR);
    EXPECT_EQ(folder.Names(), std::vector<std::string>{"report.json"});
    EXPECT_EQ(ReplaceFileWhole(folder.path() + "gone/report.json", "{}\n"), ENOENT);
}

// A report that cannot be removed would be read as the verdict of the run that follows: the run
// is told not to go on, and records nothing.
TEST_F(RunReportTest, AnEarlierReportThatCannotBeRemovedStopsTheRun)
{
    ResetRunReport();
    std::filesystem::create_directory(folder.path() + "report.json");
    folder.Put("report.json/inside", "keeps the folder from being removed");
    EXPECT_FALSE(StartRunReport());
    NoteDeletion("Kaldoran Old", ERROR_SUCCESS);
    EXPECT_TRUE(Holds(RunReportDocument(), "\"removed\": [],")) << RunReportDocument();
}

struct LeftFileRow : NamedRow {
    const char* name;
    time_t age; // seconds since it was last written
    bool removed;
};

class AbandonedReportTest : public testing::TestWithParam<LeftFileRow> {};

// What a run killed between writing its report and renaming it leaves: the next run with the
// same report name removes such a file once it is an hour old, and nothing else.
TEST_P(AbandonedReportTest, RemovedOnlyWhenItIsTheReportsOwnAndOld)
{
    TempFolder folder;
    std::string left = folder.Put(GetParam().name, "{\"outcome\": \"install");
    struct utimbuf times;
    times.actime = times.modtime = time(NULL) - GetParam().age;
    ASSERT_EQ(utime(left.c_str(), &times), 0);
    setenv("WINSHIM_REPORT", (folder.path() + "report.json").c_str(), 1);
    EXPECT_TRUE(StartRunReport());
    ResetRunReport();
    unsetenv("WINSHIM_REPORT");
    struct stat info;
    EXPECT_EQ(lstat(left.c_str(), &info) != 0, GetParam().removed);
}

const time_t kTwoHours = 2 * 3600, kMinute = 60;

INSTANTIATE_TEST_SUITE_P(
    LeftFiles, AbandonedReportTest,
    testing::Values(
        LeftFileRow{"Old", ".report.json.Ab12Cd", kTwoHours, true},
        LeftFileRow{"JustOverAnHour", ".report.json.Ab12Cd", 3600 + kMinute, true},
        // Another run may be writing it right now.
        LeftFileRow{"Fresh", ".report.json.Ab12Cd", kMinute, false},
        LeftFileRow{"AnotherReportsName", ".export.json.Ab12Cd", kTwoHours, false},
        LeftFileRow{"NameThatStartsTheSame", ".report.json.old.Ab12Cd", kTwoHours, false},
        LeftFileRow{"FiveCharacters", ".report.json.Ab12C", kTwoHours, false},
        LeftFileRow{"NotLettersAndDigits", ".report.json.Ab-2Cd", kTwoHours, false},
        LeftFileRow{"WithoutTheDot", "report.json.Ab12Cd", kTwoHours, false}),
    RowName());

} // namespace
