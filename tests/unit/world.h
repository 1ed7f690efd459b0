// The smallest world most unit tests need: a fresh fake platform whose driver directory is a real
// temporary folder, so the PPD reader can open the "copies" a test writes there; and the run's
// texts as the user reads them.
#ifndef FOLVANE_TESTS_UNIT_WORLD_H
#define FOLVANE_TESTS_UNIT_WORLD_H

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tests/fake/fake_platform.h"
#include "tests/support/named_rows.h"
#include "tests/support/temp_folder.h"

inline const std::string kTitle = "Folvane(TM) Windows NT(R) Printer Driver Setup";
inline const std::string kConfirm =
    "Proceding will setup all the Windows NT(R)\r\nprinter drivers supported by Folvane(TM).\r\n"
    "\r\nClick OK to begin installation,\r\nor Cancel to skip driver setup.";
inline const std::string kSuccess = "Setup completed successfully.";
inline const std::string kFailed = "Setup failed!";
inline const std::string kInvalidParameter = "Invalid Parameter";
// The calls that ask, before each box, whether anyone can see it.
inline const std::set<std::string> kStationCalls = {"GetProcessWindowStation",
                                                    "GetUserObjectInformationA"};
// The calls that report a failure: after one, nothing else may happen but these.
inline const std::set<std::string> kReportCalls = {"GetLastError", "FormatMessageA", "MessageBoxA",
                                                   "GetProcessWindowStation",
                                                   "GetUserObjectInformationA"};

inline std::string Ppd(const std::string& nickName)
{
    return "*PPD-Adobe: \"4.3\"\r\n*ShortNickName: \"Short\"\r\n*NickName: \"" + nickName +
           "\"\r\n*End\r\n";
}

class WorldTest : public testing::Test {
public:
    void SetUp() override { ResetWorld(); }

    void ResetWorld()
    {
        folder_.Empty();
        fake.Reset();
        fake.driverDirectory = DriverDirectory();
    }
    // The fake's driver directory, as the program sees it (with a trailing separator).
    std::string DriverDirectory() const { return folder_.path(); }
    // Places a PPD "copy" in the driver directory, where the reader will open it.
    void PlacePpd(const std::string& name, const std::string& bytes) { folder_.Put(name, bytes); }

private:
    TempFolder folder_;
};

#endif
