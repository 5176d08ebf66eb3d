// The accuracy map runs on a tiny grid: its summary, CSV file and heat maps.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace {

TEST(AccuracyMap, TinyGridWritesItsSummaryCsvAndHeatMaps) {
    const testsupport::TempDir dir;
    const std::string out = dir / "map";
    testsupport::ChildProcess tool(
        ACCURACY_MAP_BINARY, {"--step",    "2000",     "--sizes",    "cube,small",   "--rotations",
                              "0",         "--tilts",  "0",          "--floors",     "1500,2200",
                              "--cameras", "ideal",    "--regions",  "default,full", "--surfaces",
                              "matte",     "--shapes", "plain,pair", "--out",        out});
    ASSERT_EQ(tool.WaitExit(std::chrono::minutes(2)), 0) << tool.Errors();
    const std::string summary = tool.Output();
    EXPECT_NE(summary.find("\noutline "), std::string::npos) << summary;
    EXPECT_NE(summary.find("\ntop-face "), std::string::npos) << summary;
    EXPECT_NE(summary.find("\nmatte pair     top-face "), std::string::npos) << summary;
    EXPECT_NE(summary.find("\nTop-face targets:\n  silently wrong answers"), std::string::npos)
        << summary;

    // One box position per region: two sizes and two shapes in two regions under two floors,
    // each measured by both methods.
    const std::string csv = testsupport::ReadFile(out + "/scenes.csv");
    EXPECT_EQ(csv.rfind("method,region,camera,", 0), 0u) << csv;
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 1 + 2 * 2 * 2 * 2 * 2) << csv;
    // The ideal camera's top-face answer for the single cube in the default region: one row
    // under each floor, in the region and measured within 2 mm.
    for (const char* floor : {"1500", "2200"}) {
        std::istringstream lines(csv);
        std::string line;
        int rows = 0;
        while (std::getline(lines, line)) {
            if (line.rfind("top-face,default,ideal,0.0,cube,", 0) == 0 &&
                line.find(",matte,plain,") != std::string::npos &&
                line.substr(line.rfind(',') + 1) == floor) {
                ++rows;
                std::vector<std::string> fields;
                std::istringstream cells(line);
                for (std::string cell; std::getline(cells, cell, ',');) {
                    fields.push_back(cell);
                }
                ASSERT_GT(fields.size(), 18u) << line;
                EXPECT_EQ(fields[11], "1") << "not in the region: " << line;
                for (const size_t error : {15, 16, 17}) {
                    EXPECT_LT(std::stod(fields[error]), 2.0) << line;
                }
            }
        }
        EXPECT_EQ(rows, 1) << floor << "\n" << csv;
    }
    for (const char* map : {"heatmap-outline-default.png", "heatmap-top-face-default.png",
                            "heatmap-outline-full.png", "heatmap-top-face-full.png"}) {
        EXPECT_TRUE(testsupport::FileExists(out + "/" + map)) << map;
    }
}

}  // namespace
