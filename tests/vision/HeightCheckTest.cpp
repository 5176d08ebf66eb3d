// The last word on a measured height: what no box on the floor can measure is answered as empty.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "HeightCheck.h"

namespace {

using visionmod::MeasureResult;

TEST(HeightCheck, HeightsNoBoxCanHaveBecomeZeroWithALineSayingWhy) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float infinity = std::numeric_limits<float>::infinity();
    const struct {
        float z;
        float floor;
        float answered;
        // Empty: the height stands, and nothing is said.
        std::string line;
    } cases[] = {
        {200, 1500, 200, ""},
        {0, 1500, 0, ""},
        {1500, 1500, 1500, ""},
        // A MAX_DEPTH set 500 mm short of the floor, and a box 200 mm high.
        {-300.0001f, 1000, 0,
         "Vision: The measured height -300 mm lies below the floor (MAX_DEPTH 1000 mm); Z is "
         "answered as 0\n"},
        {-0.25f, 1500, 0,
         "Vision: The measured height -0.25 mm lies below the floor (MAX_DEPTH 1500 mm); Z is "
         "answered as 0\n"},
        {1500.5f, 1500, 0,
         "Vision: The measured height 1500.5 mm is larger than the floor distance (MAX_DEPTH "
         "1500 mm); Z is answered as 0\n"},
        {infinity, 1500, 0,
         "Vision: The measured height inf mm is larger than the floor distance (MAX_DEPTH 1500 "
         "mm); Z is answered as 0\n"},
        {nan, 1500, 0,
         "Vision: The measured height is no number (MAX_DEPTH 1500 mm); Z is answered as 0\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.z);
        MeasureResult result;
        result.x = 400;
        result.y = 300;
        result.z = c.z;
        result.console = {"Vision: the method's own line\n"};
        visionmod::RefuseImpossibleHeight(result, c.floor);
        EXPECT_EQ(result.z, c.answered);
        EXPECT_EQ(result.x, 400);
        EXPECT_EQ(result.y, 300);
        std::vector<std::string> console = {"Vision: the method's own line\n"};
        if (!c.line.empty()) {
            console.push_back(c.line);
        }
        EXPECT_EQ(result.console, console);
    }
}

}  // namespace
