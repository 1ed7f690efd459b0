// The journal of deletions: the server's level-3 listing read whole (a name with line breaks, no
// dependent files, a block cut short), the command that registers a recorded driver again and
// the registrations it cannot carry, and which drivers are handed back to be put back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/posix/spooler/samba/samba_answers.h"
#include "platform/posix/spooler/samba/samba_journal.h"
#include "platform/posix/support/errors.h"
#include "tests/support/named_rows.h"

namespace {

// Tests for the deletion journal: reading a level-3 driver listing into DriverRecords, building
// the adddriver line that registers a recorded driver again, refusing records one such line cannot
// carry intact, and handing back the journalled drivers still to be put back. The parameterized
// rows feed listing text or one change to a baseline record and name the expected result. The
// journal is state shared across calls, so JournalTest empties it around each test, and its calls
// must come in the order a deletion happens: before-deletion, then refused or registered.
const char kX64[] = "Windows x64";
// The share folder that prefixes every path below. The expected commands keep only the last name,
// so kShare + "OLD.DLL" appears as OLD.DLL.
const std::string kShare = "\\\\srv\\print$\\x64\\3\\";

// Every field but the name, help file and dependents is fixed. One Dependentfiles line is written
// per entry, so an empty list puts Monitorname straight after Helpfile. The closing blank line
// separates one block from the next.
std::string Block(const std::string& name, const std::string& help,
                  const std::vector<std::string>& dependents)
{
    std::string block = "Printer Driver Info 3:\n"
                        "\tVersion: [3]\n"
                        "\tDriver Name: [" + name + "]\n"
                        "\tArchitecture: [Windows x64]\n"
                        "\tDriver Path: [" + kShare + "D.DLL]\n"
                        "\tDatafile: [" + kShare + "K.PPD]\n"
                        "\tConfigfile: [" + kShare + "UI.DLL]\n"
                        "\tHelpfile: [" + help + "]\n";
    for (const std::string& file : dependents)
        block += "\tDependentfiles: [" + kShare + file + "]\n";
    return block + "\tMonitorname: []\n\tDefaultdatatype: [RAW]\n\n";
}

// code is the expected return value; names and dependents are read only when it is ERROR_SUCCESS,
// and dependents runs parallel to names.
struct Level3Case : NamedRow {
    std::string answer;
    DWORD code;
    std::vector<std::string> names;
    std::vector<size_t> dependents; // the dependent files of each driver
};

class Level3ListingTest : public testing::TestWithParam<Level3Case> {};

TEST_P(Level3ListingTest, EveryFieldOfEveryDriverOrNothing)
{
    // Five default records, so a failed read can be seen to leave the size untouched. On success
    // the list is replaced and holds one record per block.
    std::vector<DriverRecord> drivers(5);
    ASSERT_EQ(ReadListAnswer(kX64, GetParam().answer, drivers, "srv", 3), GetParam().code);
    if (GetParam().code != ERROR_SUCCESS) {
        EXPECT_EQ(drivers.size(), 5u); // a failure leaves the caller's list alone
        return;
    }
    ASSERT_EQ(drivers.size(), GetParam().names.size());
    for (size_t i = 0; i < drivers.size(); i++) {
        EXPECT_EQ(drivers[i].name, GetParam().names[i]);
        EXPECT_EQ(drivers[i].dependentFiles.size(), GetParam().dependents[i]);
        // Every block from Block carries this data file and datatype, so these checks show fields
        // beyond the name are read for each driver.
        EXPECT_EQ(drivers[i].dataFile, kShare + "K.PPD");
        EXPECT_EQ(drivers[i].dataType, "RAW");
    }
}

// The three failing rows stop before Monitorname and Defaultdatatype, lack Monitorname, or carry a
// level-2 header. Each must fail with RPC_S_SERVER_UNAVAILABLE rather than yield part of a list.
INSTANTIATE_TEST_SUITE_P(
    Listings, Level3ListingTest,
    testing::Values(
        Level3Case{"HelpAndDependents",
                   "\n[Windows x64]\n" + Block("Kaldoran A", kShare + "K.HLP", {"A.DAT", "B.DAT"}),
                   ERROR_SUCCESS, {"Kaldoran A"}, {2}},
        // The monitor's head where the first dependent file would be.
        Level3Case{"NoDependents",
                   "\n[Windows x64]\n" + Block("Kaldoran A", "", {}) +
                       Block("TAVIMOR B", "", {"C.DAT"}),
                   ERROR_SUCCESS, {"Kaldoran A", "TAVIMOR B"}, {0, 1}},
        // A name whose second line reads as a dependent file's is still one name.
        Level3Case{"NameWithAFieldInside",
                   "\n[Windows x64]\n" +
                       Block("Kaldoran A]\n\tDependentfiles: [X.DAT]", "", {"A.DAT"}),
                   ERROR_SUCCESS, {"Kaldoran A]\n\tDependentfiles: [X.DAT]"}, {1}},
        Level3Case{"CutAfterTheDependents",
                   "\n[Windows x64]\nPrinter Driver Info 3:\n\tVersion: [3]\n"
                   "\tDriver Name: [K]\n\tArchitecture: [Windows x64]\n\tDriver Path: [P]\n"
                   "\tDatafile: [D]\n\tConfigfile: [C]\n\tHelpfile: []\n"
                   "\tDependentfiles: [A.DAT]\n",
                   RPC_S_SERVER_UNAVAILABLE, {}, {}},
        Level3Case{"MonitorMissing",
                   "\n[Windows x64]\nPrinter Driver Info 3:\n\tVersion: [3]\n"
                   "\tDriver Name: [K]\n\tArchitecture: [Windows x64]\n\tDriver Path: [P]\n"
                   "\tDatafile: [D]\n\tConfigfile: [C]\n\tHelpfile: []\n"
                   "\tDefaultdatatype: [RAW]\n\n",
                   RPC_S_SERVER_UNAVAILABLE, {}, {}},
        // A level-2 block where level 3 was asked for.
        Level3Case{"Level2Block",
                   "\n[Windows x64]\nPrinter Driver Info 2:\n\tVersion: [3]\n"
                   "\tDriver Name: [K]\n\tArchitecture: [Windows x64]\n\tDriver Path: [P]\n"
                   "\tDatafile: [D]\n\tConfigfile: [C]\n\n",
                   RPC_S_SERVER_UNAVAILABLE, {}, {}}),
    RowName());

// Holds only the fields every registration needs, with no help file, monitor or dependents. The
// Plain row shows CanPutBack accepts it, and each other row changes one field of it.
DriverRecord Registration()
{
    DriverRecord r;
    r.name = "Kaldoran Old";
    r.environment = kX64;
    r.version = 3;
    r.driverPath = kShare + "OLD.DLL";
    r.dataFile = kShare + "OLD.PPD";
    r.configFile = kShare + "OLDUI.DLL";
    r.dataType = "RAW";
    return r;
}

// The quoted middle argument joins name, driver, data, config, help, monitor and datatype with
// colons, then the dependents joined by commas. The environment is quoted before it and the
// version follows. The second expectation shows an empty help file, monitor or dependent list
// written as NULL.
TEST(PutBackCommandTest, EveryFieldInRpcclientsOrder)
{
    DriverRecord r = Registration();
    r.helpFile = kShare + "OLD.HLP";
    r.dependentFiles = {kShare + "A.DAT", kShare + "B.DAT"};
    r.monitor = "PJL Monitor";
    EXPECT_EQ(PutBackCommand(r),
              "adddriver \"Windows x64\" \"Kaldoran Old:OLD.DLL:OLD.PPD:OLDUI.DLL:OLD.HLP:"
              "PJL Monitor:RAW:A.DAT,B.DAT\" 3");
    EXPECT_EQ(PutBackCommand(Registration()),
              "adddriver \"Windows x64\" \"Kaldoran Old:OLD.DLL:OLD.PPD:OLDUI.DLL:NULL:NULL:"
              "RAW:NULL\" 3");
    // Each file once, by the last name, the driver's and configuration's shared.
    r.configFile = kShare + "old.dll";
    // old.dll and OLD.DLL count as one file, so the comparison ignores case, and the first
    // spelling is the one kept.
    EXPECT_EQ(RegisteredFileNames(r),
              (std::vector<std::string>{"OLD.DLL", "OLD.PPD", "OLD.HLP", "A.DAT", "B.DAT"}));
}

// change edits a fresh copy of Registration(); carried is what CanPutBack must return afterwards.
struct CarryCase : NamedRow {
    void (*change)(DriverRecord&);
    bool carried;
};

class CanPutBackTest : public testing::TestWithParam<CarryCase> {};

TEST_P(CanPutBackTest, OnlyWhatOneCommandCarriesWhole)
{
    DriverRecord r = Registration();
    GetParam().change(r);
    EXPECT_EQ(CanPutBack(r), GetParam().carried);
}

INSTANTIATE_TEST_SUITE_P(
    Registrations, CanPutBackTest,
    testing::Values(
        CarryCase{"Plain", [](DriverRecord&) {}, true},
        CarryCase{"CommaInADependentFile",
                  [](DriverRecord& r) { r.dependentFiles = {kShare + "A,B.DAT"}; }, false},
        CarryCase{"ColonInTheMonitor", [](DriverRecord& r) { r.monitor = "a:b"; }, false},
        CarryCase{"FileNamedNull", [](DriverRecord& r) { r.helpFile = kShare + "NULL"; }, false},
        CarryCase{"NoDataFile", [](DriverRecord& r) { r.dataFile = ""; }, false},
        CarryCase{"StarInAFile", [](DriverRecord& r) { r.helpFile = kShare + "A*.HLP"; },
                  false},
        // A listed name that would lead the copy back out of the registered copies' folder.
        CarryCase{"SlashInAFile",
                  [](DriverRecord& r) { r.dependentFiles = {kShare + "../ROOT.DAT"}; }, false},
        CarryCase{"FileNamedDotDot", [](DriverRecord& r) { r.helpFile = kShare + ".."; },
                  false},
        // Each file within what the server keeps, the whole command past rpcclient's line.
        CarryCase{"PastTheLine",
                  [](DriverRecord& r) {
                      // 45 names of 200 letters plus an index, so about 9,000 characters of
                      // dependents in all. The letter cycles with i % 26 and the index suffix
                      // keeps every name distinct.
                      for (int i = 0; i < 45; i++)
                          r.dependentFiles.push_back(kShare + std::string(200, 'A' + i % 26) +
                                                     std::to_string(i));
                  },
                  false}),
    RowName());

// The journal persists between calls, so resetting on both sides keeps entries from leaking into
// or out of each test.
class JournalTest : public testing::Test {
protected:
    void SetUp() override { ResetJournal(); }
    void TearDown() override { ResetJournal(); }
};

DriverRecord Named(const std::string& name)
{
    DriverRecord r = Registration();
    r.name = name;
    return r;
}

TEST_F(JournalTest, HandsBackWhatWasDeletedAndNotRegisteredAgainOnce)
{
    // JournalDeletionRefused below drops the most recent entry, Kaldoran In Use, and not this one.
    JournalBeforeDeletion(Named("Kaldoran Old"));
    JournalBeforeDeletion(Named("Kaldoran In Use"));
    JournalDeletionRefused(); // the server kept it
    // \xe9 and \xc9 are single bytes here, so the name match must fold case on that byte as well
    // as on ASCII letters.
    JournalBeforeDeletion(Named("Kaldoran Caf\xe9"));
    JournalBeforeDeletion(Named("TAVIMOR Old"));
    // Registered again under Windows' (and Samba's) rule for names: É is é.
    JournalRegistered("KALDORAN CAF\xc9");
    // Drivers come back in the order they were journalled, without the refused one and the one
    // registered again.
    std::vector<DriverRecord> back = DriversToPutBack();
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0].name, "Kaldoran Old");
    EXPECT_EQ(back[1].name, "TAVIMOR Old");
    // Handing back empties the journal, so a second call finds nothing to put back.
    EXPECT_TRUE(DriversToPutBack().empty());
}

TEST(FindRegistrationTest, ByTheServersRuleForNames)
{
    std::vector<DriverRecord> listing = {Named("Kaldoran Old"), Named("Kaldoran Caf\xe9")};
    DriverRecord found;
    // found receives the listed record, keeping the listing's own spelling of the name.
    ASSERT_TRUE(FindRegistration(listing, "kaldoran caf\xc9", found));
    EXPECT_EQ(found.name, "Kaldoran Caf\xe9");
    // A name that only starts with a listed one does not match, so the whole name is compared.
    EXPECT_FALSE(FindRegistration(listing, "Kaldoran Olde", found));
}

} // namespace
