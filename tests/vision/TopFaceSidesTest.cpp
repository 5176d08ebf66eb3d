// The top-face method's sides as pure functions of edge points: a side without points while the
// axis turns, and a side found only where the depth ended.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "TopFaceEdges.h"
#include "TopFaceRectangle.h"

namespace {

using visionmod::topface::CensoredSideHeldIn;
using visionmod::topface::EdgePoint;
using visionmod::topface::EdgeScan;
using visionmod::topface::FitRectangle;
using visionmod::topface::Sides;

constexpr double kPi = 3.14159265358979323846;

// A rectangle `length` x `width` about `centre`, its length along `degrees`.
Sides Rectangle(cv::Point2d centre, double length, double width, double degrees) {
    const double a = degrees * kPi / 180;
    Sides sides;
    sides.axis = {cv::Vec2d(std::cos(a), std::sin(a)), cv::Vec2d(-std::sin(a), std::cos(a))};
    const double along = sides.axis[0].dot(cv::Vec2d(centre.x, centre.y));
    const double across = sides.axis[1].dot(cv::Vec2d(centre.x, centre.y));
    sides.offset = {along + length / 2, across + width / 2, along - length / 2, across - width / 2};
    return sides;
}

// Points every millimetre along the middle 80 % of each of `sides`' sides in `which`.
std::vector<EdgePoint> PointsOn(const Sides& sides, const std::vector<int>& which, bool censored) {
    std::vector<EdgePoint> points;
    for (const int side : which) {
        const auto [from, to] = sides.Ends(side);
        const int count = static_cast<int>(cv::norm(to - from));
        for (int i = 0; i <= count; ++i) {
            const double t = 0.1 + 0.8 * i / count;
            points.push_back({from + (to - from) * t, side, censored});
        }
    }
    return points;
}

// Far from the floor's origin, the top's edges turn the axis by 4 degrees from the first estimate;
// side 3, hidden, keeps its place on the box instead of swinging about the origin by 25 mm.
TEST(TopFaceSides, ASideWithoutPointsKeepsItsMiddleWhileTheAxisTurns) {
    const cv::Point2d centre(300, 200);
    const Sides truth = Rectangle(centre, 100, 80, 34);
    const Sides initial = Rectangle(centre, 100, 80, 30);
    const auto fitted = FitRectangle(PointsOn(truth, {0, 1, 2}, false), initial, 1.5).sides;
    EXPECT_NEAR(fitted.Length(0), 100, 0.1);
    EXPECT_NEAR(fitted.Length(1), 80, 2);
    const auto [from, to] = initial.Ends(3);
    const cv::Point2d middle = (from + to) / 2;
    EXPECT_NEAR(fitted.Along(3, middle), fitted.offset[3], 1e-6);
}

TEST(TopFaceSides, ASideFoundOnlyWhereTheDepthEndedIsHeldInWhenATenthLiesBeyond) {
    const Sides fitted = Rectangle({0, 0}, 200, 100, 0);
    const struct {
        const char* name;
        double shareBeyond;  // of side 0's points, 5 mm beyond it
        bool oneSeen;        // one of side 0's points was seen, not censored
        bool heldIn;
    } cases[] = {
        {"all on the side", 0, false, false},
        {"a twentieth beyond", 0.05, false, false},
        {"a third beyond", 0.33, false, true},
        {"a third beyond, but the edge seen", 0.33, true, false},
    };
    for (const auto& c : cases) {
        EdgeScan scan;
        scan.points = PointsOn(fitted, {0, 1, 2, 3}, true);
        const auto onSide0 = static_cast<double>(PointsOn(fitted, {0}, true).size());
        int index = 0;
        for (EdgePoint& point : scan.points) {
            if (point.side != 0) {
                continue;
            }
            if (index < c.shareBeyond * onSide0) {
                point.position.x += 5;
            }
            point.censored = !(c.oneSeen && index == 40);
            ++index;
        }
        EXPECT_EQ(CensoredSideHeldIn(scan, fitted, 3), c.heldIn) << c.name;
    }
}

}  // namespace
