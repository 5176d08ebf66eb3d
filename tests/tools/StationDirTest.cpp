// The working directory that the tests, the benchmark and the demo lay out: the core's settings
// loader reads back every value given, whatever characters it holds.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "CoreParams.h"
#include "SettingsFile.h"
#include "StationDir.h"
#include "TestSupport.h"

namespace {

TEST(StationDir, SettingsReadBackAsGivenAndThePowerOffOnlyRecords) {
    testsupport::TempDir dir;
    std::map<std::string, std::string> settings = stationdir::DefaultSettings();
    settings["PhotoPath"] = "odd \"name\" with \\ and\ttab.png";
    settings["RegionWidth"] = "12.5mm";
    stationdir::LayOut(dir.path(), settings, "picture bytes");

    CoreParams& params = *CoreParams::getInstance();
    ASSERT_TRUE(LoadSettingsFile(dir / "configs/appconfig.toml", params));
    EXPECT_EQ(params.RequestJsonFilePath, "exchange/request.json");
    EXPECT_EQ(params.PhotoPath, "odd \"name\" with \\ and\ttab.png");
    EXPECT_EQ(params.RegionOffsetY, 40.0f);
    EXPECT_EQ(params.RegionWidth, 12.5f);
    EXPECT_EQ(testsupport::ReadFile(dir / "configs/mock.png"), "picture bytes");
    EXPECT_TRUE(testsupport::FileExists(dir / "exchange"));

    // As the core runs it: "/bin/sh shutdown -P now" in its working directory.
    testsupport::ChildProcess powerOff("/bin/sh", {"shutdown", "-P", "now"}, dir.path());
    EXPECT_EQ(powerOff.WaitExit(), 0);
    EXPECT_EQ(testsupport::ReadFile(dir / "shutdown.log"), "-P now\n");
}

}  // namespace
