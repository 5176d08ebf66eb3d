// The top-face method's rectangle on a plane: four sides on two common axes, and the fit of such
// a rectangle to points found along a top's edges.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

namespace visionmod::topface {

// A point of a top's edge, in millimetres on the plane of the top, found while scanning across
// side `side`. A censored point is where the depth ended rather than where the floor began: the
// edge lies there or beyond. A doubtful one is censored where no shadow of the camera's second
// imager explains the missing depth: the top itself lost its depth there, and its edge may lie
// well beyond. One past a gap was found where the floor or a wall showed again after pixels
// without depth: the edge, unless the floor too lost its depth next to it.
struct EdgePoint {
    cv::Point2d position;
    int side;
    bool censored;
    bool doubtful = false;
    bool pastGap = false;
};

// A rectangle on the plane of the top as four sides: sides 0 and 2 lie across `axis[0]` at the
// offsets `offset[0]` and `offset[2]` along it, sides 1 and 3 across `axis[1]`.
struct Sides {
    std::array<cv::Vec2d, 2> axis;
    std::array<double, 4> offset;

    const cv::Vec2d& AxisOf(int side) const { return axis[static_cast<size_t>(side % 2)]; }
    double Along(int side, cv::Point2d p) const { return AxisOf(side).dot(cv::Vec2d(p.x, p.y)); }
    // Outward normal of a side.
    cv::Vec2d Outward(int side) const { return side < 2 ? AxisOf(side) : -AxisOf(side); }
    cv::Point2d Corner(int a, int b) const {
        const cv::Vec2d p =
            axis[0] * offset[static_cast<size_t>(a)] + axis[1] * offset[static_cast<size_t>(b)];
        return cv::Point2d(p[0], p[1]);
    }
    std::array<cv::Point2d, 4> Corners() const {
        return {Corner(0, 1), Corner(2, 1), Corner(2, 3), Corner(0, 3)};
    }
    // The endpoints of side k, in the order of the corners.
    std::pair<cv::Point2d, cv::Point2d> Ends(int side) const {
        const std::array<cv::Point2d, 4> c = Corners();
        switch (side) {
            case 0:
                return {c[3], c[0]};
            case 1:
                return {c[0], c[1]};
            case 2:
                return {c[1], c[2]};
            default:
                return {c[2], c[3]};
        }
    }
    double Length(int axisIndex) const {
        const auto first = static_cast<size_t>(axisIndex);
        return std::abs(offset[first + 2] - offset[first]);
    }
    // How far `p` lies beyond the rectangle's sides; 0 inside.
    double Beyond(cv::Point2d p) const {
        double beyond = 0;
        for (int side = 0; side < 2; ++side) {
            const double low =
                std::min(offset[static_cast<size_t>(side)], offset[static_cast<size_t>(side) + 2]);
            const double high =
                std::max(offset[static_cast<size_t>(side)], offset[static_cast<size_t>(side) + 2]);
            const double along = Along(side, p);
            beyond = std::max({beyond, low - along, along - high});
        }
        return beyond;
    }
    bool Holds(cv::Point2d p, double margin) const {
        for (int side = 0; side < 2; ++side) {
            const double low =
                std::min(offset[static_cast<size_t>(side)], offset[static_cast<size_t>(side) + 2]);
            const double high =
                std::max(offset[static_cast<size_t>(side)], offset[static_cast<size_t>(side) + 2]);
            const double along = Along(side, p);
            if (along < low + margin || along > high - margin) {
                return false;
            }
        }
        return true;
    }
};

Sides FromRotatedRect(const cv::RotatedRect& rect);

// Robust spread: 1.4826 times the median absolute value; 0 for no values.
double RobustDeviation(std::vector<double> values);
// The middle value (the upper of the two middle ones); `values` must not be empty.
double Median(std::vector<double> values);

struct FittedSides {
    Sides sides;
    // The share of the edge points seen (not censored) that lie off the fitted sides.
    double offSidesShare = 0;
};

// The rectangle that fits the edge points best, starting from `initial`: one common axis and four
// offsets, refitted after leaving out the points farther from their side than three robust
// deviations (at least `pixelMm`). A side without points keeps its initial middle.
FittedSides FitRectangle(const std::vector<EdgePoint>& points, Sides initial, double pixelMm);

}  // namespace visionmod::topface
