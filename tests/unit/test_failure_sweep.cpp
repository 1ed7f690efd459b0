// The failure sweep: take one reference run, then run it again once for every platform call it
// made, with that call failing (with a last error, and with none), and check what is left: the
// right boxes, every search closed once and after its report, the enumeration block freed, the
// PPD file closed, every registration made before the failure still there, nothing attempted
// after it. Then the same for the PPD reader's own failures, provoked for real.
#include <dirent.h>

#include <functional>

#include "tests/unit/world.h"

namespace {

const std::set<std::string> kRemovalOps = {"EnumPrinterDriversA", "HeapAlloc", "HeapFree",
                                           "DeletePrinterDriverA"};
// Giving back what the run's lock took: their failures change nothing (the process's end lets
// go of the lock too), and they may follow a failure's report.
const std::set<std::string> kCleanupOps = {"LocalFree", "ReleaseMutex", "CloseHandle"};

// Where the reference run asked its question: the first box.
size_t ConfirmationIndex(const std::vector<FakeCall>& calls)
{
    for (size_t i = 0; i < calls.size(); i++)
        if (calls[i].op == "MessageBoxA")
            return i;
    return calls.size();
}

int OpenDescriptors()
{
    int count = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (readdir(dir))
            count++;
        closedir(dir);
    }
    return count;
}

class SweepWorld : public WorldTest {
public:
    void SetUp() override
    {
        WorldTest::SetUp();
        fake.listings["C:\\DRV\\PS*.*"] = {{"PSCRIPT.DLL"}, {"PSCRPTUI.DLL"}, {"PSREADME.TXT"}};
        fake.listings["C:\\DRV\\*.PPD"] = {{"K2400.PPD"}, {"K3600.PPD"}, {"TPROOF.PPD"}};
        for (const char* name : {"Kaldoran 1200", "Other Printer", "TAVIMOR Old"})
            fake.drivers.push_back(FakeDriver{3, name, "Windows x64", "", "", ""});
        PlacePpd("K2400.PPD", Ppd("Kaldoran 2400 PS"));
        PlacePpd("K3600.PPD", Ppd("Kaldoran 3600 PS"));
        PlacePpd("TPROOF.PPD", Ppd("TAVIMOR Proof"));
    }

    // Runs the setup interactively with OK, checks what must hold after any run, and returns the
    // recorded calls.
    std::vector<FakeCall> RunAndCheckInvariants()
    {
        int descriptors = OpenDescriptors();
        EXPECT_EQ(WinMain(NULL, NULL, (LPSTR) "", 1), 0);
        EXPECT_EQ(OpenDescriptors(), descriptors) << "a PPD file was left open";
        EXPECT_EQ(fake.LeftOpen(), "");
        // Every registration the spooler accepted is still there at the end: nothing undone.
        for (const FakeCall& add : fake.CallsOf("AddPrinterDriverA")) {
            if (add.failed)
                continue;
            bool present = false;
            for (const FakeDriver& driver : fake.drivers)
                present |= driver.name == add.DriverName();
            EXPECT_TRUE(present) << add.DriverName();
        }
        return fake.calls;
    }

    static std::vector<std::string> Boxes(const std::vector<FakeCall>& calls)
    {
        std::vector<std::string> boxes;
        for (const FakeCall& call : calls)
            if (call.op == "MessageBoxA")
                boxes.push_back(call.Text());
        return boxes;
    }

    static std::vector<std::string> Registered(const std::vector<FakeCall>& calls, size_t before)
    {
        std::vector<std::string> names;
        for (size_t i = 0; i < calls.size() && i < before; i++)
            if (calls[i].op == "AddPrinterDriverA" && !calls[i].failed)
                names.push_back(calls[i].DriverName());
        return names;
    }
};

TEST_F(SweepWorld, EveryCallFailingInTurn)
{
    const std::vector<FakeCall> reference = RunAndCheckInvariants();
    ASSERT_EQ(Boxes(reference), (std::vector<std::string>{kConfirm, kSuccess}));
    ASSERT_EQ(Registered(reference, reference.size()).size(), 3u);
    const size_t confirmation = ConfirmationIndex(reference);

    for (size_t k = 0; k < reference.size(); k++) {
        const std::string op = reference[k].op;
        for (DWORD error : {(DWORD)ERROR_ACCESS_DENIED, (DWORD)0}) {
            SCOPED_TRACE("call " + std::to_string(k) + " " + op + " fails, last error " +
                         std::to_string(error));
            ResetWorld();
            SetUp();
            fake.FailCall("", (int)k, error);
            const std::vector<FakeCall> calls = RunAndCheckInvariants();
            ASSERT_GT(calls.size(), k);
            ASSERT_EQ(calls[k].op, op) << "the run is the same up to the failure";
            ASSERT_TRUE(calls[k].failed);

            const bool isConfirmation = k == confirmation;
            // A window station that cannot be asked about is taken as one where boxes are seen.
            const bool notAFailure = kRemovalOps.count(op) || kCleanupOps.count(op) ||
                                     kStationCalls.count(op) || op == "FindClose" ||
                                     (op == "MessageBoxA" && !isConfirmation);
            std::vector<std::string> boxes;
            std::vector<std::string> registered;
            if (isConfirmation) {
                // A box that cannot be shown is Cancel: nothing after it.
                boxes = {kConfirm};
                EXPECT_EQ(calls.size(), k + 1);
            } else if (notAFailure) {
                // Removal never fails the run.
                boxes = {kConfirm, kSuccess};
                registered = Registered(reference, reference.size());
            } else {
                if (op != "GetModuleFileNameA")
                    boxes.push_back(kConfirm);
                if (error != 0)
                    boxes.push_back("Access is denied.");
                boxes.push_back(kFailed);
                registered = Registered(reference, k);
                // Nothing attempted after the failure but its report and the search's close,
                // and the close after the report.
                bool closed = false;
                for (size_t i = k + 1; i < calls.size(); i++) {
                    if (calls[i].op == "FindClose") {
                        EXPECT_FALSE(closed);
                        closed = true;
                        if (error != 0) {
                            EXPECT_EQ(calls[i - 1].op, "MessageBoxA") << "report before close";
                        }
                    } else {
                        EXPECT_TRUE(kReportCalls.count(calls[i].op) || kCleanupOps.count(calls[i].op))
                            << calls[i].op << " after failure";
                    }
                }
                if (error != 0) {
                    EXPECT_EQ(calls[k + 1].op, "GetLastError") << "the code read is the failing call's";
                }
            }
            EXPECT_EQ(Boxes(calls), boxes);
            EXPECT_EQ(Registered(calls, calls.size()), registered);
        }
    }
}

