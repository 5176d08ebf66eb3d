// The optional table [scales]: the scales' capacity and the wait for a settled weight.
#include <gtest/gtest.h>

#include <string>

#include "CoreParams.h"
#include "SettingsFile.h"

namespace {

// A [jsonfiler] table with every key the loader needs, so each case passes or fails on its
// [scales] text alone.
const char* kValid = R"([jsonfiler]
RequestJsonFilePath = "req.json"
ResponseJsonFilePath = "resp.json"
RequestTempJsonFilePath = "req.tmp"
ResponseTempJsonFilePath = "resp.tmp"
AutomesureTempJsonFilePath = "auto.tmp"
AutomesureJsonFilePath = "auto.json"
MockPngFile = "mock.png"
MockPngFile2 = "mock2.png"
PhotoPath = "photo.png"
RegionOffsetX = "1"
RegionOffsetY = "2"
RegionWidth = "680"
RegionHeight = "550"
)";

// Without the table or one of its keys, capacity reads 300 and settled reads false. The
// inline-table case is a bare key that must come before any table header, or it would belong to
// the table above it; that is why each case is put ahead of kValid. 1e39 is beyond the largest
// float, so it is refused rather than stored as infinity.
TEST(ScalesSettings, TableIsOptionalAndChecked) {
    const std::string capacityLine =
        "The key \"capacity_kg\" in the table [scales] of the settings file must be a number of "
        "kilograms above 0.";
    const std::string settledLine =
        "The key \"settled\" in the table [scales] of the settings file must be true or false.";
    const struct {
        const char* name;
        std::string scales;  // put before the [jsonfiler] table of a valid file
        bool loads;
        float capacity;  // checked when the file loads
        bool settled;
        std::string error;  // the first line that says why it does not
    } cases[] = {
        {"no table", "", true, 300, false, ""},
        {"empty table", "[scales]\n", true, 300, false, ""},
        {"both keys", "[scales]\ncapacity_kg = 60\nsettled = true\n", true, 60, true, ""},
        {"a fraction", "[scales]\ncapacity_kg = 32.5\n", true, 32.5f, false, ""},
        {"settled false", "[scales]\nsettled = false\n", true, 300, false, ""},
        {"inline table", "scales = { settled = true }\n", true, 300, true, ""},
        {"zero", "[scales]\ncapacity_kg = 0\n", false, 0, false, capacityLine},
        {"negative", "[scales]\ncapacity_kg = -150\n", false, 0, false, capacityLine},
        {"not a number", "[scales]\ncapacity_kg = nan\n", false, 0, false, capacityLine},
        {"infinite", "[scales]\ncapacity_kg = inf\n", false, 0, false, capacityLine},
        {"beyond a float", "[scales]\ncapacity_kg = 1e39\n", false, 0, false, capacityLine},
        {"a string", "[scales]\ncapacity_kg = \"150\"\n", false, 0, false, capacityLine},
        {"settled as a string", "[scales]\nsettled = \"true\"\n", false, 0, false, settledLine},
        {"settled as a number", "[scales]\nsettled = 1\n", false, 0, false, settledLine},
        {"not a table", "scales = true\n", false, 0, false,
         "\"scales\" in the settings file is not a table; it accepts \"capacity_kg\" and "
         "\"settled\"."},
        {"a misspelt key", "[scales]\nsettle = true\n", false, 0, false,
         "Unknown key \"settle\" in the table [scales] of the settings file; it accepts "
         "\"capacity_kg\", \"settled\"."},
    };
    // CoreParams is one shared instance, so every case writes the same object.
    CoreParams& params = *CoreParams::getInstance();
    for (const auto& c : cases) {
        // A table read before does not stay in force.
        params.ScalesCapacityKg = 1;
        params.ScalesSettled = true;
        SettingsReport report;
        // ASSERT ends the test at the first case that loads or refuses wrongly. Only the first
        // error line is compared, and no case may warn.
        ASSERT_EQ(LoadSettingsText(c.scales + kValid, params, &report), c.loads) << c.name;
        EXPECT_EQ(report.errors.empty() ? "" : report.errors.front(), c.error) << c.name;
        EXPECT_TRUE(report.warnings.empty()) << c.name;
        if (c.loads) {
            // Compared as floats: 32.5 is exact in a float, so equality holds.
            EXPECT_EQ(params.ScalesCapacityKg, c.capacity) << c.name;
            EXPECT_EQ(params.ScalesSettled, c.settled) << c.name;
        }
    }
    // Puts the shared instance back to the values a file without [scales] gives, so later tests do
    // not see this test's last case.
    params.ScalesCapacityKg = kDefaultScalesCapacityKg;
    params.ScalesSettled = false;
}

}  // namespace
