#include "TopFaceEdges.h"

#include <algorithm>
#include <cmath>

namespace visionmod::topface {

namespace {

constexpr double kMinFloorToleranceMm = 3;
// The floor's pixels are within this of it, at most: well below the blob height.
constexpr double kMaxFloorToleranceMm = 12;
// Near a corner the lines across one edge meet the other; the outer tenth of each edge is left.
constexpr double kCornerShare = 0.1;
// A side counts as seen when its points cover at least this share of the lines across it.
constexpr double kMinSeenShare = 0.5;
// A side found only where the depth ended is held in when this share of its points, and at least
// so many, lie beyond it.
constexpr double kHeldInShare = 0.1;
constexpr size_t kMinHeldInPoints = 10;
// A side is hidden when fewer than this share of the lines across it are not.
constexpr double kMinOpenShare = 0.5;

// The widest stereo baseline of the cameras the station takes (55 mm on a D415, 50 mm on a
// D435), with a margin: the shadow a top can leave is at most this wide in disparity.
constexpr double kWidestBaselineMm = 60;

}  // namespace

double ShadowPixels(double fx, double nearMm, double farMm) {
    return fx * kWidestBaselineMm * (1 / nearMm - 1 / farMm);
}

void EdgeScanner::SetTop(double height, double tolerance) {
    top_ = height;
    tolerance_ = tolerance;
    const double farther = floor_.PlaneOffset() / std::max(floor_.PlaneOffset() - height, 1.0);
    floorTolerance_ =
        std::clamp(tolerance * farther * farther, kMinFloorToleranceMm, kMaxFloorToleranceMm);
    thinSplit_ = height - tolerance <= floorTolerance_ ? height / 2 : 0;
}

Seen EdgeScanner::Classify(cv::Point pixel) const {
    if (depth_.Raw(pixel.x, pixel.y) == 0) {
        return Seen::kNone;
    }
    const double height = Height(pixel.x, pixel.y);
    if (thinSplit_ > 0) {
        if (height > top_ + tolerance_) {
            return Seen::kAbove;
        }
        return height > thinSplit_ ? Seen::kTop : Seen::kFloor;
    }
    if (std::abs(height - top_) <= tolerance_) {
        return Seen::kTop;
    }
    if (height > top_) {
        return Seen::kAbove;
    }
    return height <= floorTolerance_ ? Seen::kFloor : Seen::kBetween;
}

EdgeScanner::Window EdgeScanner::ScanWindow(cv::Point start, cv::Point step) const {
    Window window;
    for (; window.length < kWindow; ++window.length) {
        const cv::Point pixel = start + step * window.length;
        if (!Inside(pixel)) {
            break;
        }
        const Seen seen = Classify(pixel);
        window.seen[static_cast<size_t>(window.length)] = seen;
        window.lastTop = seen == Seen::kTop ? window.length : window.lastTop;
        window.above = window.above || seen == Seen::kAbove;
    }
    return window;
}

EdgeScanner::Gap EdgeScanner::FollowGap(cv::Point first, cv::Point step, bool wallSide) const {
    Gap gap;
    for (; gap.run <= kNoDepthReach; ++gap.run) {
        const cv::Point next = first + step * gap.run;
        if (!Inside(next)) {
            return gap;
        }
        gap.after = Classify(next);
        // Flying pixels between the top and the floor are looked past, but not a wall.
        if (gap.after != Seen::kNone && !(gap.after == Seen::kBetween && !wallSide)) {
            gap.shows = gap.after == Seen::kFloor || gap.after == Seen::kBetween;
            return gap;
        }
    }
    return gap;
}

EdgeScanner::Line EdgeScanner::LineAcross(cv::Point2d onEdge, const cv::Vec2d& outward,
                                          bool wallSide, int side, double pixelMm) const {
    const cv::Point2d at = floor_.PixelOf(onEdge, top_);
    const cv::Point2d towards =
        floor_.PixelOf(onEdge + cv::Point2d(outward[0], outward[1]) * pixelMm, top_) - at;
    const cv::Point step = std::abs(towards.x) >= std::abs(towards.y)
                               ? cv::Point(towards.x >= 0 ? 1 : -1, 0)
                               : cv::Point(0, towards.y >= 0 ? 1 : -1);
    const cv::Point start = cv::Point(cvRound(at.x), cvRound(at.y)) - step * kScanInside;
    return {onEdge, towards, step, start, wallSide, side};
}

EdgeScanner::Scanned EdgeScanner::ScanEdge(cv::Point2d onEdge, const cv::Vec2d& outward,
                                           bool wallSide, int side, double pixelMm) const {
    const Line line = LineAcross(onEdge, outward, wallSide, side, pixelMm);
    const Window window = ScanWindow(line.start, line.step);
    if (window.lastTop < 0) {
        // Without the top, a line that meets something higher is hidden by it.
        return {std::nullopt, window.above};
    }
    return PastTop(line, window);
}

EdgeScanner::Scanned EdgeScanner::PastTop(const Line& line, const Window& window) const {
    // Past the window only after a hole in the top.
    int lastTop = window.lastTop;
    int end = window.length;
    const auto topAt = [&](int index) {
        lastTop = index;
        end = std::max(end, std::min(lastTop + 1 + kScanOutside, kWindow + kNoDepthReach));
    };
    for (int i = lastTop + 1; i < end; ++i) {
        const cv::Point pixel = line.At(i);
        if (!Inside(pixel)) {
            return {};
        }
        const Seen s = i < window.length ? window.seen[static_cast<size_t>(i)] : Classify(pixel);
        if (s == Seen::kTop) {
            topAt(i);
            continue;
        }
        if (s == Seen::kAbove) {
            return {std::nullopt, true};
        }
        if (s == Seen::kBetween) {
            if (line.wallSide && i == lastTop + 1) {
                return {EdgePoint{Position(pixel.x, pixel.y), line.side, false}};
            }
            continue;
        }
        const cv::Point inner = line.At(lastTop);
        if (s == Seen::kFloor) {
            return {EdgePoint{Midway(inner, pixel), line.side, false}};
        }
        // No depth: follow the run to what shows after it.
        const Gap gap = FollowGap(pixel, line.step, line.wallSide);
        if (gap.after == Seen::kTop) {
            topAt(i + gap.run);
            i = lastTop;
            continue;
        }
        return AfterGap(line, gap, inner, pixel);
    }
    return {};
}

EdgeScanner::Scanned EdgeScanner::AfterGap(const Line& line, const Gap& gap, cv::Point inner,
                                           cv::Point first) const {
    if (gap.after == Seen::kAbove) {
        return {std::nullopt, true};
    }
    const cv::Point2d censored = Midway(inner, first);
    if (!gap.shows) {
        return {EdgePoint{censored, line.side, true, true}};
    }
    return {PastNoDepth(line, inner, first, gap.run)
                .value_or(EdgePoint{censored, line.side, true, false})};
}

std::optional<EdgePoint> EdgeScanner::PastNoDepth(const Line& line, cv::Point inner,
                                                  cv::Point first, int run) const {
    const cv::Point after = first + line.step * run;
    // The second imager cannot see a strip left of whatever stands in front: in disparity, the
    // difference of the two depths times the baseline.
    const bool shadowSide = line.towards.x < 0;
    const double nearMm = std::max(floor_.DepthOf(line.onEdge, top_), 1.0);
    const double farMm = std::max(depth_.Mm(after.x, after.y), nearMm);
    const double shadow = shadowSide ? ShadowPixels(fx_, nearMm, farMm) : 0;
    if (run <= static_cast<int>(std::ceil(shadow)) + 1) {
        return std::nullopt;
    }
    if (shadowSide) {
        return EdgePoint{Midway(inner, first), line.side, true, true};
    }
    if (Classify(after) == Seen::kBetween) {
        return EdgePoint{Position(after.x, after.y), line.side, false, false, true};
    }
    // The floor shows again: on the far side its first pixel's ray passes just over the edge; on
    // the wall's side the edge stands on the floor between that pixel and the one before.
    const double height = line.wallSide ? 0 : top_;
    return EdgePoint{
        (floor_.OnPlane(after - line.step, height) + floor_.OnPlane(after, height)) / 2, line.side,
        false, false, true};
}

EdgeScan ScanEdges(const EdgeScanner& scanner, const Sides& initial, const cv::Point2d& cameraFoot,
                   double pixelMm) {
    EdgeScan scan;
    for (int side = 0; side < 4; ++side) {
        const auto [from, to] = initial.Ends(side);
        // The camera sees the wall below a side when it stands beyond the side's line.
        const cv::Point2d sideToCamera = cameraFoot - (from + to) / 2;
        const bool wallSide =
            initial.Outward(side).dot(cv::Vec2d(sideToCamera.x, sideToCamera.y)) > 0;
        const double length = cv::norm(to - from);
        const int samples = static_cast<int>(length * (1 - 2 * kCornerShare) / pixelMm);
        std::vector<EdgePoint> points;
        int open = 0;
        for (int i = 0; i <= samples; ++i) {
            const double t = kCornerShare + (1 - 2 * kCornerShare) * i / std::max(samples, 1);
            const EdgeScanner::Scanned line = scanner.ScanEdge(
                from + (to - from) * t, initial.Outward(side), wallSide, side, pixelMm);
            if (line.point) {
                points.push_back(*line.point);
            }
            open += line.hidden ? 0 : 1;
        }
        // Along a side mostly hidden by something standing on it (a lid's flap a few millimetres
        // thick), the lines between its hidden ones cross the thing's own mixed pixels, which
        // pass for the top and the floor in turn and put the edge where the thing's rim falls on
        // the top's plane: beyond the box by the parallax of its height. Such a side keeps its
        // first estimate, and the parts standing on it enclose the rest.
        if (open < kMinOpenShare * (samples + 1)) {
            continue;
        }
        scan.points.insert(scan.points.end(), points.begin(), points.end());
        scan.lines[static_cast<size_t>(side)] = open;
    }
    return scan;
}

bool EdgesTooLittleSeen(const EdgeScan& scan) {
    std::array<int, 4> seen{};
    for (const EdgePoint& point : scan.points) {
        seen[static_cast<size_t>(point.side)] += point.doubtful || point.pastGap ? 0 : 1;
    }
    for (size_t side = 0; side < 4; ++side) {
        if (seen[side] < kMinSeenShare * scan.lines[side]) {
            return true;
        }
    }
    return false;
}

bool CensoredSideHeldIn(const EdgeScan& scan, const Sides& fitted, double limitMm) {
    for (int side = 0; side < 4; ++side) {
        std::vector<double> outward;
        bool seen = false;
        for (const EdgePoint& point : scan.points) {
            if (point.side == side) {
                seen = seen || !point.censored;
                const double along =
                    fitted.Along(side, point.position) - fitted.offset[static_cast<size_t>(side)];
                outward.push_back(side < 2 ? along : -along);
            }
        }
        if (seen || outward.size() < kMinHeldInPoints) {
            continue;
        }
        const auto outer =
            outward.end() -
            static_cast<std::ptrdiff_t>(kHeldInShare * static_cast<double>(outward.size())) - 1;
        std::nth_element(outward.begin(), outer, outward.end());
        if (*outer > limitMm) {
            return true;
        }
    }
    return false;
}

}  // namespace visionmod::topface
