// A session the server dropped between two commands: known by rpcclient's one line for it, and
// opened again once, in a new child, with the command sent again; never more than once.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "platform/posix/spooler/samba/child_process.h"
#include "platform/posix/spooler/samba/samba_answers.h"
#include "platform/posix/spooler/samba/samba_spooler.h"
#include "platform/posix/support/errors.h"
#include "tests/support/named_rows.h"
#include "tests/support/temp_folder.h"

namespace {

const std::string kDropped =
    "do_cmd: Could not initialise spoolss. Error was NT_STATUS_CONNECTION_DISCONNECTED\n";

struct DropCase : NamedRow {
    std::string answer;
    bool dropped;
};

class SessionDroppedTest : public testing::TestWithParam<DropCase> {};

TEST_P(SessionDroppedTest, OnlyRpcclientsOwnLineAlone)
{
    EXPECT_EQ(SessionDropped(GetParam().answer), GetParam().dropped);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, SessionDroppedTest,
    testing::Values(
        DropCase{"Disconnected", kDropped, true},
        DropCase{"Reset", "do_cmd: Could not initialise spoolss. Error was "
                          "NT_STATUS_CONNECTION_RESET\n", true},
        // Refused, not dropped: sending again would only be refused again.
        DropCase{"AccessDenied", "do_cmd: Could not initialise spoolss. Error was "
                                 "NT_STATUS_ACCESS_DENIED\n", false},
        // Never connected: no session to open again.
        DropCase{"NeverConnected", "Cannot connect to server.  Error was "
                                   "NT_STATUS_CONNECTION_DISCONNECTED\n", false},
        // The line inside a listing (a driver's name may hold it) is data.
        DropCase{"InsideAnAnswer", "\n[Windows x64]\n" + kDropped, false}),
    RowName());

// A child standing in for rpcclient: the first one started answers every command with the line
// of a dropped session, the later ones with "answered: COMMAND"; each marker line as rpcclient
// answers an unknown command.
std::vector<std::string> FakeRpcclient(const std::string& counter, bool alwaysDropped)
{
    std::string script =
        "n=$(cat '" + counter + "' 2>/dev/null || echo 0); n=$((n+1)); echo $n > '" + counter +
        "'; while IFS= read -r line; do case \"$line\" in folvane-end-*) echo \"command not "
        "found: $line\";; *) if [ $n = 1 ] || [ " + (alwaysDropped ? "1" : "0") +
        " = 1 ]; then echo '" + kDropped.substr(0, kDropped.size() - 1) +
        "'; else echo \"answered: $line\"; fi;; esac; done";
    return {"sh", "-c", script};
}

struct ReopenCase : NamedRow {
    bool alwaysDropped;
    std::string answer;
    int starts;
};

class ReopenTest : public testing::TestWithParam<ReopenCase> {};

TEST_P(ReopenTest, OpenedAgainOnceAndTheCommandSentAgain)
{
    TempFolder folder;
    std::vector<std::string> argv = FakeRpcclient(folder.path() + "count", GetParam().alwaysDropped);
    int starts = 0;
    RpcChannel channel(
        [&](const char*, ChildProcess& child) {
            starts++;
            return StartChild(argv, child) == 0 ? (DWORD)ERROR_SUCCESS
                                                : (DWORD)RPC_S_SERVER_UNAVAILABLE;
        },
        20000);
    std::string answer;
    EXPECT_EQ(channel.Exchange("Test", "getdriverdir", answer), (DWORD)ERROR_SUCCESS);
    EXPECT_EQ(answer, GetParam().answer);
    EXPECT_EQ(starts, GetParam().starts);
}

INSTANTIATE_TEST_SUITE_P(
    Sessions, ReopenTest,
    testing::Values(ReopenCase{"DroppedOnce", false, "answered: getdriverdir\n", 2},
                    // A server that drops every session: the second answer stands.
                    ReopenCase{"DroppedAgain", true, kDropped, 2}),
    RowName());

} // namespace