// The same sweep with failures that persist: from call k on, every call fails, the reports
// included, as when a service goes away for good. The run must still end, leave nothing open,
// keep what it registered before, attempt no step of its work after the first that failed, and
// end by trying to say "Setup failed!" exactly when a step failed.
TEST_F(SweepWorld, EveryCallFailingFromThenOn)
{
    const std::vector<FakeCall> reference = RunAndCheckInvariants();
    const std::set<std::string> workSteps = {
        "GetModuleFileNameA", "ConvertStringSecurityDescriptorToSecurityDescriptorA",
        "CreateMutexA", "WaitForSingleObject", "GetPrinterDriverDirectoryA", "FindFirstFileA",
        "FindNextFileA", "CopyFileA", "SetFileAttributesA", "AddPrinterDriverA"};
    const size_t confirmation = ConfirmationIndex(reference);
    for (size_t k = 0; k < reference.size(); k++) {
        SCOPED_TRACE("calls from " + std::to_string(k) + " (" + reference[k].op + ") on fail");
        ResetWorld();
        SetUp();
        fake.FailCallsFrom("", (int)k, ERROR_ACCESS_DENIED);
        const std::vector<FakeCall> calls = RunAndCheckInvariants();
        ASSERT_GT(calls.size(), k);
        for (size_t i = 0; i < k; i++)
            ASSERT_EQ(calls[i].op, reference[i].op) << "the run is the same up to the failure";
        EXPECT_EQ(Registered(calls, calls.size()), Registered(reference, k));

        size_t failedSteps = 0;
        for (const FakeCall& call : calls)
            failedSteps += call.failed && workSteps.count(call.op);
        EXPECT_LE(failedSteps, 1u) << "the run went on after a failed step";

        // A failing confirmation box is Cancel, and so is one whose station cannot be asked
        // about (taken as seen) before a box that fails. A reference run reads the last error
        // only at the end of a search, so failing from there on hands out a code other than "no
        // more files": the listing broke off, and that fails the run too.
        const bool searchBrokeOff = reference[k].op == "GetLastError";
        const std::string expectedLast = k >= 1 && k <= confirmation ? kConfirm
                                         : (failedSteps || searchBrokeOff) ? kFailed
                                                                           : kSuccess;
        const std::vector<std::string> boxes = Boxes(calls);
        ASSERT_FALSE(boxes.empty());
        EXPECT_EQ(boxes.back(), expectedLast);
    }
}

// The reader's own failures, one PPD at a time: a copy that cannot be opened, and one that
// opens but cannot be read.
struct ReaderFault : NamedRow {
    std::function<void(SweepWorld&, const std::string&)> spoil;
    std::string text;
};

class ReaderFaultSweep : public SweepWorld, public testing::WithParamInterface<ReaderFault> {};

TEST_P(ReaderFaultSweep, EachPpdInTurn)
{
    const std::vector<std::string> ppds = {"K2400.PPD", "K3600.PPD", "TPROOF.PPD"};
    const std::vector<std::string> names = {"Kaldoran 2400 PS", "Kaldoran 3600 PS", "TAVIMOR Proof"};
    for (size_t i = 0; i < ppds.size(); i++) {
        SCOPED_TRACE(ppds[i]);
        ResetWorld();
        SetUp();
        GetParam().spoil(*this, DriverDirectory() + ppds[i]);
        const std::vector<FakeCall> calls = RunAndCheckInvariants();
        EXPECT_EQ(Boxes(calls), (std::vector<std::string>{kConfirm, GetParam().text, kFailed}));
        EXPECT_EQ(Registered(calls, calls.size()),
                  std::vector<std::string>(names.begin(), names.begin() + i));
        std::set<std::string> leaveOut = kCleanupOps;
        leaveOut.insert(kStationCalls.begin(), kStationCalls.end());
        std::vector<std::string> ops = fake.Ops(leaveOut);
        ASSERT_GE(ops.size(), 2u);
        EXPECT_EQ(ops.back(), "MessageBoxA");
        EXPECT_EQ(ops[ops.size() - 2], "FindClose") << "the PPD search is closed";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ReaderFaultSweep,
    testing::Values(ReaderFault{"CannotBeOpened",
                                [](SweepWorld&, const std::string& path) {
                                    std::filesystem::remove(path);
                                },
                                "No such file or directory"},
                    ReaderFault{"CannotBeRead",
                                [](SweepWorld&, const std::string& path) {
                                    std::filesystem::remove(path);
                                    std::filesystem::create_directory(path);
                                },
                                "Is a directory"}),
    RowName());

} // namespace
