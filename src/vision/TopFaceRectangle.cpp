#include "TopFaceRectangle.h"

#include <numeric>
#include <optional>
#include <utility>

namespace visionmod::topface {

namespace {

// Points farther from their side than this many robust deviations are left out of the next round.
constexpr double kOutlierDeviations = 3;
// An edge found where the depth ends may be a hole in the top, not the edge: such finds count
// only where an edge has too few others.
constexpr double kMinUncensoredShare = 0.25;
constexpr size_t kMinUncensored = 6;
constexpr int kFitRounds = 3;

// The axis, from the scatter of the points on each side: sides 0 and 2 lie along the direction
// across axis 0, sides 1 and 3 along axis 0 itself. The best axis minimises both spreads at once:
// the eigenvector of the least eigenvalue of (scatter 0 + scatter 2 - scatter 1 - scatter 3).
std::optional<cv::Vec2d> FitAxis(const std::vector<EdgePoint>& points,
                                 const std::vector<bool>& kept) {
    std::array<cv::Vec2d, 4> sum{};
    std::array<double, 4> count{};
    for (size_t i = 0; i < points.size(); ++i) {
        if (kept[i]) {
            const auto side = static_cast<size_t>(points[i].side);
            sum[side] += cv::Vec2d(points[i].position.x, points[i].position.y);
            count[side] += 1;
        }
    }
    cv::Matx22d combined = cv::Matx22d::zeros();
    bool any = false;
    for (size_t i = 0; i < points.size(); ++i) {
        const auto side = static_cast<size_t>(points[i].side);
        if (!kept[i] || count[side] < 2) {
            continue;
        }
        const cv::Vec2d d =
            cv::Vec2d(points[i].position.x, points[i].position.y) - sum[side] / count[side];
        const cv::Matx22d scatter = d * d.t();
        combined += side % 2 == 0 ? scatter : -scatter;
        any = true;
    }
    if (!any) {
        return std::nullopt;
    }
    // The principal direction of a symmetric 2 x 2 matrix, and the least one across it.
    const double angle =
        0.5 * std::atan2(2 * combined(0, 1), combined(0, 0) - combined(1, 1)) + CV_PI / 2;
    return cv::Vec2d(std::cos(angle), std::sin(angle));
}

// The points a side may be fitted to: a side with enough points where the edge was seen is
// fitted to those alone, leaving out its censored ones.
std::vector<bool> UsablePoints(const std::vector<EdgePoint>& points) {
    std::vector<bool> usable(points.size(), true);
    for (int side = 0; side < 4; ++side) {
        size_t all = 0;
        size_t uncensored = 0;
        for (const EdgePoint& p : points) {
            if (p.side == side) {
                ++all;
                uncensored += p.censored ? 0 : 1;
            }
        }
        if (uncensored >= std::max(kMinUncensored, static_cast<size_t>(kMinUncensoredShare *
                                                                       static_cast<double>(all)))) {
            for (size_t i = 0; i < points.size(); ++i) {
                usable[i] = usable[i] && !(points[i].side == side && points[i].censored);
            }
        }
    }
    return usable;
}

// Turns the sides' axes to `axis`, each keeping the sense it had.
void AlignAxes(const cv::Vec2d& axis, Sides& sides) {
    const cv::Vec2d previous = sides.axis[0];
    sides.axis[0] = axis.dot(previous) < 0 ? -axis : axis;
    const cv::Vec2d across((-sides.axis[0])[1], sides.axis[0][0]);
    sides.axis[1] = across.dot(sides.axis[1]) < 0 ? -across : across;
}

// Places each side with kept points at their median (`median`), which outliers do not move, or
// at their mean, which is finer than a pixel. A side without points stays through its middle as
// first estimated (`middles`): its offset alone would swing it about the floor's origin, far
// from the box, as the axis turns.
void PlaceSides(const std::vector<EdgePoint>& points, const std::vector<bool>& kept, bool median,
                const std::array<cv::Point2d, 4>& middles, Sides& sides) {
    std::array<std::vector<double>, 4> along;
    for (size_t i = 0; i < points.size(); ++i) {
        if (kept[i]) {
            along[static_cast<size_t>(points[i].side)].push_back(
                sides.Along(points[i].side, points[i].position));
        }
    }
    for (size_t side = 0; side < 4; ++side) {
        if (along[side].empty()) {
            sides.offset[side] = sides.Along(static_cast<int>(side), middles[side]);
            continue;
        }
        sides.offset[side] = median ? Median(along[side])
                                    : std::accumulate(along[side].begin(), along[side].end(), 0.0) /
                                          static_cast<double>(along[side].size());
    }
}

}  // namespace

Sides FromRotatedRect(const cv::RotatedRect& rect) {
    std::array<cv::Point2f, 4> p;
    rect.points(p.data());
    const cv::Vec2d centre(rect.center.x, rect.center.y);
    const auto outward = [&](cv::Point2f from, cv::Point2f to) {
        cv::Vec2d normal(to.y - from.y, from.x - to.x);
        const double length = cv::norm(normal);
        normal = length > 0 ? normal / length : cv::Vec2d(1, 0);
        return normal.dot(cv::Vec2d(from.x, from.y) - centre) < 0 ? -normal : normal;
    };
    Sides sides;
    sides.axis = {outward(p[0], p[1]), outward(p[1], p[2])};
    const auto along = [&](int axisIndex, cv::Point2f point) {
        return sides.axis[static_cast<size_t>(axisIndex)].dot(cv::Vec2d(point.x, point.y));
    };
    sides.offset = {along(0, p[0]), along(1, p[1]), along(0, p[2]), along(1, p[3])};
    return sides;
}

double RobustDeviation(std::vector<double> values) {
    if (values.empty()) {
        return 0;
    }
    for (double& v : values) {
        v = std::abs(v);
    }
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return 1.4826 * *middle;
}

double Median(std::vector<double> values) {
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

FittedSides FitRectangle(const std::vector<EdgePoint>& points, Sides initial, double pixelMm) {
    const std::vector<bool> usable = UsablePoints(points);
    std::vector<bool> kept = usable;
    std::array<cv::Point2d, 4> middles;
    for (int side = 0; side < 4; ++side) {
        const auto [from, to] = initial.Ends(side);
        middles[static_cast<size_t>(side)] = (from + to) / 2;
    }
    FittedSides fitted{std::move(initial), 0};
    for (int round = 0; round < kFitRounds; ++round) {
        if (const std::optional<cv::Vec2d> axis = FitAxis(points, kept)) {
            AlignAxes(*axis, fitted.sides);
        }
        PlaceSides(points, kept, round == 0, middles, fitted.sides);
        std::vector<double> residuals(points.size());
        std::vector<double> keptResiduals;
        for (size_t i = 0; i < points.size(); ++i) {
            residuals[i] = fitted.sides.Along(points[i].side, points[i].position) -
                           fitted.sides.offset[static_cast<size_t>(points[i].side)];
            if (kept[i]) {
                keptResiduals.push_back(residuals[i]);
            }
        }
        const double limit = std::max(kOutlierDeviations * RobustDeviation(keptResiduals), pixelMm);
        size_t uncensored = 0;
        size_t off = 0;
        for (size_t i = 0; i < points.size(); ++i) {
            kept[i] = usable[i] && std::abs(residuals[i]) <= limit;
            if (!points[i].censored) {
                ++uncensored;
                off += std::abs(residuals[i]) > limit ? 1 : 0;
            }
        }
        fitted.offSidesShare =
            uncensored > 0 ? static_cast<double>(off) / static_cast<double>(uncensored) : 0;
    }
    return fitted;
}

}  // namespace visionmod::topface
