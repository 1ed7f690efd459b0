// The Windows checker's link warning names where a link leads as a person writes the path. Wine
// makes no reparse point, so the formatting is shown here on its own, on the paths
// GetFinalPathNameByHandleW gives.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "tools/check/link_target.h"

namespace {

struct TargetCase {
    const char* name;
    const char* finalPath;
    const char* shown;
};

// By the row's name: a path ending in a backslash would upset CTest's list of the tests.
void PrintTo(const TargetCase& target, std::ostream* out)
{
    *out << target.name;
}

class LinkTargetTest : public ::testing::TestWithParam<TargetCase> {};

TEST_P(LinkTargetTest, ShownAsAPersonWritesIt)
{
    EXPECT_EQ(ShownLinkTarget(GetParam().finalPath), GetParam().shown);
}

const TargetCase kTargets[] = {
    {"DrivePath", "\\\\?\\C:\\Drivers\\A.PPD", "C:\\Drivers\\A.PPD"},
    {"LowerCaseDrive", "\\\\?\\z:\\tmp\\A.PPD", "z:\\tmp\\A.PPD"},
    {"Share", "\\\\?\\UNC\\server\\print$\\A.PPD", "\\\\server\\print$\\A.PPD"},
    {"NoPrefix", "C:\\Drivers\\A.PPD", "C:\\Drivers\\A.PPD"},
    {"AlreadyAShare", "\\\\server\\share\\A.PPD", "\\\\server\\share\\A.PPD"},
    // Without the prefix a volume's path names nothing: kept whole.
    {"VolumeNeedsThePrefix", "\\\\?\\Volume{0a1b2c3d-0000-0000-0000-100000000000}\\A.PPD",
     "\\\\?\\Volume{0a1b2c3d-0000-0000-0000-100000000000}\\A.PPD"},
    {"NonAsciiKept", "\\\\?\\C:\\Caf\xC3\xA9\\A.PPD", "C:\\Caf\xC3\xA9\\A.PPD"},
    {"PrefixAlone", "\\\\?\\", "\\\\?\\"},
    {"Empty", "", ""},
};

INSTANTIATE_TEST_SUITE_P(Targets, LinkTargetTest, ::testing::ValuesIn(kTargets),
                         [](const ::testing::TestParamInfo<TargetCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
