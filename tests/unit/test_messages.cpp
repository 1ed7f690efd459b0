// The message functions: the setup title and styles on every box, and the two error reports.
#include <cerrno>
#include <cstring>

#include "setup/messages.h"
#include "tests/unit/world.h"

namespace {

// boxes is the expected list of box texts, empty where nothing is shown.
struct SystemErrorCase : NamedRow {
    DWORD code;
    const char* systemText; // nullptr: the system has no text for the code
    std::vector<std::string> boxes;
};

class ReportSystemErrorTest : public testing::TestWithParam<SystemErrorCase> {
protected:
    void SetUp() override { fake.Reset(); }
};

TEST_P(ReportSystemErrorTest, ShowsTheSystemTextOrNothing)
{
    const SystemErrorCase& c = GetParam();
    // Erased first, so a row without a text has none, whatever the fake held for that code.
    fake.systemTexts.erase(c.code);
    if (c.systemText)
        fake.systemTexts[c.code] = c.systemText;
    fake.lastError = c.code;

    ReportSystemError();

    EXPECT_EQ(fake.BoxTexts(), c.boxes);
    for (const FakeCall& box : fake.CallsOf("MessageBoxA")) {
        EXPECT_EQ(box.Caption(), kTitle);
        EXPECT_EQ(box.Style(), "0x1010");
    }
}

// Code 0 shows nothing even with a text. Only trailing line ends, in any mix of CR and LF, are
// trimmed, so a text of line ends alone still gives a box, with empty text. "%1" stays as written.
// With no text the code is printed signed: 0xC0000005 is 3221225477, minus 4294967296 gives
// -1073741819.
INSTANTIATE_TEST_SUITE_P(
    Codes, ReportSystemErrorTest,
    testing::Values(
        SystemErrorCase{"CodeZeroShowsNothing", 0, "Should not show.\r\n", {}},
        SystemErrorCase{"TrailingCrLfTrimmed", 5, "Access is denied.\r\n", {"Access is denied."}},
        SystemErrorCase{"SeveralTrailingLineEndsTrimmed", 5, "Denied.\n\r\r\n", {"Denied."}},
        SystemErrorCase{"InnerLineBreaksKept", 7, "Line one.\r\nLine two.\r\n",
                        {"Line one.\r\nLine two."}},
        SystemErrorCase{"OnlyLineEndsGiveEmptyBox", 9, "\r\n\r\n", {""}},
        SystemErrorCase{"InsertsShownAsTheyStand", 11, "The %1 is gone.\r\n", {"The %1 is gone."}},
        SystemErrorCase{"NoTextGivesUnknownError", 4242, nullptr, {"Unknown error 4242"}},
        SystemErrorCase{"TopBitPrintsSigned", 0xC0000005u, nullptr,
                        {"Unknown error -1073741819"}}),
    RowName());

// The two cases that need a text built at run time.
TEST(ReportSystemErrorSizes, TextThatJustFitsIsShownAndOneMoreIsNot)
{
    fake.Reset();
    // The size passed to FormatMessageA is 256, so 255 characters fit and 256 do not; the longer
    // text fails and falls back to the unknown-error line.
    fake.systemTexts[13] = std::string(255, 'x'); // 255 characters and a NUL fill the buffer
    fake.systemTexts[12] = std::string(256, 'y');
    fake.lastError = 13;
    ReportSystemError();
    fake.lastError = 12;
    ReportSystemError();
    EXPECT_EQ(fake.BoxTexts(), (std::vector<std::string>{std::string(255, 'x'), "Unknown error 12"}));
}

TEST(ReportSystemErrorCalls, ReadsTheCodeOnceFirstAndAsksWithoutInserts)
{
    fake.Reset();
    fake.systemTexts.erase(4242);
    fake.lastError = 4242;
    ReportSystemError();

    // The failing FormatMessageA sets its own last error; the text still names the first code.
    EXPECT_EQ(fake.Ops(kStationCalls),
              (std::vector<std::string>{"GetLastError", "FormatMessageA", "MessageBoxA"}));
    const FakeCall format = fake.CallsOf("FormatMessageA").at(0);
    // The code 4242, language 0 and the 256-byte size, with both pointer arguments null.
    EXPECT_EQ(format.args, (std::vector<std::string>{"0x1200", "4242", "0", "256", "(null)", "(null)"}));
    EXPECT_EQ(fake.BoxTexts(), std::vector<std::string>{"Unknown error 4242"});
}

struct RuntimeErrorCase : NamedRow {
    int number;
    std::vector<std::string> boxes;
};

class ReportRuntimeErrorTest : public testing::TestWithParam<RuntimeErrorCase> {};

TEST_P(ReportRuntimeErrorTest, ShowsTheLibraryTextOrNothing)
{
    fake.Reset();
    // The report must read errno as it stands and leave it unchanged for the caller.
    errno = GetParam().number;
    ReportRuntimeError();
    EXPECT_EQ(errno, GetParam().number) << "errno is not reset";
    EXPECT_EQ(fake.BoxTexts(), GetParam().boxes);
    for (const FakeCall& box : fake.CallsOf("MessageBoxA"))
        EXPECT_EQ(box.Style(), "0x1010");
}

// No text is fixed for 9999, so the expected text is whatever this library's strerror gives.
INSTANTIATE_TEST_SUITE_P(
    Numbers, ReportRuntimeErrorTest,
    testing::Values(RuntimeErrorCase{"ZeroShowsNothing", 0, {}},
                    RuntimeErrorCase{"NoSuchFile", ENOENT, {"No such file or directory"}},
                    RuntimeErrorCase{"PermissionDenied", EACCES, {"Permission denied"}},
                    RuntimeErrorCase{"UnknownNumber", 9999, {strerror(9999)}}),
    RowName());

TEST(ShowMessageTest, EveryBoxCarriesTheTitleItsStyleAndNoOwner)
{
    fake.Reset();
    // The fake answers the next box with IDCANCEL, which ShowMessage must hand back.
    fake.answers = {IDCANCEL};
    EXPECT_EQ(ShowMessage("Question?", 0x1021), IDCANCEL);
    ShowInformation("Done.");
    ShowError("Broken.");

    std::vector<std::vector<std::string>> boxes;
    for (const FakeCall& call : fake.CallsOf("MessageBoxA"))
        boxes.push_back(call.args);
    // ShowMessage passes its style as given; ShowInformation and ShowError each use their own.
    // Every box has the setup title and no owner window.
    EXPECT_EQ(boxes, (std::vector<std::vector<std::string>>{
                         {"Question?", kTitle, "0x1021", "(null)"},
                         {"Done.", kTitle, "0x1040", "(null)"},
                         {"Broken.", kTitle, "0x1010", "(null)"}}));
}

} // namespace
