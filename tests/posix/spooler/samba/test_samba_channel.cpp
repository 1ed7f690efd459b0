// The Samba channel without a server: its writer against children that are not rpcclient, and
// its readers of rpcclient's answers (lines as rpcclient 4.17 prints them) against answers whose
// names hold rpcclient's own words.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <utility>
#include <vector>

#include "platform/posix/spooler/samba/child_process.h"
#include "platform/posix/spooler/samba/samba_files.h"
#include "platform/posix/spooler/samba/samba_logon.h"
#include "platform/posix/spooler/samba/samba_spooler.h"
#include "platform/posix/support/errors.h"
#include "tests/support/named_rows.h"
#include "tests/support/temp_folder.h"

namespace {

// Far past any answer time here: reaching it means the channel would have waited for ever.
const auto kForever = std::chrono::seconds(30);

// Runs one exchange with the child argv (in a process group of its own), given
// answerMilliseconds; a channel that is still blocked after kForever has the child's group
// killed, which frees it, and fails the test.
DWORD ExchangeWith(const std::vector<std::string>& argv, const std::string& command,
                   long long answerMilliseconds, std::string& answer)
{
    std::atomic<pid_t> started(-1);
    RpcChannel channel(
        [&](const char*, ChildProcess& child) {
            std::vector<std::string> own = {"setsid"};
            own.insert(own.end(), argv.begin(), argv.end());
            int error = StartChild(own, child);
            started = child.pid;
            return error == 0 ? (DWORD)ERROR_SUCCESS : (DWORD)RPC_S_SERVER_UNAVAILABLE;
        },
        answerMilliseconds);
    std::future<DWORD> result = std::async(std::launch::async, [&] {
        return channel.Exchange("Test", command, answer);
    });
    if (result.wait_for(kForever) != std::future_status::ready) {
        ADD_FAILURE() << "the exchange still blocks after " << kForever.count() << " s";
        kill(-started, SIGKILL);
    }
    return result.get();
}

// More than any pipe holds, so that a writer that does not read meanwhile, or that waits on a
// full pipe with no deadline, blocks.
const std::string kLongCommand(300000, 'x');

TEST(SambaChannelTest, GivesUpOnAChildThatReadsNothing)
{
    std::string answer;
    EXPECT_EQ(ExchangeWith({"sleep", "600"}, kLongCommand, 1000, answer),
              (DWORD)RPC_S_SERVER_UNAVAILABLE);
}

TEST(SambaChannelTest, ReadsWhileItWritesToAChildThatAnswersAsItReads)
{
    // A child that answers each 1,000 bytes as it reads them, the way rpcclient answers each
    // piece of a line too long for it; its answer fills its pipe long before our command is
    // written. sed reads a byte at a time: the answer time leaves it ample room, and the test
    // ends as soon as it has answered.
    std::string answer;
    EXPECT_EQ(ExchangeWith({"sh", "-c",
                            "stdbuf -oL fold -w 1000 | sed -u 's/^/command not found: /'"},
                           kLongCommand, 20000, answer),
              (DWORD)ERROR_SUCCESS);
    std::string expected;
    for (size_t i = 0; i < kLongCommand.size() / 1000; i++)
        expected += "command not found: " + std::string(1000, 'x') + "\n";
    EXPECT_EQ(answer, expected);
}

// Whether pid is gone or a zombie waiting to be reaped: in neither case does it run.
bool Ended(pid_t pid)
{
    FILE* stat = fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (stat == nullptr)
        return true;
    char state = '?';
    int scanned = fscanf(stat, "%*d (%*[^)]) %c", &state);
    fclose(stat);
    return scanned == 1 && state == 'Z';
}

TEST(SambaChildTest, NeverRunsWhenTheStarterEndedBeforeItCouldAskToEndWithIt)
{
    // The starter is killed while its new child waits before asking to end with it: nobody
    // would kill that child later, so it must not run the program at all.
    char folder[] = "/tmp/folvane-child-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    std::string marker = std::string(folder) + "/ran";
    pid_t starter = fork();
    ASSERT_GE(starter, 0);
    if (starter == 0) {
        childPauseBeforeDeathSignal = 500;
        ChildProcess child;
        StartChild({"touch", marker}, child);
        _exit(0);
    }
    usleep(150 * 1000);
    kill(starter, SIGKILL);
    waitpid(starter, nullptr, 0);
    usleep(1000 * 1000);
    EXPECT_NE(access(marker.c_str(), F_OK), 0);
    unlink(marker.c_str());
    rmdir(folder);
}

TEST(SambaChildTest, EndsWithTheProcessThatStartedIt)
{
    // A process starts a child that reads nothing and would run for ten minutes, tells us its
    // pid, and ends; the child must end with it (a killed setup leaves no rpcclient behind).
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    pid_t starter = fork();
    ASSERT_GE(starter, 0);
    if (starter == 0) {
        ChildProcess child;
        StartChild({"sleep", "600"}, child);
        ssize_t ignored = write(report[1], &child.pid, sizeof child.pid);
        (void)ignored;
        _exit(0);
    }
    close(report[1]);
    pid_t started = -1;
    ASSERT_EQ(read(report[0], &started, sizeof started), (ssize_t)sizeof started);
    close(report[0]);
    waitpid(starter, nullptr, 0);
    ASSERT_GT(started, 0);
    bool ended = false;
    for (int waited = 0; waited < 200 && !ended; waited++) {
        ended = Ended(started);
        if (!ended)
            usleep(10 * 1000);
    }
    EXPECT_TRUE(ended);
    if (!ended)
        kill(started, SIGKILL);
}

const char kX64[] = "Windows x64";

struct AnswerCase : NamedRow {
    std::string driver;
    std::string answer;
    DWORD code;
};

// The tail rpcclient prints after a deldriverex that failed, whatever the failure was.
const std::string kUnknownTail = "result was WERR_UNKNOWN_PRINTER_DRIVER\n";

std::string Removed(const std::string& name)
{
    return "Driver " + name + " and files removed for arch [Windows x64] (version: 3).\n";
}

std::string InUse(const std::string& name)
{
    return "Failed to remove driver " + name +
           " for arch [Windows x64] (version: 3): WERR_PRINTER_DRIVER_IN_USE\n";
}

class DeleteAnswerTest : public testing::TestWithParam<AnswerCase> {};

TEST_P(DeleteAnswerTest, ReadByItsForm)
{
    EXPECT_EQ(ReadDeleteAnswer(kX64, GetParam().driver, GetParam().answer), GetParam().code);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, DeleteAnswerTest,
    testing::Values(
        AnswerCase{"Removed", "Kaldoran A", Removed("Kaldoran A"), ERROR_SUCCESS},
        AnswerCase{"InUseNotUnknown", "Kaldoran A", InUse("Kaldoran A") + kUnknownTail,
                   ERROR_PRINTER_DRIVER_IN_USE},
        AnswerCase{"Unknown", "Kaldoran A", kUnknownTail, ERROR_UNKNOWN_PRINTER_DRIVER},
        // A refusal is not taken for success because the name holds the success words.
        AnswerCase{"InUseNameHoldsRemoved", "Kaldoran removed for arch",
                   InUse("Kaldoran removed for arch") + kUnknownTail,
                   ERROR_PRINTER_DRIVER_IN_USE},
        AnswerCase{"InUseNameHoldsWholeSuccess",
                   "K and files removed for arch [Windows x64] (version: 3).",
                   InUse("K and files removed for arch [Windows x64] (version: 3).") +
                       kUnknownTail,
                   ERROR_PRINTER_DRIVER_IN_USE},
        // Another driver's success line is not this one's.
        AnswerCase{"OtherDriversLine", "Kaldoran A", Removed("Kaldoran AB"),
                   RPC_S_SERVER_UNAVAILABLE},
        AnswerCase{"NameHoldsStatus", "Kaldoran WERR_ACCESS_DENIED",
                   Removed("Kaldoran WERR_ACCESS_DENIED"), ERROR_SUCCESS},
        AnswerCase{"NameHoldsResultWas", "Kaldoran result was WERR_ACCESS_DENIED",
                   InUse("Kaldoran result was WERR_ACCESS_DENIED") + kUnknownTail,
                   ERROR_PRINTER_DRIVER_IN_USE},
        AnswerCase{"LostPipe", "Kaldoran A",
                   "Could not initialise spoolss. Error was NT_STATUS_ACCESS_DENIED\n",
                   ERROR_ACCESS_DENIED},
        AnswerCase{"NoAnswer", "Kaldoran A", "", RPC_S_SERVER_UNAVAILABLE}),
    RowName());

// One printer's block of enumprinters 2, as rpcclient prints it (the fields that matter here).
std::string Printer(const std::string& share, const std::string& driver,
                    const std::string& comment = "")
{
    return "\tservername:[\\\\srv]\n\tprintername:[\\\\srv\\" + share + "]\n\tsharename:[" +
           share + "]\n\tportname:[Samba Printer Port]\n\tdrivername:[" + driver +
           "]\n\tcomment:[" + comment + "]\n\tlocation:[]\n\n";
}

class PrintersAnswerTest : public testing::TestWithParam<AnswerCase> {};

TEST_P(PrintersAnswerTest, InUseOnlyWhenAPrinterNamesTheDriverWhole)
{
    EXPECT_EQ(ReadPrintersAnswer(GetParam().driver, GetParam().answer), GetParam().code);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, PrintersAnswerTest,
    testing::Values(
        AnswerCase{"NoPrinters", "Kaldoran A", "", ERROR_SUCCESS},
        AnswerCase{"OthersDrivers", "Kaldoran A",
                   Printer("q1", "Kaldoran AB") + Printer("q2", "Kaldoran") +
                       Printer("q3", "XKaldoran A"),
                   ERROR_SUCCESS},
        AnswerCase{"SecondPrinterUsesIt", "Kaldoran A",
                   Printer("q1", "Kaldoran B") + Printer("q2", "Kaldoran A"),
                   ERROR_PRINTER_DRIVER_IN_USE},
        // The server compares names letter case aside.
        AnswerCase{"OtherLetterCase", "Kaldoran A", Printer("q1", "KALDORAN a"),
                   ERROR_PRINTER_DRIVER_IN_USE},
        // A comment naming the driver is no printer using it.
        AnswerCase{"NamedInAComment", "Kaldoran A", Printer("q1", "Other", "Kaldoran A"),
                   ERROR_SUCCESS},
        AnswerCase{"RefusedListing", "Kaldoran A", "result was WERR_ACCESS_DENIED\n",
                   ERROR_ACCESS_DENIED}),
    RowName());

class AddAnswerTest : public testing::TestWithParam<AnswerCase> {};

TEST_P(AddAnswerTest, ReadByItsForm)
{
    EXPECT_EQ(ReadAddAnswer(GetParam().driver, GetParam().answer), GetParam().code);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, AddAnswerTest,
    testing::Values(
        AnswerCase{"Installed", "Kaldoran A",
                   "Printer Driver Kaldoran A successfully installed.\n", ERROR_SUCCESS},
        AnswerCase{"MissingFile", "Kaldoran A", "result was WERR_FILE_NOT_FOUND\n",
                   ERROR_FILE_NOT_FOUND},
        // rpcclient echoes a driver string it cannot read before it says why.
        AnswerCase{"EchoHoldsSuccessWords", "Kaldoran successfully installed",
                   "Error Invalid parameter list - Kaldoran successfully installed:A:B:C.\n"
                   "result was WERR_INVALID_PARAMETER\n",
                   ERROR_INVALID_PARAMETER},
        AnswerCase{"OtherDriversLine", "Kaldoran A",
                   "Printer Driver Kaldoran A2 successfully installed.\n",
                   RPC_S_SERVER_UNAVAILABLE},
        AnswerCase{"NameHoldsStatus", "Kaldoran NT_STATUS_LOGON_FAILURE",
                   "Printer Driver Kaldoran NT_STATUS_LOGON_FAILURE successfully installed.\n",
                   ERROR_SUCCESS},
        // The whole success line inside rpcclient's echo of a driver string it refused: a
        // line that holds it is not the line.
        AnswerCase{"EchoHoldsWholeSuccessLine", "K",
                   "Error Invalid parameter list - K:PSCRIPT.DLL:Printer Driver K successfully "
                   "installed..PPD:K.PPD:NULL:NULL:RAW:NULL.\n"
                   "result was WERR_INVALID_PARAMETER\n",
                   ERROR_INVALID_PARAMETER},
        AnswerCase{"UnmappedStatus", "K", "result was WERR_SOMETHING_NEW\n",
                   ERROR_MR_MID_NOT_FOUND},
        AnswerCase{"NoAnswer", "K", "", RPC_S_SERVER_UNAVAILABLE}),
    RowName());

TEST(ListAnswerTest, NamesAndFilesComeFromTheFieldsOnly)
{
    const std::string answer =
        "\n[Windows x64]\n"
        "Printer Driver Info 2:\n"
        "\tVersion: [3]\n"
        "\tDriver Name: [Kaldoran 5000 WERR_FREE Edition]\n"
        "\tArchitecture: [Windows x64]\n"
        "\tDriver Path: [\\\\127.0.0.1\\print$\\x64\\3\\NT_STATUS_X.DLL]\n"
        "\tDatafile: [\\\\127.0.0.1\\print$\\x64\\3\\A.PPD]\n"
        "\tConfigfile: [\\\\127.0.0.1\\print$\\x64\\3\\B.DLL]\n"
        "\n"
        "Printer Driver Info 2:\n"
        "\tVersion: [3]\n"
        "\tDriver Name: [Kaldoran [A3] result was WERR_OK]\n"
        "\tArchitecture: [Windows x64]\n"
        "\tDriver Path: [P]\n"
        "\tDatafile: [D]\n"
        "\tConfigfile: [C]\n"
        "\n";
    std::vector<DriverRecord> drivers;
    ASSERT_EQ(ReadListAnswer(kX64, answer, drivers), (DWORD)ERROR_SUCCESS);
    ASSERT_EQ(drivers.size(), 2u);
    EXPECT_EQ(drivers[0].name, "Kaldoran 5000 WERR_FREE Edition");
    EXPECT_EQ(drivers[0].version, 3u);
    EXPECT_EQ(drivers[0].driverPath, "\\\\127.0.0.1\\print$\\x64\\3\\NT_STATUS_X.DLL");
    EXPECT_EQ(drivers[0].dataFile, "\\\\127.0.0.1\\print$\\x64\\3\\A.PPD");
    EXPECT_EQ(drivers[0].configFile, "\\\\127.0.0.1\\print$\\x64\\3\\B.DLL");
    EXPECT_EQ(drivers[1].name, "Kaldoran [A3] result was WERR_OK");
    EXPECT_EQ(drivers[1].environment, kX64);

    EXPECT_EQ(ReadListAnswer(kX64, answer + "result was WERR_ACCESS_DENIED\n", drivers),
              (DWORD)ERROR_ACCESS_DENIED);
}

struct FitCase : NamedRow {
    std::string text;
    bool carried;
};

class SambaCarriesTest : public testing::TestWithParam<FitCase> {};

TEST_P(SambaCarriesTest, NamesTheServerCanKeep)
{
    EXPECT_EQ(SambaCarries(GetParam().text), GetParam().carried);
}

// Samba's registry keeps at most 255 bytes of a name in UTF-8; a longer one breaks it.
INSTANTIATE_TEST_SUITE_P(
    Names, SambaCarriesTest,
    testing::Values(FitCase{"Ascii255", std::string(255, 'K'), true},
                    FitCase{"Ascii256", std::string(256, 'K'), false},
                    FitCase{"Latin255Bytes", std::string(9, 'K') + std::string(123, '\xe9'), true},
                    FitCase{"Latin256Bytes", std::string(10, 'K') + std::string(123, '\xe9'),
                            false},
                    // The euro sign is U+20AC: three bytes.
                    FitCase{"Euro255Bytes", std::string(85, '\x80'), true},
                    FitCase{"Euro258Bytes", std::string(86, '\x80'), false},
                    FitCase{"Brackets", "Kaldoran [A3] PS", true},
                    FitCase{"Colon", "command not found: x", false}),
    RowName());

struct TakenCase : NamedRow {
    bool (*rule)(const std::string&);
    std::string text;
    bool taken;
};

class SambaTakesTest : public testing::TestWithParam<TakenCase> {};

TEST_P(SambaTakesTest, FileNamesAndHosts)
{
    EXPECT_EQ(GetParam().rule(GetParam().text), GetParam().taken);
}

// File names: the server refuses * ? < > | in one, on top of what rpcclient cannot carry.
INSTANTIATE_TEST_SUITE_P(
    Values, SambaTakesTest,
    testing::Values(TakenCase{"PlainFile", SambaCarriesFileName, "PSCRIPT.DLL", true},
                    TakenCase{"FileWithSpace", SambaCarriesFileName, "K 2400.PPD", true},
                    TakenCase{"Star", SambaCarriesFileName, "K*.PPD", false},
                    TakenCase{"Question", SambaCarriesFileName, "K?.PPD", false},
                    TakenCase{"Less", SambaCarriesFileName, "K<.PPD", false},
                    TakenCase{"Greater", SambaCarriesFileName, "K>.PPD", false},
                    TakenCase{"Pipe", SambaCarriesFileName, "K|.PPD", false},
                    TakenCase{"Semicolon", SambaCarriesFileName, "K;del x.PPD", false},
                    TakenCase{"File256", SambaCarriesFileName, std::string(256, 'K'), false}),
    RowName());

struct ListCase : NamedRow {
    std::string answer;
    DWORD code;
    size_t drivers;
};

class ListCompletenessTest : public testing::TestWithParam<ListCase> {};

TEST_P(ListCompletenessTest, OnlyAWholeListingCounts)
{
    std::vector<DriverRecord> drivers(7);
    EXPECT_EQ(ReadListAnswer(kX64, GetParam().answer, drivers), GetParam().code);
    if (GetParam().code == ERROR_SUCCESS)
        EXPECT_EQ(drivers.size(), GetParam().drivers);
    else
        EXPECT_EQ(drivers.size(), 7u); // a failure leaves the caller's list alone
}

const std::string kBlock = "Printer Driver Info 2:\n"
                           "\tVersion: [3]\n"
                           "\tDriver Name: [Kaldoran Old 1]\n"
                           "\tArchitecture: [Windows x64]\n"
                           "\tDriver Path: [P]\n"
                           "\tDatafile: [D]\n"
                           "\tConfigfile: [C]\n\n";

// rpcclient prints nothing for an environment with no drivers; the channel's marker after the
// answer shows the command ran to its end.
INSTANTIATE_TEST_SUITE_P(
    Listings, ListCompletenessTest,
    testing::Values(
        ListCase{"Whole", "\n[Windows x64]\n" + kBlock + kBlock, ERROR_SUCCESS, 2},
        ListCase{"NoDrivers", "", ERROR_SUCCESS, 0},
        ListCase{"StatusLine", "result was WERR_ACCESS_DENIED\n", ERROR_ACCESS_DENIED, 0},
        ListCase{"ErrorLine", "\n[Windows x64]\n" + kBlock + "Error converting string\n",
                 RPC_S_SERVER_UNAVAILABLE, 0},
        ListCase{"BlockCutShort", "\n[Windows x64]\n" + kBlock.substr(0, 60),
                 RPC_S_SERVER_UNAVAILABLE, 0},
        ListCase{"OtherEnvironment", "\n[Windows NT x86]\n" + kBlock, RPC_S_SERVER_UNAVAILABLE,
                 0},
        ListCase{"BlockWithoutHeader", kBlock, RPC_S_SERVER_UNAVAILABLE, 0},
        ListCase{"LastFieldMissingAtTheEnd",
                 "\n[Windows x64]\n" + kBlock.substr(0, kBlock.find("\tConfigfile")),
                 RPC_S_SERVER_UNAVAILABLE, 0},
        ListCase{"ArchitectureMissingBeforeABlock",
                 "\n[Windows x64]\n" + kBlock.substr(0, kBlock.find("\tArchitecture")) +
                     kBlock.substr(kBlock.find("\tDriver Path")) + kBlock,
                 RPC_S_SERVER_UNAVAILABLE, 0},
        ListCase{"LastFieldMissingBeforeABlock",
                 "\n[Windows x64]\n" + kBlock.substr(0, kBlock.find("\tConfigfile")) + "\n" +
                     kBlock,
                 RPC_S_SERVER_UNAVAILABLE, 0}),
    RowName());

struct RawNameCase : NamedRow {
    std::string name;
};

class RawNameTest : public testing::TestWithParam<RawNameCase> {};

// rpcclient prints a name as it is, line breaks included: such a name stays one name, and the
// driver after it is still read.
TEST_P(RawNameTest, StaysOneName)
{
    const std::string answer = "\n[Windows x64]\n"
                               "Printer Driver Info 2:\n"
                               "\tVersion: [3]\n"
                               "\tDriver Name: [" +
                               GetParam().name +
                               "]\n"
                               "\tArchitecture: [Windows x64]\n"
                               "\tDriver Path: [P]\n"
                               "\tDatafile: [D]\n"
                               "\tConfigfile: [C]\n\n" +
                               kBlock;
    std::vector<DriverRecord> drivers;
    ASSERT_EQ(ReadListAnswer(kX64, answer, drivers), (DWORD)ERROR_SUCCESS);
    ASSERT_EQ(drivers.size(), 2u);
    EXPECT_EQ(drivers[0].name, GetParam().name);
    EXPECT_EQ(drivers[0].driverPath, "P");
    EXPECT_EQ(drivers[1].name, "Kaldoran Old 1");
}

INSTANTIATE_TEST_SUITE_P(
    Names, RawNameTest,
    testing::Values(RawNameCase{"LineBreak", "Other Vendor\nPS"},
                    RawNameCase{"BracketBeforeTheBreak", "Other [A]\nPS"},
                    RawNameCase{"EndsInABreak", "Other Vendor PS\n"},
                    RawNameCase{"CarriageReturnAndBreak", "Other\r\nVendor"},
                    RawNameCase{"AnArchitectureLineInside",
                                "Other]\n\tArchitecture: [Windows x64]\nPS"},
                    RawNameCase{"ABlockHeadInside", "Other\n\nPrinter Driver Info 2:\nPS"}),
    RowName());

struct StatusCase : NamedRow {
    std::string status;
    DWORD code;
};

class StatusCodeTest : public testing::TestWithParam<StatusCase> {};

TEST_P(StatusCodeTest, WerrAndNtStatusAlike)
{
    EXPECT_EQ(StatusCode(GetParam().status), GetParam().code);
}

// A status the table does not name is 317, as Windows maps an NT status it has no code for;
// 1722 is kept for a server not reached or lost.
INSTANTIATE_TEST_SUITE_P(
    Statuses, StatusCodeTest,
    testing::Values(StatusCase{"InUse", "WERR_PRINTER_DRIVER_IN_USE", ERROR_PRINTER_DRIVER_IN_USE},
                    StatusCase{"Logon", "NT_STATUS_LOGON_FAILURE", ERROR_ACCESS_DENIED},
                    StatusCase{"NoShare", "NT_STATUS_BAD_NETWORK_NAME", ERROR_BAD_NET_NAME},
                    StatusCase{"Encryption", "NT_STATUS_NOT_SUPPORTED", ERROR_NOT_SUPPORTED},
                    StatusCase{"Collision", "NT_STATUS_OBJECT_NAME_COLLISION",
                               ERROR_FILE_EXISTS},
                    StatusCase{"Refused", "NT_STATUS_CONNECTION_REFUSED",
                               RPC_S_SERVER_UNAVAILABLE},
                    StatusCase{"NameDeleted", "WERR_NETNAME_DELETED", RPC_S_SERVER_UNAVAILABLE},
                    // A server that stops answering in the middle of a run.
                    StatusCase{"Stalled", "WERR_SEM_TIMEOUT", RPC_S_SERVER_UNAVAILABLE},
                    StatusCase{"TimedOut", "NT_STATUS_IO_TIMEOUT", RPC_S_SERVER_UNAVAILABLE},
                    StatusCase{"UnknownNt", "NT_STATUS_SOMETHING_NEW", ERROR_MR_MID_NOT_FOUND},
                    StatusCase{"UnknownWerr", "WERR_SOMETHING_NEW", ERROR_MR_MID_NOT_FOUND}),
    RowName());

struct ExchangeCase : NamedRow {
    std::string answer;
    DWORD code;
};

class FailedExchangeTest : public testing::TestWithParam<ExchangeCase> {};

TEST_P(FailedExchangeTest, WhatStoppedTheClient)
{
    EXPECT_EQ(ReadFailedExchange("Test", GetParam().answer, "host"), GetParam().code);
}

// What rpcclient met on its way to the server is a server not reached unless it names a refusal;
// the same status from a session that stands stays one Windows cannot name.
INSTANTIATE_TEST_SUITE_P(
    Answers, FailedExchangeTest,
    testing::Values(
        ExchangeCase{"NameNotResolved", "Cannot connect to server.  Error was NT_STATUS_NOT_FOUND\n",
                     RPC_S_SERVER_UNAVAILABLE},
        ExchangeCase{"DnsNameNotResolved",
                     "Cannot connect to server.  Error was NT_STATUS_UNSUCCESSFUL\n",
                     RPC_S_SERVER_UNAVAILABLE},
        ExchangeCase{"HostDown", "Cannot connect to server.  Error was NT_STATUS_HOST_DOWN\n",
                     RPC_S_SERVER_UNAVAILABLE},
        ExchangeCase{"Unreachable",
                     "Cannot connect to server.  Error was NT_STATUS_HOST_UNREACHABLE\n",
                     RPC_S_SERVER_UNAVAILABLE},
        ExchangeCase{"TimedOut", "Cannot connect to server.  Error was NT_STATUS_IO_TIMEOUT\n",
                     RPC_S_SERVER_UNAVAILABLE},
        ExchangeCase{"Reset", "Cannot connect to server.  Error was NT_STATUS_CONNECTION_RESET\n",
                     RPC_S_SERVER_UNAVAILABLE},
        ExchangeCase{"LogonRefused",
                     "Cannot connect to server.  Error was NT_STATUS_LOGON_FAILURE\n",
                     ERROR_ACCESS_DENIED},
        ExchangeCase{"NoShare", "Cannot connect to server.  Error was NT_STATUS_BAD_NETWORK_NAME\n",
                     ERROR_BAD_NET_NAME},
        ExchangeCase{"NoEncryption",
                     "Cannot connect to server.  Error was NT_STATUS_NOT_SUPPORTED\n",
                     ERROR_NOT_SUPPORTED},
        ExchangeCase{"NotFoundInASession", "result was NT_STATUS_NOT_FOUND\n",
                     ERROR_MR_MID_NOT_FOUND}),
    RowName());

struct ErrnoCase : NamedRow {
    int error;
    DWORD code;
};

class SmbErrorCodeTest : public testing::TestWithParam<ErrnoCase> {};

TEST_P(SmbErrorCodeTest, TheLibrarysErrno)
{
    EXPECT_EQ(SmbErrorCode(GetParam().error), GetParam().code);
}

INSTANTIATE_TEST_SUITE_P(
    Errnos, SmbErrorCodeTest,
    testing::Values(ErrnoCase{"ReadOnly", EACCES, ERROR_ACCESS_DENIED},
                    ErrnoCase{"Full", ENOSPC, ERROR_DISK_FULL},
                    ErrnoCase{"FolderInTheWay", EEXIST, ERROR_FILE_EXISTS},
                    ErrnoCase{"Refused", ECONNREFUSED, RPC_S_SERVER_UNAVAILABLE},
                    ErrnoCase{"Lost", ECONNRESET, RPC_S_SERVER_UNAVAILABLE},
                    ErrnoCase{"Dropped", ENETRESET, RPC_S_SERVER_UNAVAILABLE},
                    ErrnoCase{"Unmapped", ENOLINK, ERROR_MR_MID_NOT_FOUND}),
    RowName());

TEST(SambaTemporaryNameTest, OnlyOurOwnForm)
{
    EXPECT_TRUE(IsTemporaryName("~folvane-0123456789abcdef.tmp"));
    EXPECT_FALSE(IsTemporaryName("~folvane-22901-1.tmp"));
    EXPECT_FALSE(IsTemporaryName("~folvane-0123456789abcdeg.tmp"));
    EXPECT_FALSE(IsTemporaryName("PSCRIPT.DLL"));
}

struct AddressCase : NamedRow {
    std::string value;
    bool taken;
    std::string host;
    unsigned port;
};

class SambaAddressTest : public testing::TestWithParam<AddressCase> {};

TEST_P(SambaAddressTest, HostAndPort)
{
    std::string host;
    bool ipv6 = false;
    unsigned port = 0;
    ASSERT_EQ(ParseSambaAddress(GetParam().value, host, ipv6, port), GetParam().taken);
    if (GetParam().taken) {
        EXPECT_EQ(host, GetParam().host);
        EXPECT_EQ(port, GetParam().port);
    }
}

// Binding strings (which rpcclient would read as such) and anything but a name or an address
// with an optional decimal port are refused; a leading - would read as a client's option.
INSTANTIATE_TEST_SUITE_P(
    Addresses, SambaAddressTest,
    testing::Values(AddressCase{"Name", "print-server.example", true, "print-server.example", 0},
                    AddressCase{"Ipv4", "127.0.0.2", true, "127.0.0.2", 0},
                    AddressCase{"Ipv4Port", "127.0.0.2:21816", true, "127.0.0.2", 21816},
                    AddressCase{"NamePort", "printers:445", true, "printers", 445},
                    AddressCase{"Ipv6", "[::1]", true, "::1", 0},
                    AddressCase{"Ipv6Port", "[::1]:4450", true, "::1", 4450},
                    AddressCase{"Ipv6Bare", "::1", false, "", 0},
                    AddressCase{"TcpBinding", "ncacn_ip_tcp:127.0.0.5", false, "", 0},
                    AddressCase{"LocalBinding", "ncalrpc:", false, "", 0},
                    AddressCase{"PipeBinding", "ncacn_np:host[spoolss]", false, "", 0},
                    AddressCase{"PortZero", "host:0", false, "", 0},
                    AddressCase{"PortWraps", "host:65981", false, "", 0},
                    AddressCase{"PortLetters", "host:1234x", false, "", 0},
                    AddressCase{"BadIpv4", "127.0.0.256", false, "", 0},
                    AddressCase{"Option", "-Uadmin", false, "", 0},
                    AddressCase{"Empty", "", false, "", 0},
                    AddressCase{"Share", "host/print$", false, "", 0},
                    AddressCase{"Space", "host -U", false, "", 0}),
    RowName());

struct PortCase : NamedRow {
    std::string value;
    bool taken;
};

class SambaPortTest : public testing::TestWithParam<PortCase> {};

TEST_P(SambaPortTest, DecimalFromOneTo65535)
{
    unsigned port = 0;
    EXPECT_EQ(ParseSambaPort(GetParam().value, port), GetParam().taken);
}

INSTANTIATE_TEST_SUITE_P(
    Ports, SambaPortTest,
    testing::Values(PortCase{"Smb", "445", true}, PortCase{"Highest", "65535", true},
                    PortCase{"Letters", "abc", false}, PortCase{"Trailing", "1234x", false},
                    PortCase{"Wraps", "65981", false}, PortCase{"JustPast", "65536", false},
                    PortCase{"Past", "99999", false},
                    PortCase{"Zero", "0", false}, PortCase{"Sign", "+445", false},
                    PortCase{"Space", " 445", false}),
    RowName());

TEST(SambaCommandFitsTest, RpcclientsLine)
{
    EXPECT_TRUE(SambaCommandFits(std::string(8191, 'x')));
    EXPECT_FALSE(SambaCommandFits(std::string(8192, 'x')));
}

} // namespace

