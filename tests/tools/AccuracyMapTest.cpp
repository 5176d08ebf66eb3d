// The accuracy map runs on a tiny grid: its summary, CSV file and heat maps.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "TestSupport.h"

namespace {

TEST(AccuracyMap, TinyGridWritesItsSummaryCsvAndHeatMaps) {
    const testsupport::TempDir dir;
    const std::string out = dir / "map";
    testsupport::ChildProcess tool(
        ACCURACY_MAP_BINARY, {"--step", "2000", "--sizes", "cube,small", "--rotations", "0",
                              "--tilts", "0", "--cameras", "ideal", "--regions", "default,full",
                              "--surfaces", "matte", "--shapes", "plain,pair", "--out", out});
    ASSERT_EQ(tool.WaitExit(std::chrono::minutes(2)), 0) << tool.Errors();
    const std::string summary = tool.Output();
    EXPECT_NE(summary.find("\noutline "), std::string::npos) << summary;
    EXPECT_NE(summary.find("\ntop-face "), std::string::npos) << summary;
    EXPECT_NE(summary.find("\nmatte pair     top-face "), std::string::npos) << summary;
    EXPECT_NE(summary.find("\nTop-face targets:\n  silently wrong answers"), std::string::npos)
        << summary;

    // One box position per region: two sizes and two shapes in two regions, each measured by
    // both methods.
    const std::string csv = testsupport::ReadFile(out + "/scenes.csv");
    EXPECT_EQ(csv.rfind("method,region,camera,", 0), 0u) << csv;
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 1 + 2 * 2 * 2 * 2) << csv;
    for (const char* map : {"heatmap-outline-default.png", "heatmap-top-face-default.png",
                            "heatmap-outline-full.png", "heatmap-top-face-full.png"}) {
        EXPECT_TRUE(testsupport::FileExists(out + "/" + map)) << map;
    }
}

}  // namespace
