// Which cause goes under an error box: the refusal the box reports, or the PPD the program just
// read, and only once.
#include <errno.h>
#include <gtest/gtest.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/posix/messages/reported_causes.h"
#include "platform/posix/support/errors.h"
#include "platform/posix/support/trace.h"
#include "tests/support/named_rows.h"

namespace {

const char kPpd[] = "/m/drivers/x64/B.PPD";

struct CauseRow : NamedRow {
    std::function<void()> before; // what the stand-in saw before the box
    std::string text;             // the box's text
    int readError;                // errno when the box came
    // The expected lines, each as CauseLine writes a TracedCause.
    std::vector<std::string> shown;
};

class ReportedCausesTest : public testing::TestWithParam<CauseRow> {};

std::vector<std::string> CauseLines(const std::vector<TracedCause>& causes)
{
    std::vector<std::string> lines;
    for (const TracedCause& cause : causes)
        lines.push_back(CauseLine(cause));
    return lines;
}

TEST_P(ReportedCausesTest, ShowsTheCauseOfTheReportedFailureOnce)
{
    // ForgetLastCause drops a refusal an earlier row traced, and NoteRegistered marks any PPD
    // copied earlier as registered, which the PpdRegistered row shows leaves no cause behind.
    ForgetLastCause();
    NoteRegistered();
    GetParam().before();
    EXPECT_EQ(CauseLines(CausesOfReportedFailure(GetParam().text, GetParam().readError)),
              GetParam().shown);
    // Asked again with the same text and errno, nothing is shown: a cause is handed out only once.
    EXPECT_TRUE(CausesOfReportedFailure(GetParam().text, GetParam().readError).empty());
}

void Refused()
{
    // Traced with ERROR_DISK_FULL, which CauseLine writes as 112 after the arrow.
    TraceCause("CopyFileA", "/m/drivers/x64/PSCRIPT.DLL", "EFBIG (File too large)",
               ERROR_DISK_FULL);
}

void PpdCopied()
{
    NoteCopied(kPpd);
}

// The cause the PPD rows expect when the copied PPD named no driver, built on kPpd.
const std::string kNoName = std::string("reading the PPD: ") + kPpd +
                            ": no *NickName line gives it a name, so no driver was registered "
                            "for it";

// A traced refusal is shown only under a box whose text is that code's system text; with no
// refusal, a PPD copied last and never registered is blamed, by its missing *NickName line or,
// when readError is set, by that error; copying another file after it, or registering it, clears
// it; RefusalAfterPpd shows a refusal is chosen over the PPD.
INSTANTIATE_TEST_SUITE_P(
    Boxes, ReportedCausesTest,
    testing::Values(
        CauseRow{"RefusalItsText", Refused, SystemErrorText(ERROR_DISK_FULL), 0,
                 {"CopyFileA: /m/drivers/x64/PSCRIPT.DLL: EFBIG (File too large) -> 112"}},
        CauseRow{"RefusalAnotherText", Refused, SystemErrorText(ERROR_ACCESS_DENIED), 0, {}},
        CauseRow{"NothingTraced", [] {}, SystemErrorText(ERROR_DISK_FULL), 0, {}},
        CauseRow{"PpdWithoutName", PpdCopied, "Setup failed!", 0, {kNoName}},
        CauseRow{"PpdUnreadable", PpdCopied, strerror(EACCES), EACCES,
                 {std::string("reading the PPD: ") + kPpd + ": EACCES (Permission denied)"}},
        CauseRow{"PpdRegistered", [] { PpdCopied(); NoteRegistered(); }, "Setup failed!", 0, {}},
        CauseRow{"DriverFileCopiedLast",
                 [] { PpdCopied(); NoteCopied("/m/drivers/x64/PSCRIPT.DLL"); }, "Setup failed!",
                 0, {}},
        // A system text without a refusal behind it is the program's own code, not the PPD's.
        CauseRow{"PpdThenSystemText", PpdCopied, SystemErrorText(ERROR_FILENAME_EXCED_RANGE), 0,
                 {}},
        CauseRow{"RefusalAfterPpd", [] { PpdCopied(); Refused(); },
                 SystemErrorText(ERROR_DISK_FULL), 0,
                 {"CopyFileA: /m/drivers/x64/PSCRIPT.DLL: EFBIG (File too large) -> 112"}}),
    RowName());

} // namespace
