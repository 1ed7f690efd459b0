// The run report's JSON: text that stays one valid UTF-8 string whatever it holds, driver names
// as spoolctl shows them, the outcome and failure read from the boxes, and a file put in place
// whole or not at all.
#include <errno.h>
#include <gtest/gtest.h>
#include <stdlib.h>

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
        JsonRow{"QuoteAndBackslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
        JsonRow{"ShortEscapes", "\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
        JsonRow{"OtherControls", std::string("\x01\x1f\x00", 3), "\"\\u0001\\u001F\\u0000\""},
        JsonRow{"DeleteAndUtf8AsTheyAre", "\x7f" "Caf\xc3\xa9 \xe2\x82\xac",
                "\"\x7f" "Caf\xc3\xa9 \xe2\x82\xac\""},
        // A native path that is not UTF-8 must not make the whole document unreadable.
        JsonRow{"ByteOutsideUtf8", "/d/Caf\xe9.PPD", "\"/d/Caf\\\\xE9.PPD\""},
        JsonRow{"CutSequence", "a\xe2\x82", "\"a\\\\xE2\\\\x82\""}),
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

} // namespace
