// Installation: paths, order, attributes, registrations, and every way it stops.
#include <algorithm>
#include <deque>
#include <functional>

#include "drivers/drivers.h"
#include "tests/unit/world.h"

namespace {

// Source folder as passed to InstallDrivers. Its trailing backslash is kept, so each search
// pattern below is this prefix with a mask appended and no separator doubled.
const char kSource[] = "C:\\DRV\\";
// Pattern of the first pass, which copies the driver files. The fake lists entries only under a
// pattern it holds, so this text must equal the pattern the code builds.
const char kPsPattern[] = "C:\\DRV\\PS*.*";
// Pattern of the second pass, which copies and registers each PPD.
const char kPpdPattern[] = "C:\\DRV\\*.PPD";

// Fixture with two driver files and two PPDs, each with its own nickname, so a run left unchanged
// installs and registers both models.
class InstallTest : public WorldTest {
protected:
    void SetUp() override
    {
        WorldTest::SetUp();
        // An entry given by name alone is listed as a plain file; the folder tests give the
        // attribute as a second value.
        fake.listings[kPsPattern] = {{"PSCRIPT.DLL"}, {"PSCRPTUI.DLL"}};
        fake.listings[kPpdPattern] = {{"A.PPD"}, {"B.PPD"}};
        // PlacePpd writes the PPD text into the driver directory, where the reader later opens it,
        // as the reader tests show.
        PlacePpd("A.PPD", Ppd("Kaldoran 2400 PS"));
        PlacePpd("B.PPD", Ppd("Kaldoran 3600 PS"));
    }
    // Gives the nicknames of the registrations the fake accepted, in call order. Refused calls are
    // left out, so a failing registration shows as a missing name.
    std::vector<std::string> Registered() const
    {
        std::vector<std::string> names;
        for (const FakeCall& call : fake.CallsOf("AddPrinterDriverA"))
            if (!call.failed)
                names.push_back(call.DriverName());
        return names;
    }
    // Gives the names copied successfully, with the driver directory cut from the front of each
    // destination: dir + "A.PPD" gives "A.PPD".
    std::vector<std::string> CopiedNames() const
    {
        std::vector<std::string> names;
        for (const FakeCall& call : fake.CallsOf("CopyFileA"))
            if (!call.failed)
                names.push_back(call.Destination().substr(DriverDirectory().size()));
        return names;
    }
};

TEST_F(InstallTest, CopiesDriverFilesFirstThenEachPpdWithItsRegistration)
{
    // 1 is success and 0 is a stop, as the failure tests expect.
    ASSERT_EQ(InstallDrivers(kSource), 1);

    // The whole call order. The driver directory comes first, then copy and attributes for each
    // driver file, then copy, attributes and registration for each PPD. The final FindNextFileA of
    // a pass is followed by GetLastError, which tells the end of the folder from a listing that
    // broke off, and then by FindClose.
    EXPECT_EQ(fake.Ops(), (std::vector<std::string>{
                              "GetPrinterDriverDirectoryA",
                              "FindFirstFileA", "CopyFileA", "SetFileAttributesA",
                              "FindNextFileA", "CopyFileA", "SetFileAttributesA",
                              "FindNextFileA", "GetLastError", "FindClose",
                              "FindFirstFileA", "CopyFileA", "SetFileAttributesA", "AddPrinterDriverA",
                              "FindNextFileA", "CopyFileA", "SetFileAttributesA", "AddPrinterDriverA",
                              "FindNextFileA", "GetLastError", "FindClose"}));
    // Two null arguments, level 1 and 260 as the buffer size; the too-long directory row of the
    // stop cases depends on that size.
    EXPECT_EQ(fake.CallsOf("GetPrinterDriverDirectoryA").at(0).args,
              (std::vector<std::string>{"(null)", "(null)", "1", "260"}));

    const std::string dir = DriverDirectory();
    std::vector<std::vector<std::string>> copies;
    for (const FakeCall& call : fake.CallsOf("CopyFileA"))
        copies.push_back(call.args);
    // Each copy joins a folder and the found name. The third argument, 0, lets a copy replace a
    // file already in the driver directory.
    EXPECT_EQ(copies, (std::vector<std::vector<std::string>>{
                          {"C:\\DRV\\PSCRIPT.DLL", dir + "PSCRIPT.DLL", "0"},
                          {"C:\\DRV\\PSCRPTUI.DLL", dir + "PSCRPTUI.DLL", "0"},
                          {"C:\\DRV\\A.PPD", dir + "A.PPD", "0"},
                          {"C:\\DRV\\B.PPD", dir + "B.PPD", "0"}}));
    // Each copy is left with the archive attribute alone, whatever the source carried.
    for (const FakeCall& call : fake.CallsOf("SetFileAttributesA"))
        EXPECT_EQ(call.Attributes(), "0x0020");

    std::vector<std::vector<std::string>> registrations;
    for (const FakeCall& call : fake.CallsOf("AddPrinterDriverA"))
        registrations.push_back(call.args);
    // Level 2, with the nickname read from the PPD, PSCRIPT.DLL as driver path, the copied PPD as
    // data file and PSCRPTUI.DLL as configuration file. Every path is in the driver directory,
    // never in the source folder.
    EXPECT_EQ(registrations,
              (std::vector<std::vector<std::string>>{
                  {"(null)", "2", "9999", "Kaldoran 2400 PS", "(null)", dir + "PSCRIPT.DLL",
                   dir + "A.PPD", dir + "PSCRPTUI.DLL"},
                  {"(null)", "2", "9999", "Kaldoran 3600 PS", "(null)", dir + "PSCRIPT.DLL",
                   dir + "B.PPD", dir + "PSCRPTUI.DLL"}}));
    // A successful run shows no box, and LeftOpen returning "" means every search was closed.
    EXPECT_TRUE(fake.BoxTexts().empty());
    EXPECT_EQ(fake.LeftOpen(), "");
}

// One row for each way of writing the two folders; copySource and copyDestination are the paths
// the first copy must get.
struct SeparatorCase : NamedRow {
    std::string sourceFolder;
    std::string driverDirectory;
    std::string psPattern;
    std::string copySource;
    std::string copyDestination;
};

class InstallSeparatorTest : public InstallTest, public testing::WithParamInterface<SeparatorCase> {};

TEST_P(InstallSeparatorTest, JoinsWithExactlyOneSeparator)
{
    const SeparatorCase& c = GetParam();
    // Only psPattern is listed, so the PPD pass finds nothing and the run stops; this test looks
    // at the paths, not at the result.
    fake.driverDirectory = c.driverDirectory;
    fake.listings = {{c.psPattern, {{"PSCRIPT.DLL"}}}};

    InstallDrivers(c.sourceFolder.c_str());

    // ASSERT, because at(0) below would throw if the run never reached a copy.
    ASSERT_FALSE(fake.CallsOf("CopyFileA").empty());
    const FakeCall copy = fake.CallsOf("CopyFileA").at(0);
    EXPECT_EQ(copy.Source(), c.copySource);
    EXPECT_EQ(copy.Destination(), c.copyDestination);
    // The PPD pass uses the same source prefix.
    const auto searches = fake.CallsOf("FindFirstFileA");
    ASSERT_EQ(searches.size(), 2u);
    // Dropping the five characters "PS*.*" leaves the source prefix: "C:\\DRV\\PS*.*" gives
    // "C:\\DRV\\", so the PPD pattern must be "C:\\DRV\\*.PPD".
    EXPECT_EQ(searches[1].Pattern(), c.psPattern.substr(0, c.psPattern.size() - 5) + "*.PPD");
}

// A trailing backslash or forward slash counts as a separator and is not doubled. A folder without
// one gets a backslash even if it holds forward slashes, so "/srv/drv" becomes "/srv/drv\\PS*.*".
INSTANTIATE_TEST_SUITE_P(
    Paths, InstallSeparatorTest,
    testing::Values(
        SeparatorCase{"TrailingBackslash", "C:\\DRV\\", "D:\\SPOOL\\", "C:\\DRV\\PS*.*",
                      "C:\\DRV\\PSCRIPT.DLL", "D:\\SPOOL\\PSCRIPT.DLL"},
        SeparatorCase{"NoTrailingSeparator", "C:\\DRV", "D:\\SPOOL", "C:\\DRV\\PS*.*",
                      "C:\\DRV\\PSCRIPT.DLL", "D:\\SPOOL\\PSCRIPT.DLL"},
        SeparatorCase{"TrailingForwardSlash", "C:/DRV/", "/var/spool/x64/", "C:/DRV/PS*.*",
                      "C:/DRV/PSCRIPT.DLL", "/var/spool/x64/PSCRIPT.DLL"},
        SeparatorCase{"ForwardSlashInsideOnly", "/srv/drv", "/var/spool/x64", "/srv/drv\\PS*.*",
                      "/srv/drv\\PSCRIPT.DLL", "/var/spool/x64\\PSCRIPT.DLL"}),
    RowName());

TEST_F(InstallTest, SkipsFoldersInBothPasses)
{
    // "." and ".." come back as folders where the mask matches them: passed over like any folder,
    // though no file may carry either name.
    fake.listings[kPsPattern] = {{".", FILE_ATTRIBUTE_DIRECTORY},
                                 {"..", FILE_ATTRIBUTE_DIRECTORY},
                                 {"PSDIR", FILE_ATTRIBUTE_DIRECTORY},
                                 {"PSCRIPT.DLL"}};
    // OLD.PPD carries the archive bit as well as the folder bit; the folder bit alone decides, not
    // an exact attribute value.
    fake.listings[kPpdPattern] = {{".", FILE_ATTRIBUTE_DIRECTORY},
                                  {"..", FILE_ATTRIBUTE_DIRECTORY},
                                  {"OLD.PPD", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_ARCHIVE},
                                  {"A.PPD"}};
    ASSERT_EQ(InstallDrivers(kSource), 1);
    EXPECT_EQ(CopiedNames(), (std::vector<std::string>{"PSCRIPT.DLL", "A.PPD"}));
    EXPECT_EQ(Registered(), std::vector<std::string>{"Kaldoran 2400 PS"});
}

// A first pass that copies nothing still lets the run go on, unlike a PPD pass that finds only
// folders, which stops with file-not-found.
TEST_F(InstallTest, DriverFilesThatAreAllFoldersAreNoFailure)
{
    fake.listings[kPsPattern] = {{".", FILE_ATTRIBUTE_DIRECTORY}, {"PSFOLDER", FILE_ATTRIBUTE_DIRECTORY}};
    ASSERT_EQ(InstallDrivers(kSource), 1);
    EXPECT_EQ(CopiedNames(), (std::vector<std::string>{"A.PPD", "B.PPD"}));
    EXPECT_TRUE(fake.BoxTexts().empty());
}

TEST_F(InstallTest, PpdMatchingBothPatternsIsCopiedTwiceAndRegisteredOnce)
{
    // PSMODEL.PPD matches "PS*.*" as well as "*.PPD". The first pass copies it as a driver file;
    // the second copies it again and registers it.
    fake.listings[kPsPattern] = {{"PSCRIPT.DLL"}, {"PSMODEL.PPD"}};
    fake.listings[kPpdPattern] = {{"PSMODEL.PPD"}};
    PlacePpd("PSMODEL.PPD", Ppd("Tavimor Proof"));
    ASSERT_EQ(InstallDrivers(kSource), 1);
    EXPECT_EQ(CopiedNames(), (std::vector<std::string>{"PSCRIPT.DLL", "PSMODEL.PPD", "PSMODEL.PPD"}));
    EXPECT_EQ(Registered(), std::vector<std::string>{"Tavimor Proof"});
}

TEST_F(InstallTest, TwoPpdsWithOneNicknameAreBothRequested)
{
    // Gives B.PPD the same nickname as A.PPD; the code still makes both requests.
    PlacePpd("B.PPD", Ppd("Kaldoran 2400 PS"));
    ASSERT_EQ(InstallDrivers(kSource), 1);
    EXPECT_EQ(Registered(), (std::vector<std::string>{"Kaldoran 2400 PS", "Kaldoran 2400 PS"}));
    // The fake keeps one driver per name, so the second request replaces the first and the data
    // file ends up as B.PPD.
    ASSERT_EQ(fake.drivers.size(), 1u) << "the spooler replaced the first with the second";
    EXPECT_EQ(fake.drivers[0].dataFile, DriverDirectory() + "B.PPD");
}

TEST_F(InstallTest, FailureAtTheThirdOfFivePpdsKeepsWhatWasDone)
{
    fake.listings[kPpdPattern] = {{"1.PPD"}, {"2.PPD"}, {"3.PPD"}, {"4.PPD"}, {"5.PPD"}};
    for (int i = 1; i <= 5; i++)
        PlacePpd(std::to_string(i) + ".PPD", Ppd("Model " + std::to_string(i)));
    // Counted from zero, 2 refuses the third registration. The expected copies show that 3.PPD is
    // copied before its registration fails and that 4.PPD and 5.PPD are never reached.
    fake.FailCall("AddPrinterDriverA", 2, ERROR_ACCESS_DENIED);

    EXPECT_EQ(InstallDrivers(kSource), 0);
    EXPECT_EQ(Registered(), (std::vector<std::string>{"Model 1", "Model 2"}));
    EXPECT_EQ(CopiedNames(),
              (std::vector<std::string>{"PSCRIPT.DLL", "PSCRPTUI.DLL", "1.PPD", "2.PPD", "3.PPD"}));
    EXPECT_EQ(fake.BoxTexts(), std::vector<std::string>{"Access is denied."});
    EXPECT_TRUE(fake.CallsOf("DeletePrinterDriverA").empty()) << "nothing is undone";
}

// ---- a found name is a name, never a path -------------------------------------------------------

// Which pass meets the name: it follows a plain name that is copied (and, in the PPD pass,
// registered) before it.
enum class Pass { DriverFiles, Ppds };

// A row is a name the search hands out and the pass that meets it.
struct FoundNameCase : NamedRow {
    Pass pass;
    std::string found; // the entry's name, as the search hands it out
};

const std::string kInvalidName =
    "The filename, directory name, or volume label syntax is incorrect.";

// Gives ERROR_INVALID_NAME a system text ending in a line break; the report trims it, so the box
// shows kInvalidName as it stands.
class FoundNameTest : public InstallTest, public testing::WithParamInterface<FoundNameCase> {
protected:
    void SetUp() override
    {
        InstallTest::SetUp();
        fake.systemTexts[ERROR_INVALID_NAME] = kInvalidName + "\r\n";
    }
    // Every copy asked for, refused or not, by the name it was given in the driver directory.
    std::vector<std::string> CopiesAskedFor() const
    {
        std::vector<std::string> names;
        // Unlike CopiedNames, this counts refused copies too, so a refused name must not reach
        // CopyFileA at all, not even as a failing call.
        for (const FakeCall& call : fake.CallsOf("CopyFileA"))
            names.push_back(call.Destination().substr(DriverDirectory().size()));
        return names;
    }
};

class RefusedNameTest : public FoundNameTest {};

// The A functions hand out a letter the code page lacks as its best fit: a file named
// "..\u2215..\u2215evil.PPD" reaches the program as "../../evil.PPD". Joined, such a name would
// copy a file from outside the source folder to outside the driver directory.
TEST_P(RefusedNameTest, StopsWithInvalidNameBeforeCopyingIt)
{
    const FoundNameCase& c = GetParam();
    if (c.pass == Pass::DriverFiles)
        fake.listings[kPsPattern] = {{"PSCRIPT.DLL"}, {c.found}};
    else
        fake.listings[kPpdPattern] = {{"A.PPD"}, {c.found}};

    // Runs through WinMain with "quiet", so the run's final failure report is seen as well; 0 is
    // the failing result.
    EXPECT_EQ(WinMain(NULL, NULL, (LPSTR) "quiet", 1), 0);

    if (c.pass == Pass::DriverFiles) {
        // In the first pass the bad name follows PSCRIPT.DLL, so only PSCRIPT.DLL is copied and
        // nothing is registered.
        EXPECT_EQ(CopiesAskedFor(), std::vector<std::string>{"PSCRIPT.DLL"});
        EXPECT_EQ(Registered(), std::vector<std::string>{});
    } else {
        // In the second pass the driver files and A.PPD are done before the bad name, and A.PPD's
        // model stays registered.
        EXPECT_EQ(CopiesAskedFor(),
                  (std::vector<std::string>{"PSCRIPT.DLL", "PSCRPTUI.DLL", "A.PPD"}));
        EXPECT_EQ(Registered(), std::vector<std::string>{"Kaldoran 2400 PS"});
    }
    // The invalid-name text comes first, then kFailed, both with the style ShowError uses.
    EXPECT_EQ(fake.BoxTexts(), (std::vector<std::string>{kInvalidName, kFailed}));
    for (const FakeCall& box : fake.CallsOf("MessageBoxA"))
        EXPECT_EQ(box.Style(), "0x1010");
    EXPECT_EQ(fake.LeftOpen(), "");
}

// Builds each row twice, once per pass, and puts the pass before the row name, so "Empty" gives
// "DriverFiles_Empty" and "Ppds_Empty", two distinct test names.
std::vector<FoundNameCase> InBothPasses(
    std::initializer_list<std::pair<const char*, const char*>> names)
{
    // A row holds its name as a pointer: each name lives as long as the suite, and a deque
    // never moves what it holds.
    static std::deque<std::string> rowNames;
    std::vector<FoundNameCase> rows;
    for (Pass pass : {Pass::DriverFiles, Pass::Ppds}) {
        for (const auto& [row, found] : names) {
            rowNames.push_back(std::string(pass == Pass::DriverFiles ? "DriverFiles_" : "Ppds_") +
                               row);
            rows.push_back(FoundNameCase{{rowNames.back().c_str()}, pass, found});
        }
    }
    return rows;
}

// Each name either holds a separator or drive colon that, once joined, would reach outside the
// folders, or names no file: "." and ".." or an empty name.
INSTANTIATE_TEST_SUITE_P(
    Names, RefusedNameTest,
    testing::ValuesIn(InBothPasses({{"BackslashUp", "..\\x.PPD"},
                                    {"SlashesUpTwo", "../../evil.PPD"},
                                    {"DriveRelative", "C:evil.PPD"},
                                    {"ColonInside", "a:b.PPD"},
                                    {"FileNamedDotDot", ".."},
                                    {"FileNamedDot", "."},
                                    {"Empty", ""}})),
    RowName());

class AcceptedNameTest : public FoundNameTest {};

// Names that only look like refused ones must still be copied: dots inside or at the start, and a
// double-byte character whose trail byte is 0x5C.
TEST_P(AcceptedNameTest, IsCopiedUnderItsName)
{
    const FoundNameCase& c = GetParam();
    // Code page 932: 0x95 opens a double-byte character whose second byte may be 0x5C.
    fake.leadBytes = {0x95};
    if (c.pass == Pass::DriverFiles) {
        fake.listings[kPsPattern] = {{"PSCRIPT.DLL"}, {c.found}};
    } else {
        // In the PPD pass this name is the only PPD, and a PPD is placed under it, so registration
        // succeeds and the run returns 1.
        fake.listings[kPpdPattern] = {{c.found}};
        PlacePpd(c.found, Ppd("Kaldoran Found"));
    }

    EXPECT_EQ(InstallDrivers(kSource), 1);

    const std::vector<std::string> copied = CopiesAskedFor();
    // The copy is asked for under the very name found, so the 0x5C trail byte was not taken as a
    // separator.
    EXPECT_NE(std::find(copied.begin(), copied.end(), c.found), copied.end());
    EXPECT_TRUE(fake.BoxTexts().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Names, AcceptedNameTest,
    testing::ValuesIn(InBothPasses({{"DotsInside", "PS..X.PPD"},
                                    {"LeadingDots", "..PSX.PPD"},
                                    {"DoubleByteWithTrail5C", "PS\x95\x5C.PPD"}})),
    RowName());

// ---- every way the installation stops ----------------------------------------------------------

struct StopCase : NamedRow {
    // Changes the fixture before the run; lambdas that ignore their argument act on the global
    // fake.
    std::function<void(InstallTest&)> script;
    // Expected box texts in order; empty where the stop shows nothing.
    std::vector<std::string> boxes;
    // Nicknames registered before the stop, which remain.
    std::vector<std::string> registered;
};

class InstallStopTest : public InstallTest, public testing::WithParamInterface<StopCase> {};

TEST_P(InstallStopTest, ReportsFirstThenClosesAndStops)
{
    GetParam().script(*this);

    EXPECT_EQ(InstallDrivers(kSource), 0);

    EXPECT_EQ(fake.BoxTexts(), GetParam().boxes);
    for (const FakeCall& box : fake.CallsOf("MessageBoxA"))
        EXPECT_EQ(box.Style(), "0x1010");
    EXPECT_EQ(Registered(), GetParam().registered);
    EXPECT_EQ(fake.LeftOpen(), "");

    // After the operation that stopped the run: only its report, then the search's close.
    auto lastWork = std::find_if(fake.calls.rbegin(), fake.calls.rend(), [](const FakeCall& c) {
        // Searching from the end, the first call that is neither a report nor FindClose is the
        // operation that stopped the run.
        return !kReportCalls.count(c.op) && c.op != "FindClose";
    });
    std::vector<std::string> tail;
    // A reverse iterator's base() points one past its element, so the tail starts just after that
    // call; if no call qualifies, base() is begin() and the tail is every call.
    for (auto it = lastWork.base(); it != fake.calls.end(); ++it)
        tail.push_back(it->op);
    // A search may close last, so a closing FindClose is allowed after the report.
    if (!tail.empty() && tail.back() == "FindClose")
        tail.pop_back();
    for (const std::string& op : tail)
        EXPECT_TRUE(kReportCalls.count(op)) << op << " after the failure";
    // Where a box was shown and a search closes at the end, the box comes just before the close:
    // the report is made while the search is still open.
    if (!GetParam().boxes.empty() && !fake.CallsOf("FindClose").empty() &&
        fake.calls.back().op == "FindClose") {
        EXPECT_EQ(fake.calls[fake.calls.size() - 2].op, "MessageBoxA") << "report before close";
    }
}

const std::string kNotFound = "The system cannot find the file specified.";

// FailCall counts from zero: CopyFileA 1 is PSCRPTUI.DLL, CopyFileA 3 is B.PPD after A.PPD was
// registered, and SetFileAttributesA 2 is A.PPD before its registration. FindNextFileA 0 and 1
// belong to the driver pass, so 2 breaks the PPD listing before B.PPD. A 300-character directory
// overflows the 260-byte buffer, and an empty one stops with path-not-found. A last error of 0
// shows no box. A PPD without a usable nickname stops the run silently, never registering an empty
// or earlier name.
INSTANTIATE_TEST_SUITE_P(
    Failures, InstallStopTest,
    testing::Values(
        StopCase{"DriverDirectoryUnavailable",
                 [](InstallTest&) { fake.FailCall("GetPrinterDriverDirectoryA", 0, 1722); },
                 {"The RPC server is unavailable."}, {}},
        StopCase{"DriverDirectoryTooLongForBuffer",
                 [](InstallTest&) { fake.driverDirectory = std::string(300, 'd'); },
                 {"The data area passed to a system call is too small."}, {}},
        StopCase{"DriverDirectoryEmpty", [](InstallTest&) { fake.driverDirectory = ""; },
                 {"The system cannot find the path specified."}, {}},
        StopCase{"NoDriverFiles", [](InstallTest&) { fake.listings.erase(kPsPattern); },
                 {kNotFound}, {}},
        StopCase{"DriverFileSearchFails",
                 [](InstallTest&) { fake.FailCall("FindFirstFileA", 0, ERROR_PATH_NOT_FOUND); },
                 {"The system cannot find the path specified."}, {}},
        StopCase{"DriverFileCopyRefused",
                 [](InstallTest&) { fake.FailCall("CopyFileA", 1, ERROR_DISK_FULL); },
                 {"There is not enough space on the disk."}, {}},
        StopCase{"DriverFileAttributesRefused",
                 [](InstallTest&) { fake.FailCall("SetFileAttributesA", 0, ERROR_ACCESS_DENIED); },
                 {"Access is denied."}, {}},
        StopCase{"NoPpd", [](InstallTest&) { fake.listings.erase(kPpdPattern); }, {kNotFound}, {}},
        StopCase{"PpdCopyRefused",
                 [](InstallTest&) { fake.FailCall("CopyFileA", 3, ERROR_ACCESS_DENIED); },
                 {"Access is denied."}, {"Kaldoran 2400 PS"}},
        StopCase{"PpdAttributesRefused",
                 [](InstallTest&) { fake.FailCall("SetFileAttributesA", 2, ERROR_ACCESS_DENIED); },
                 {"Access is denied."}, {}},
        StopCase{"RegistrationRefused",
                 [](InstallTest&) { fake.FailCall("AddPrinterDriverA", 0, 1797); },
                 {"The printer driver is unknown."}, {}},
        StopCase{"FailureWithLastErrorZeroShowsNothing",
                 [](InstallTest&) { fake.FailCall("CopyFileA", 0, 0); }, {}, {}},
        StopCase{"PpdWithoutNickNameShowsNothing",
                 [](InstallTest& t) { t.PlacePpd("B.PPD", "*PPD-Adobe: \"4.3\"\n"); }, {},
                 {"Kaldoran 2400 PS"}},
        // A PPD whose keyword line yields no value is not registered under the previous PPD's
        // name, nor under an empty one.
        StopCase{"PpdWithEmptyValueIsNotRegistered",
                 [](InstallTest& t) { t.PlacePpd("B.PPD", "*NickName: \"\"\n"); }, {},
                 {"Kaldoran 2400 PS"}},
        StopCase{"FirstPpdWithCapitalKeywordIsNotRegistered",
                 [](InstallTest& t) { t.PlacePpd("A.PPD", "*NICKNAME: \"Caps\"\n"); }, {}, {}},
        StopCase{"PpdCopyMissing",
                 [](InstallTest& t) {
                     // The reader opens the PPD in the driver directory, so with it gone the
                     // runtime library's missing-file text is shown.
                     std::filesystem::remove(t.DriverDirectory() + "B.PPD");
                 },
                 {"No such file or directory"}, {"Kaldoran 2400 PS"}},
        // A listing that breaks off part-way is no end of the folder: success would hide the
        // models after it.
        StopCase{"PpdSearchBreaksOffPartWay",
                 [](InstallTest&) { fake.FailCall("FindNextFileA", 2, ERROR_ACCESS_DENIED); },
                 {"Access is denied."}, {"Kaldoran 2400 PS"}},
        StopCase{"DriverFileSearchBreaksOffWithNoCode",
                 [](InstallTest&) { fake.FailCall("FindNextFileA", 0, 0); }, {}, {}},
        // Folders alone in the PPD pass would otherwise report success with nothing registered.
        StopCase{"PpdPassFindsOnlyFolders",
                 [](InstallTest&) {
                     // The only match is a folder, so no PPD is copied and the pass reports
                     // file-not-found.
                     fake.listings[kPpdPattern] = {{"OLD.PPD", FILE_ATTRIBUTE_DIRECTORY}};
                 },
                 {kNotFound}, {}},
        StopCase{"JoinedSourcePathTooLong",
                 [](InstallTest&) {
                     // 7 characters of source folder and a 255-character name join to 262, too
                     // long for the joined path.
                     fake.listings[kPsPattern] = {{std::string(255, 'P')}};
                 },
                 {"The filename or extension is too long."}, {}}),
    RowName());

struct InvalidSourceCase : NamedRow {
    const char* source;
};

class InstallInvalidSourceTest : public InstallTest,
                                 public testing::WithParamInterface<InvalidSourceCase> {};

// An empty or null source is refused with kInvalidParameter before any call in kStationCalls
// except the box itself.
TEST_P(InstallInvalidSourceTest, RefusesBeforeAnyPlatformCall)
{
    EXPECT_EQ(InstallDrivers(GetParam().source), 0);
    EXPECT_EQ(fake.Ops(kStationCalls), std::vector<std::string>{"MessageBoxA"});
    EXPECT_EQ(fake.BoxTexts(), std::vector<std::string>{kInvalidParameter});
}

INSTANTIATE_TEST_SUITE_P(Sources, InstallInvalidSourceTest,
                         testing::Values(InvalidSourceCase{"Empty", ""},
                                         InvalidSourceCase{"Missing", nullptr}),
                         RowName());

} // namespace
