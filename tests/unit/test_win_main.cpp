// The run as a whole: quiet mode, the dialogue, the outcome messages, and exit status 0 always.
#include <functional>

#include "tests/unit/world.h"

namespace {

// A machine with one earlier driver and a source folder with two driver files and one PPD.
class RunTest : public WorldTest {
public:
    void SetUp() override
    {
        WorldTest::SetUp();
        fake.modulePath = "C:\\DRV\\folvane-setup.exe";
        fake.listings["C:\\DRV\\PS*.*"] = {{"PSCRIPT.DLL"}, {"PSCRPTUI.DLL"}};
        fake.listings["C:\\DRV\\*.PPD"] = {{"K2400.PPD"}};
        fake.drivers.push_back(FakeDriver{3, "Kaldoran Old", "Windows x64", "", "", ""});
        PlacePpd("K2400.PPD", Ppd("Kaldoran 2400 PS"));
    }
    int Run(const char* argumentText) { return WinMain(NULL, NULL, (LPSTR)argumentText, 1); }
    // Boxes as "STYLE TEXT".
    std::vector<std::string> Boxes() const
    {
        std::vector<std::string> boxes;
        for (const FakeCall& call : fake.CallsOf("MessageBoxA")) {
            EXPECT_EQ(call.Caption(), kTitle);
            boxes.push_back(call.Style() + " " + call.Text());
        }
        return boxes;
    }
    bool Removed() const { return !fake.CallsOf("DeletePrinterDriverA").empty(); }
    bool Copied() const { return !fake.CallsOf("CopyFileA").empty(); }
};

struct RunCase : NamedRow {
    const char* argumentText;
    std::deque<int> answers;
    std::function<void(RunTest&)> script;
    std::vector<std::string> boxes;
    bool changed; // earlier driver removed and files copied
};

class RunCaseTest : public RunTest, public testing::WithParamInterface<RunCase> {};

TEST_P(RunCaseTest, ShowsTheBoxesAndAlwaysReturnsZero)
{
    const RunCase& c = GetParam();
    fake.answers = c.answers;
    if (c.script)
        c.script(*this);

    EXPECT_EQ(Run(c.argumentText), 0);

    EXPECT_EQ(Boxes(), c.boxes);
    EXPECT_EQ(Removed(), c.changed);
    EXPECT_EQ(Copied(), c.changed);
    EXPECT_EQ(fake.LeftOpen(), "");
}

const std::string kStillRunning =
    "Another run of this setup has been working on this machine for 10 minutes and has not "
    "finished. Nothing was changed.";
const std::string kQuestionBox = "0x1021 " + kConfirm;
const std::string kSuccessBox = "0x1040 " + kSuccess;
const std::string kFailedBox = "0x1010 " + kFailed;

INSTANTIATE_TEST_SUITE_P(
    Runs, RunCaseTest,
    testing::Values(
        RunCase{"OkThenSuccess", "", {IDOK}, nullptr, {kQuestionBox, kSuccessBox}, true},
        RunCase{"NoArgumentText", nullptr, {IDOK}, nullptr, {kQuestionBox, kSuccessBox}, true},
        RunCase{"CancelTouchesNothing", "", {IDCANCEL}, nullptr, {kQuestionBox}, false},
        RunCase{"BoxThatCannotBeShownCountsAsCancel", "", {0}, nullptr, {kQuestionBox}, false},
        RunCase{"QuietSuccessShowsNothing", "quiet", {}, nullptr, {}, true},
        RunCase{"QuietInCapitals", "QUIET", {}, nullptr, {}, true},
        RunCase{"QuietMixedCase", "Quiet", {}, nullptr, {}, true},
        RunCase{"QuietWithTrailingBlankAsks", "quiet ", {IDCANCEL}, nullptr, {kQuestionBox}, false},
        RunCase{"DashQuietAsks", "-quiet", {IDCANCEL}, nullptr, {kQuestionBox}, false},
        RunCase{"SlashQuietAsks", "/quiet", {IDCANCEL}, nullptr, {kQuestionBox}, false},
        RunCase{"QuotedQuietAsks", "\"quiet\"", {IDCANCEL}, nullptr, {kQuestionBox}, false},
        RunCase{"QuietNowAsks", "quiet now", {IDCANCEL}, nullptr, {kQuestionBox}, false},
        RunCase{"QuietFailureStillReports", "quiet", {},
                [](RunTest&) { fake.listings.erase("C:\\DRV\\*.PPD"); },
                {"0x1010 The system cannot find the file specified.", kFailedBox}, true},
        RunCase{"FailureAfterOk", "", {IDOK},
                [](RunTest&) { fake.FailCall("AddPrinterDriverA", 0, ERROR_ACCESS_DENIED); },
                {kQuestionBox, "0x1010 Access is denied.", kFailedBox}, true},
        RunCase{"PpdWithoutNickNameShowsFailureAlone", "quiet", {},
                [](RunTest& t) { t.PlacePpd("K2400.PPD", "*PPD-Adobe: \"4.3\"\n"); },
                {kFailedBox}, true},
        // Removal never stops the run, whatever fails in it.
        RunCase{"RemovalFailureDoesNotStopTheRun", "quiet", {},
                [](RunTest&) { fake.busyDrivers = {"Kaldoran Old"}; }, {}, true},
        RunCase{"ModulePathUnavailable", "", {IDOK},
                [](RunTest&) { fake.FailCall("GetModuleFileNameA", 0, ERROR_ACCESS_DENIED); },
                {"0x1010 Access is denied.", kFailedBox}, false},
        RunCase{"ModulePathUnavailableErrorZero", "quiet", {},
                [](RunTest&) { fake.FailCall("GetModuleFileNameA", 0, 0); }, {kFailedBox}, false},
        RunCase{"ModulePathWithoutBackslash", "", {IDOK},
                [](RunTest&) { fake.modulePath = "folvane-setup.exe"; }, {kFailedBox}, false},
        // A cut path names another folder: it is a failure, not a folder to copy from.
        RunCase{"ModulePathTooLong", "", {IDOK},
                [](RunTest&) { fake.modulePath = "C:\\" + std::string(300, 'd') + "\\setup.exe"; },
                {"0x1010 The data area passed to a system call is too small.", kFailedBox}, false},
        // Another run holds the machine's lock for the whole wait: this one changes nothing.
        RunCase{"AnotherRunStillWorking", "", {IDOK},
                [](RunTest&) { fake.waitResult = WAIT_TIMEOUT; },
                {kQuestionBox, "0x1010 " + kStillRunning, kFailedBox}, false},
        // A run that died holding the lock left its work half done; this one does it whole.
        RunCase{"AbandonedLockIsTaken", "quiet", {},
                [](RunTest&) { fake.waitResult = WAIT_ABANDONED; }, {}, true},
        RunCase{"LockCannotBeMade", "quiet", {},
                [](RunTest&) { fake.FailCall("CreateMutexA", 0, ERROR_ACCESS_DENIED); },
                {"0x1010 Access is denied.", kFailedBox}, false},
        RunCase{"WaitForTheLockFails", "quiet", {},
                [](RunTest&) { fake.FailCall("WaitForSingleObject", 0, ERROR_ACCESS_DENIED); },
                {"0x1010 Access is denied.", kFailedBox}, false},
        RunCase{"LockAccessCannotBeMade", "quiet", {},
                [](RunTest&) {
                    fake.FailCall("ConvertStringSecurityDescriptorToSecurityDescriptorA", 0,
                                  ERROR_NOT_ENOUGH_MEMORY);
                },
                {"0x1010 Not enough memory resources are available to process this command.",
                 kFailedBox},
                false}),
    RowName());

// The lock is one for every session of the machine (Global), open to SYSTEM and the
// Administrators whichever made it, waited for ten minutes, and let go before the last box of a
// failed run as of a successful one.
TEST_F(RunTest, OneLockForTheMachineLetGoBeforeTheLastBox)
{
    fake.FailCall("AddPrinterDriverA", 0, ERROR_ACCESS_DENIED);
    Run("quiet");

    const auto sddl = fake.CallsOf("ConvertStringSecurityDescriptorToSecurityDescriptorA");
    ASSERT_EQ(sddl.size(), 1u);
    EXPECT_EQ(sddl[0].args, (std::vector<std::string>{"D:(A;;GA;;;SY)(A;;GA;;;BA)", "1"}));
    const auto create = fake.CallsOf("CreateMutexA");
    ASSERT_EQ(create.size(), 1u);
    EXPECT_EQ(create[0].args, (std::vector<std::string>{"descriptor", "0",
                                                        "Global\\Folvane Printer Driver Setup"}));
    const auto wait = fake.CallsOf("WaitForSingleObject");
    ASSERT_EQ(wait.size(), 1u);
    EXPECT_EQ(wait[0].args, (std::vector<std::string>{"mutex", "600000"}));

    std::vector<std::string> ops = fake.Ops(kStationCalls);
    ASSERT_GE(ops.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(ops.end() - 3, ops.end()),
              (std::vector<std::string>{"ReleaseMutex", "CloseHandle", "MessageBoxA"}));
    EXPECT_EQ(fake.BoxTexts().back(), kFailed);
    EXPECT_EQ(fake.LeftOpen(), "");
}

// A session nobody sees (a deployment agent's, as SYSTEM): no box waits there. Each is answered
// at once with the answer that changes least and logged as an event whose ID is the box's style
// and whose category is the answer.
struct UnseenCase : NamedRow {
    const char* argumentText;
    std::function<void(RunTest&)> script;
    std::vector<std::string> events; // "TYPE CATEGORY ID TEXT"
    std::vector<std::string> boxes;
    bool changed;
};

class UnseenTest : public RunTest, public testing::WithParamInterface<UnseenCase> {};

TEST_P(UnseenTest, NoBoxWaitsWhereNobodySeesIt)
{
    const UnseenCase& c = GetParam();
    fake.visible = false;
    fake.answers = {IDOK, IDOK, IDOK};
    if (c.script)
        c.script(*this);

    EXPECT_EQ(Run(c.argumentText), 0);

    std::vector<std::string> events;
    for (const FakeCall& call : fake.CallsOf("ReportEventA")) {
        events.push_back(call.EventType() + " " + call.EventCategory() + " " + call.EventId() +
                         " " + call.EventText());
        EXPECT_NE(call.EventHow().find(call.EventCategory() == "2" ? "Answered Cancel"
                                                                    : "Answered OK"),
                  std::string::npos)
            << call.EventHow();
    }
    EXPECT_EQ(events, c.events);
    EXPECT_EQ(Boxes(), c.boxes);
    EXPECT_EQ(Removed(), c.changed);
    EXPECT_EQ(Copied(), c.changed);
    for (const FakeCall& call : fake.CallsOf("RegisterEventSourceA"))
        EXPECT_EQ(call.args, (std::vector<std::string>{"(null)", "Folvane Printer Driver Setup"}));
    EXPECT_EQ(fake.LeftOpen(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Sessions, UnseenTest,
    testing::Values(
        UnseenCase{"AskingFirstIsCancelled", "", nullptr,
                   {"0x0002 2 0x1021 " + kConfirm}, {}, false},
        UnseenCase{"QuietSuccessLogsNothing", "quiet", nullptr, {}, {}, true},
        UnseenCase{"QuietFailureIsLogged", "quiet",
                   [](RunTest&) { fake.listings.erase("C:\\DRV\\*.PPD"); },
                   {"0x0001 1 0x1010 The system cannot find the file specified.",
                    "0x0001 1 0x1010 " + kFailed},
                   {}, true},
        // Without the log the boxes are still answered: nothing waits.
        UnseenCase{"NoEventLogStillAnswers", "",
                   [](RunTest&) { fake.FailCallsFrom("RegisterEventSourceA", 0, 5); }, {}, {},
                   false},
        // A station that cannot be asked about is taken as seen: the boxes show as always.
        UnseenCase{"StationUnknownShowsTheBoxes", "",
                   [](RunTest&) { fake.FailCallsFrom("GetUserObjectInformationA", 0, 5); }, {},
                   {kQuestionBox, kSuccessBox}, true},
        UnseenCase{"NoStationShowsTheBoxes", "",
                   [](RunTest&) { fake.FailCallsFrom("GetProcessWindowStation", 0, 5); }, {},
                   {kQuestionBox, kSuccessBox}, true}),
    RowName());

TEST_F(RunTest, SourceFolderIsTheModulePathCutAfterItsLastBackslash)
{
    fake.modulePath = "C:\\Program Files\\Fol/vane\\setup.exe";
    fake.listings = {{"C:\\Program Files\\Fol/vane\\PS*.*", {{"PSCRIPT.DLL"}}}};
    Run("quiet");
    const auto modules = fake.CallsOf("GetModuleFileNameA");
    ASSERT_EQ(modules.size(), 1u);
    EXPECT_EQ(modules[0].args, (std::vector<std::string>{"(null)", "259"}));
    ASSERT_FALSE(fake.CallsOf("CopyFileA").empty());
    EXPECT_EQ(fake.CallsOf("CopyFileA")[0].Source(), "C:\\Program Files\\Fol/vane\\PSCRIPT.DLL");
}

TEST_F(RunTest, ModulePathOfExactly258CharactersIsUsed)
{
    // 258 characters and a NUL fill the 259 bytes asked for: the longest path that is whole.
    std::string folder = "C:\\" + std::string(258 - 3 - 10, 'd') + "\\";
    fake.modulePath = folder + "setup.exe";
    ASSERT_EQ(fake.modulePath.size(), 258u);
    fake.listings = {};
    Run("quiet");
    ASSERT_EQ(fake.CallsOf("FindFirstFileA").size(), 1u);
    EXPECT_EQ(fake.CallsOf("FindFirstFileA")[0].Pattern(), folder + "PS*.*");
}

TEST_F(RunTest, OrderOfTheRun)
{
    fake.answers = {IDOK};
    Run("");
    std::set<std::string> leaveOut = {"FindNextFileA", "CopyFileA", "SetFileAttributesA",
                                      "FindFirstFileA", "FindClose", "HeapAlloc", "HeapFree",
                                      "GetLastError"};
    leaveOut.insert(kStationCalls.begin(), kStationCalls.end());
    // The lock is taken after the question (a run waiting for an OK holds up no other run),
    // before the first change, and let go before the last box, which may wait for someone too.
    EXPECT_EQ(fake.Ops(leaveOut),
              (std::vector<std::string>{
                  "GetModuleFileNameA", "MessageBoxA",
                  "ConvertStringSecurityDescriptorToSecurityDescriptorA", "CreateMutexA",
                  "LocalFree", "WaitForSingleObject", "EnumPrinterDriversA", "EnumPrinterDriversA",
                  "DeletePrinterDriverA", "GetPrinterDriverDirectoryA", "AddPrinterDriverA",
                  "ReleaseMutex", "CloseHandle", "MessageBoxA"}));
}

} // namespace