namespace {

TEST(SambaLogonTest, HeldWhileTheProcessIsNotDumpableAndWipedAfter)
{
    ASSERT_EQ(prctl(PR_SET_DUMPABLE, 1), 0);
    setenv("PASSWD", "secret-71", 1);
    SambaSettings settings;
    SambaLogon logon;
    EXPECT_EQ(ReadSambaLogon("Test", settings, logon), (DWORD)ERROR_SUCCESS);
    unsetenv("PASSWD");
    EXPECT_STREQ(logon.password, "secret-71");
    EXPECT_EQ(prctl(PR_GET_DUMPABLE), 0);
    WipeSambaLogon(logon);
    EXPECT_EQ(std::string(logon.password, sizeof logon.password),
              std::string(sizeof logon.password, '\0'));
    EXPECT_FALSE(logon.hasPassword);
}

} // namespace

namespace {

// The logon variables of this process, unset for one row and put back after it.
class LogonVariables {
public:
    LogonVariables()
    {
        for (const char* name : kNames) {
            const char* value = getenv(name);
            saved_.push_back(value != NULL ? std::make_pair(true, std::string(value))
                                           : std::make_pair(false, std::string()));
            unsetenv(name);
        }
    }
    ~LogonVariables()
    {
        for (size_t i = 0; i < saved_.size(); i++) {
            if (saved_[i].first)
                setenv(kNames[i], saved_[i].second.c_str(), 1);
            else
                unsetenv(kNames[i]);
        }
    }

private:
    static constexpr const char* kNames[] = {"LOGNAME", "USER", "PASSWD", "PASSWD_FD",
                                             "PASSWD_FILE"};
    std::vector<std::pair<bool, std::string>> saved_;
};

struct LogonReadCase : NamedRow {
    std::string user;     // USER; "" unset
    std::string password; // PASSWD; "" unset
    std::string auth;     // the authentication file's text; "" no file
    DWORD code;
    std::string readUser;
    std::string readPassword;
};

class LogonReadTest : public testing::TestWithParam<LogonReadCase> {};

TEST_P(LogonReadTest, AsSambasClientsReadItOrRefused)
{
    const LogonReadCase& row = GetParam();
    LogonVariables variables;
    if (!row.user.empty())
        setenv("USER", row.user.c_str(), 1);
    if (!row.password.empty())
        setenv("PASSWD", row.password.c_str(), 1);
    TempFolder folder;
    SambaSettings settings;
    if (!row.auth.empty())
        settings.auth = folder.Put("auth", row.auth, 0600);
    SambaLogon logon;
    ASSERT_EQ(ReadSambaLogon("Test", settings, logon), row.code);
    if (row.code != ERROR_SUCCESS)
        return;
    EXPECT_EQ(logon.user, row.readUser);
    EXPECT_EQ(std::string(logon.password), row.readPassword);
    WipeSambaLogon(logon);
}

// The password buffer holds 255 bytes and its end; the file is read up to 8192 bytes, and one
// byte more is refused rather than cut (a cut could end inside a password line).
const std::string kLongest(255, 'p');
const std::string kPadding = "# " + std::string(8192 - 22 - 3, '.') + "\n";

INSTANTIATE_TEST_SUITE_P(
    Sources, LogonReadTest,
    testing::Values(
        LogonReadCase{"PasswordFillingTheBuffer", "u", kLongest, "", ERROR_SUCCESS, "u", kLongest},
        LogonReadCase{"PasswordOneByteOver", "u", kLongest + "p", "", ERROR_ACCESS_DENIED, "", ""},
        LogonReadCase{"UserWithPercentPassword", "name%pass word", "", "", ERROR_SUCCESS, "name",
                      "pass word"},
        LogonReadCase{"FileOfTheLargestSize", "", "", kPadding + "password = 0123456789\n",
                      ERROR_SUCCESS, "", "0123456789"},
        LogonReadCase{"FileOneByteOver", "", "", kPadding + "password = 0123456789X\n",
                      ERROR_ACCESS_DENIED, "", ""}),
    RowName());

} // namespace
