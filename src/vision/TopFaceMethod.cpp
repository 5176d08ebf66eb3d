#include "TopFaceMethod.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numeric>
#include <optional>
#include <utility>

#include <opencv2/imgproc.hpp>

#include "FloorGeometry.h"

namespace visionmod {

namespace {

// Pixels at least this high above the floor make up the blobs a box is chosen from: well above
// the floor's noise, well below any box.
constexpr double kBlobHeightMm = 20;
// Blobs are looked for on every fourth pixel of every fourth row; their pixel area is counted
// there too, each sample standing for 16 pixels.
constexpr int kCoarseStep = 4;
// The top's height is taken on every this many pixels of every this many rows.
constexpr int kInteriorStep = 4;
// Holes without depth are filled up to this many samples across (some 50 mm on a box top).
constexpr int kHoleCells = 9;
// Pixels within this many noise deviations of the top's height belong to the top, within bounds.
constexpr double kTopDeviations = 3;
constexpr double kMinTopToleranceMm = 3;
constexpr double kMaxTopToleranceMm = 15;
// The floor's pixels are within this of it, at most: well below the blob height.
constexpr double kMaxFloorToleranceMm = 12;
// The top's height is looked for this far around the blob's most frequent height.
constexpr double kTopWindowMm = 10;
// Each edge is found along short lines of pixels across it, from this many pixels inside the
// first estimate to this many beyond.
constexpr int kScanInside = 8;
constexpr int kScanOutside = 12;
// Near a corner the lines across one edge meet the other; the outer tenth of each edge is left.
constexpr double kCornerShare = 0.1;
// An edge found where the depth ends may be a hole in the top, not the edge: such finds count
// only where an edge has too few others.
constexpr double kMinUncensoredShare = 0.25;
constexpr size_t kMinUncensored = 6;
constexpr int kFitRounds = 3;
// The top's interior, for its height and flatness, leaves out this share of each side.
constexpr double kInteriorMarginShare = 0.05;
constexpr double kUnevenShare = 0.1;
constexpr double kOffSidesShare = 0.2;
// The blob reaches over the region's border when this many samples of its core (those whose four
// neighbours on the coarse grid belong to it too, which leaves out the pixels the camera mixes
// along its edges) stand beyond it by more than the margin.
constexpr double kOutsideMarginMm = 10;
constexpr int kOutsideSamples = 2;

enum class Seen { kTop, kBetween, kFloor, kNone, kAbove };

struct EdgePoint {
    cv::Point2d position;
    int side;
    bool censored;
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

// Robust spread: 1.4826 times the median absolute value.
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

struct FittedSides {
    Sides sides;
    double offSidesShare = 0;
};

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
// at their mean, which is finer than a pixel.
void PlaceSides(const std::vector<EdgePoint>& points, const std::vector<bool>& kept, bool median,
                Sides& sides) {
    std::array<std::vector<double>, 4> along;
    for (size_t i = 0; i < points.size(); ++i) {
        if (kept[i]) {
            along[static_cast<size_t>(points[i].side)].push_back(
                sides.Along(points[i].side, points[i].position));
        }
    }
    for (size_t side = 0; side < 4; ++side) {
        if (along[side].empty()) {
            continue;
        }
        sides.offset[side] = median ? Median(along[side])
                                    : std::accumulate(along[side].begin(), along[side].end(), 0.0) /
                                          static_cast<double>(along[side].size());
    }
}

// The rectangle that fits the edge points best, starting from `initial`: one common axis and four
// offsets, refitted after leaving out the points farther from their side than three robust
// deviations (at least `pixelMm`). A side without points keeps its initial offset.
FittedSides FitRectangle(const std::vector<EdgePoint>& points, Sides sides, double pixelMm) {
    const std::vector<bool> usable = UsablePoints(points);
    std::vector<bool> kept = usable;
    FittedSides fitted{std::move(sides), 0};
    for (int round = 0; round < kFitRounds; ++round) {
        if (const std::optional<cv::Vec2d> axis = FitAxis(points, kept)) {
            AlignAxes(*axis, fitted.sides);
        }
        PlaceSides(points, kept, round == 0, fitted.sides);
        std::vector<double> residuals(points.size());
        std::vector<double> keptResiduals;
        for (size_t i = 0; i < points.size(); ++i) {
            residuals[i] = fitted.sides.Along(points[i].side, points[i].position) -
                           fitted.sides.offset[static_cast<size_t>(points[i].side)];
            if (kept[i]) {
                keptResiduals.push_back(residuals[i]);
            }
        }
        const double limit = std::max(kTopDeviations * RobustDeviation(keptResiduals), pixelMm);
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

// What the top-face method works on in one frame: the depth, the floor, and the top once found.
class TopFace {
  public:
    TopFace(const DepthValues& depth, const FloorFrame& floor) : depth_(depth), floor_(floor) {}

    double Height(int u, int v) const { return floor_.Height(u, v, depth_.Mm(u, v)); }
    cv::Point2d Position(int u, int v) const { return floor_.Position(u, v, depth_.Mm(u, v)); }
    bool Inside(cv::Point pixel) const {
        return pixel.x >= 0 && pixel.y >= 0 && pixel.x < depth_.width && pixel.y < depth_.height;
    }

    // The floor's tolerance follows from the top's: the noise of a stereo camera grows with the
    // square of the depth, and along any ray the floor is offset / (offset - height) times
    // farther than the top.
    void SetTop(double height, double tolerance) {
        top_ = height;
        tolerance_ = tolerance;
        const double farther = floor_.PlaneOffset() / std::max(floor_.PlaneOffset() - height, 1.0);
        floorTolerance_ =
            std::clamp(tolerance * farther * farther, kMinTopToleranceMm, kMaxFloorToleranceMm);
    }

    Seen Classify(cv::Point pixel) const {
        if (depth_.Raw(pixel.x, pixel.y) == 0) {
            return Seen::kNone;
        }
        const double height = Height(pixel.x, pixel.y);
        if (std::abs(height - top_) <= tolerance_) {
            return Seen::kTop;
        }
        if (height > top_) {
            return Seen::kAbove;
        }
        return height <= floorTolerance_ ? Seen::kFloor : Seen::kBetween;
    }

    // The edge of the top crossed by a short line of pixels through `onEdge` (a point of the
    // estimated edge), in the image direction nearest to `outward`.
    //
    // Where the camera looks over the edge (`wallSide` false) the floor lies beyond it, and the
    // edge lies midway between the last pixel of the top and the first that shows the floor (or
    // no depth), both taken where their rays meet the plane of the top: so the half pixel at
    // each edge is accounted for, and the pair of pixels the camera mixes along such an edge
    // falls on either side of it. Where the camera looks at the wall below the edge, the wall's
    // pixels stand under the edge, and the first of them gives it by the floor position of its
    // point; a wall too narrow to show between the top and the floor is taken as above.
    std::optional<EdgePoint> ScanEdge(cv::Point2d onEdge, cv::Vec2d outward, bool wallSide,
                                      int side, double pixelMm) const {
        const cv::Point2d at = floor_.PixelOf(onEdge, top_);
        const cv::Point2d towards =
            floor_.PixelOf(onEdge + cv::Point2d(outward[0], outward[1]) * pixelMm, top_) - at;
        const cv::Point step = std::abs(towards.x) >= std::abs(towards.y)
                                   ? cv::Point(towards.x >= 0 ? 1 : -1, 0)
                                   : cv::Point(0, towards.y >= 0 ? 1 : -1);
        const cv::Point start = cv::Point(cvRound(at.x), cvRound(at.y)) - step * kScanInside;
        constexpr int kLength = kScanInside + kScanOutside + 1;
        std::array<Seen, kLength> seen{};
        int length = 0;
        int lastTop = -1;
        for (; length < kLength; ++length) {
            const cv::Point pixel = start + step * length;
            if (!Inside(pixel)) {
                break;
            }
            seen[static_cast<size_t>(length)] = Classify(pixel);
            if (seen[static_cast<size_t>(length)] == Seen::kTop) {
                lastTop = length;
            }
        }
        if (lastTop < 0) {
            return std::nullopt;
        }
        const cv::Point inner = start + step * lastTop;
        for (int i = lastTop + 1; i < length; ++i) {
            const Seen s = seen[static_cast<size_t>(i)];
            const cv::Point pixel = start + step * i;
            if (s == Seen::kAbove) {
                return std::nullopt;
            }
            if (s == Seen::kBetween) {
                if (wallSide && i == lastTop + 1) {
                    return EdgePoint{Position(pixel.x, pixel.y), side, false};
                }
                continue;
            }
            const cv::Point2d middle =
                (floor_.OnPlane(inner, top_) + floor_.OnPlane(pixel, top_)) / 2;
            return EdgePoint{middle, side, s == Seen::kNone};
        }
        return std::nullopt;
    }

  private:
    const DepthValues& depth_;
    const FloorFrame& floor_;
    double top_ = 0;
    double tolerance_ = 0;
    double floorTolerance_ = 0;
};

// Every `step`-th pixel of every `step`-th row: what stands above the floor is found on these
// first, so that only the box's surroundings are looked at pixel by pixel.
struct CoarseGrid {
    int step = 0;
    cv::Mat heights;   // CV_32F, mm above the floor; NaN where there is no depth
    cv::Mat elevated;  // CV_8U, 255 where higher than the blob height
    cv::Mat inRegion;  // CV_8U, 255 where elevated and the footprint lies in the region
    cv::Mat noDepth;   // CV_8U, 255 where there is no depth

    cv::Point Pixel(int column, int row) const {
        return cv::Point(column * step + step / 2, row * step + step / 2);
    }
};

CoarseGrid SampleCoarse(const DepthValues& depth, const FloorFrame& floor,
                        const FloorRegion& region) {
    CoarseGrid grid;
    grid.step = kCoarseStep;
    const int columns = (depth.width - kCoarseStep / 2 + kCoarseStep - 1) / kCoarseStep;
    const int rows = (depth.height - kCoarseStep / 2 + kCoarseStep - 1) / kCoarseStep;
    grid.heights.create(rows, columns, CV_32F);
    grid.elevated = cv::Mat::zeros(rows, columns, CV_8U);
    grid.inRegion = cv::Mat::zeros(rows, columns, CV_8U);
    grid.noDepth.create(rows, columns, CV_8U);
    const auto scale = static_cast<float>(depth.mmPerUnit);
    const auto offset = static_cast<float>(floor.PlaneOffset());
    const auto blobHeight = static_cast<float>(kBlobHeightMm);
    const float* normalColumns = floor.NormalColumns().data();
    for (int row = 0; row < rows; ++row) {
        const cv::Point first = grid.Pixel(0, row);
        const float normalRow = floor.NormalRows()[static_cast<size_t>(first.y)];
        const std::uint16_t* values = depth.values + static_cast<size_t>(first.y) * depth.width;
        auto* heights = grid.heights.ptr<float>(row);
        auto* elevated = grid.elevated.ptr<uchar>(row);
        for (int column = 0, u = first.x; column < columns; ++column, u += kCoarseStep) {
            const float mm = static_cast<float>(values[u]) * scale;
            const float height = offset - mm * (normalColumns[u] + normalRow);
            heights[column] = values[u] != 0 ? height : std::numeric_limits<float>::quiet_NaN();
            elevated[column] = values[u] != 0 && height > blobHeight ? 255 : 0;
        }
        auto* noDepth = grid.noDepth.ptr<uchar>(row);
        for (int column = 0, u = first.x; column < columns; ++column, u += kCoarseStep) {
            noDepth[column] = values[u] == 0 ? 255 : 0;
        }
        auto* inRegion = grid.inRegion.ptr<uchar>(row);
        for (int column = 0; column < columns; ++column) {
            if (elevated[column] != 0) {
                const cv::Point pixel = grid.Pixel(column, row);
                inRegion[column] =
                    region.Holds(floor.Position(pixel.x, pixel.y, depth.Mm(pixel.x, pixel.y))) ? 255
                                                                                               : 0;
            }
        }
    }
    return grid;
}

// `mask` with the holes and bays in it where there is no depth filled, up to the size of a dark or
// shiny top's blotches: they would otherwise split a top or bite into its outline. Filling only
// what has no depth never joins the floor to a box, and a straight edge stays where it is.
cv::Mat FillHoles(const cv::Mat& mask, const cv::Mat& noDepth) {
    cv::Mat closed;
    cv::morphologyEx(mask, closed, cv::MORPH_CLOSE,
                     cv::getStructuringElement(cv::MORPH_RECT, cv::Size(kHoleCells, kHoleCells)));
    return mask | (closed & noDepth);
}

// The top's height: the blob's most frequent height (1 mm bins, smoothed over 5), then the median
// of the heights near it; and the tolerance that takes in the top's noise.
std::pair<double, double> TopHeight(const std::vector<float>& heights) {
    const float highest = *std::max_element(heights.begin(), heights.end());
    std::vector<int> bins(static_cast<size_t>(highest) + 1, 0);
    for (const float h : heights) {
        ++bins[static_cast<size_t>(h)];
    }
    size_t peak = 0;
    int peakCount = -1;
    for (size_t i = 0; i < bins.size(); ++i) {
        int around = 0;
        for (size_t j = i >= 2 ? i - 2 : 0; j <= std::min(i + 2, bins.size() - 1); ++j) {
            around += bins[j];
        }
        if (around > peakCount) {
            peakCount = around;
            peak = i;
        }
    }
    const double mode = static_cast<double>(peak) + 0.5;
    std::vector<double> near;
    for (const float h : heights) {
        if (std::abs(h - mode) <= kTopWindowMm) {
            near.push_back(h);
        }
    }
    const double top = Median(near);
    for (double& h : near) {
        h -= top;
    }
    const double tolerance = std::clamp(kTopDeviations * RobustDeviation(near) + 1,
                                        kMinTopToleranceMm, kMaxTopToleranceMm);
    return {top, tolerance};
}

std::string Percent(double share) {
    char text[16];
    std::snprintf(text, sizeof text, "%.0f", share * 100);
    return text;
}

std::string Millimetres(double mm) {
    char text[16];
    std::snprintf(text, sizeof text, "%.1f", mm);
    return text;
}

// The blob taken for the box, in the coarse grid's cells.
struct Blob {
    cv::Mat labels;  // CV_32S, the connected blobs above the floor
    int label = -1;
    cv::Rect cells;  // its bounding box
    cv::Mat mask;    // CV_8U over `cells`, 255 in the blob

    bool Holds(int column, int row) const {
        return column >= 0 && row >= 0 && column < labels.cols && row < labels.rows &&
               labels.at<int>(row, column) == label;
    }
};

// The largest of the blobs with a footprint in the region whose pixel area lies between
// MIN_AREA and MAX_AREA; nothing when there is none.
std::optional<Blob> ChooseBlob(const CoarseGrid& grid, const ConfigurationStruct& parameters) {
    Blob blob;
    cv::Mat stats;
    cv::Mat centroids;
    const int count = cv::connectedComponentsWithStats(FillHoles(grid.elevated, grid.noDepth),
                                                       blob.labels, stats, centroids, 8, CV_32S);
    std::vector<bool> touchesRegion(static_cast<size_t>(count), false);
    for (int row = 0; row < blob.labels.rows; ++row) {
        const int* label = blob.labels.ptr<int>(row);
        const auto* inRegion = grid.inRegion.ptr<uchar>(row);
        for (int column = 0; column < blob.labels.cols; ++column) {
            if (inRegion[column] != 0) {
                touchesRegion[static_cast<size_t>(label[column])] = true;
            }
        }
    }
    const auto areaOf = [&](int label) {
        return static_cast<double>(stats.at<int>(label, cv::CC_STAT_AREA)) * grid.step * grid.step;
    };
    for (int label = 1; label < count; ++label) {
        const double area = areaOf(label);
        if (touchesRegion[static_cast<size_t>(label)] && area > parameters.MIN_AREA &&
            area < parameters.MAX_AREA && (blob.label < 0 || area > areaOf(blob.label))) {
            blob.label = label;
        }
    }
    if (blob.label < 0) {
        return std::nullopt;
    }
    blob.cells = cv::Rect(stats.at<int>(blob.label, cv::CC_STAT_LEFT),
                          stats.at<int>(blob.label, cv::CC_STAT_TOP),
                          stats.at<int>(blob.label, cv::CC_STAT_WIDTH),
                          stats.at<int>(blob.label, cv::CC_STAT_HEIGHT));
    blob.mask = blob.labels(blob.cells) == blob.label;
    return blob;
}

// The heights of the blob's samples that have depth.
std::vector<float> BlobHeights(const Blob& blob, const CoarseGrid& grid) {
    std::vector<float> heights;
    for (int row = 0; row < blob.mask.rows; ++row) {
        const auto* in = blob.mask.ptr<uchar>(row);
        const auto* height = grid.heights.ptr<float>(blob.cells.y + row) + blob.cells.x;
        for (int column = 0; column < blob.mask.cols; ++column) {
            if (in[column] != 0 && !std::isnan(height[column])) {
                heights.push_back(height[column]);
            }
        }
    }
    return heights;
}

// The blob's samples within `tolerance` of the top's height, over the blob's cells.
cv::Mat NearTop(const Blob& blob, const CoarseGrid& grid, double top, double tolerance) {
    cv::Mat nearTop = cv::Mat::zeros(blob.mask.size(), CV_8UC1);
    for (int row = 0; row < blob.mask.rows; ++row) {
        const auto* in = blob.mask.ptr<uchar>(row);
        const auto* height = grid.heights.ptr<float>(blob.cells.y + row) + blob.cells.x;
        auto* out = nearTop.ptr<uchar>(row);
        for (int column = 0; column < blob.mask.cols; ++column) {
            out[column] = in[column] != 0 && std::abs(height[column] - top) <= tolerance ? 255 : 0;
        }
    }
    return nearTop;
}

// The points of the top's edges, each side scanned across many short lines of pixels.
std::vector<EdgePoint> ScanEdges(const TopFace& face, const Sides& initial,
                                 const cv::Point2d& cameraFoot, double pixelMm) {
    std::vector<EdgePoint> edgePoints;
    for (int side = 0; side < 4; ++side) {
        const auto [from, to] = initial.Ends(side);
        // The camera sees the wall below a side when it stands beyond the side's line.
        const cv::Point2d sideToCamera = cameraFoot - (from + to) / 2;
        const bool wallSide =
            initial.Outward(side).dot(cv::Vec2d(sideToCamera.x, sideToCamera.y)) > 0;
        const double length = cv::norm(to - from);
        const int samples = static_cast<int>(length * (1 - 2 * kCornerShare) / pixelMm);
        for (int i = 0; i <= samples; ++i) {
            const double t = kCornerShare + (1 - 2 * kCornerShare) * i / std::max(samples, 1);
            if (const auto point = face.ScanEdge(from + (to - from) * t, initial.Outward(side),
                                                 wallSide, side, pixelMm)) {
                edgePoints.push_back(*point);
            }
        }
    }
    return edgePoints;
}

// The top's height over its interior, and how much of the interior lies off it.
struct TopLevel {
    double height;
    size_t level;   // samples within the tolerance of the first estimate
    size_t uneven;  // samples off it
};

// From every fourth pixel of every fourth row of the top's interior (still hundreds of samples on
// the smallest box, and the camera's noise is correlated over about that many pixels); walls
// and edges are left out.
TopLevel InteriorHeight(const DepthValues& depth, const FloorFrame& floorFrame, const Sides& sides,
                        double firstTop, double tolerance, double pixelMm) {
    const double margin =
        std::max(3 * pixelMm, kInteriorMarginShare * std::min(sides.Length(0), sides.Length(1)));
    const std::array<cv::Point2d, 4> corners = sides.Corners();
    std::vector<cv::Point2f> pixels;
    pixels.reserve(corners.size());
    for (const cv::Point2d& corner : corners) {
        pixels.push_back(floorFrame.PixelOf(corner, firstTop));
    }
    const cv::Rect interior = cv::boundingRect(pixels) & cv::Rect(0, 0, depth.width, depth.height);
    double sum = 0;
    TopLevel top{firstTop, 0, 0};
    for (int v = interior.y; v < interior.br().y; v += kInteriorStep) {
        for (int u = interior.x; u < interior.br().x; u += kInteriorStep) {
            const double mm = depth.Mm(u, v);
            if (mm <= 0 || !sides.Holds(floorFrame.Position(u, v, mm), margin)) {
                continue;
            }
            const double height = floorFrame.Height(u, v, mm);
            if (std::abs(height - firstTop) <= tolerance) {
                sum += height;
                ++top.level;
            } else {
                ++top.uneven;
            }
        }
    }
    if (top.level > 0) {
        top.height = sum / static_cast<double>(top.level);
    }
    return top;
}

// Not wholly inside: a corner of the footprint beyond the border, the blob cut by the view's
// edge, or the blob's core beyond the border (an arm reaching in).
bool OverBorder(const std::array<cv::Point2d, 4>& corners, const Blob& blob, const CoarseGrid& grid,
                const DepthValues& depth, const FloorFrame& floorFrame, const FloorRegion& region) {
    if (std::any_of(corners.begin(), corners.end(),
                    [&](const cv::Point2d& corner) { return !region.Holds(corner); })) {
        return true;
    }
    int beyond = 0;
    for (int row = blob.cells.y; row < blob.cells.br().y; ++row) {
        for (int column = blob.cells.x; column < blob.cells.br().x; ++column) {
            if (!blob.Holds(column, row)) {
                continue;
            }
            if (column == 0 || row == 0 || column == blob.labels.cols - 1 ||
                row == blob.labels.rows - 1) {
                return true;
            }
            const bool core = blob.Holds(column - 1, row) && blob.Holds(column + 1, row) &&
                              blob.Holds(column, row - 1) && blob.Holds(column, row + 1);
            if (core) {
                const cv::Point pixel = grid.Pixel(column, row);
                const cv::Point2d position =
                    floorFrame.Position(pixel.x, pixel.y, depth.Mm(pixel.x, pixel.y));
                beyond += region.Holds(position, kOutsideMarginMm) ? 0 : 1;
                if (beyond >= kOutsideSamples) {
                    return true;
                }
            }
        }
    }
    return false;
}

// The console lines of a top that is not flat and of an outline that is not a rectangle.
void NoteShape(const TopLevel& top, double tolerance, double offSidesShare,
               std::vector<std::string>& console) {
    const size_t sampled = top.level + top.uneven;
    const double unevenShare =
        sampled > 0 ? static_cast<double>(top.uneven) / static_cast<double>(sampled) : 0;
    if (unevenShare > kUnevenShare) {
        console.push_back(kVisionTag + "The box's top is not flat: " + Percent(unevenShare) +
                          " % of it lies more than " + Millimetres(tolerance) +
                          " mm off its height. Measured all the same.\n");
    }
    if (offSidesShare > kOffSidesShare) {
        console.push_back(kVisionTag +
                          "The box's outline is not a rectangle: " + Percent(offSidesShare) +
                          " % of its edge lies off the fitted sides. Measured all the same.\n");
    }
}

}  // namespace

MeasureResult MeasureByTopFace(const MeasuringFrames& frames, const ConfigurationStruct& parameters,
                               const FloorModel& floor, const MethodSwitches& switches) {
    MeasureResult result;
    const std::optional<DepthValues> depth = ReadDepth(frames.depth);
    if (!depth) {
        result.outcome = MeasureOutcome::kNoPicture;
        result.reason = "the depth frame has no pixels with depth";
        result.console.push_back(kVisionTag + "Image file not found\n");
        return result;
    }
    const rs2_intrinsics intrinsics =
        frames.depth.get_profile().as<rs2::video_stream_profile>().get_intrinsics();
    const FloorFrame floorFrame(intrinsics, floor,
                                {parameters.REGION_OFFSET_X, parameters.REGION_OFFSET_Y});
    const FloorRegion region = RegionOnFloor(parameters);
    for (const cv::Point2d corner : {cv::Point2d(-region.halfWidth, -region.halfHeight),
                                     cv::Point2d(region.halfWidth, -region.halfHeight),
                                     cv::Point2d(region.halfWidth, region.halfHeight),
                                     cv::Point2d(-region.halfWidth, region.halfHeight)}) {
        result.regionOutline.push_back(floorFrame.PixelOf(corner, 0));
    }

    // The blobs standing above the floor, and the one taken for the box.
    const CoarseGrid grid = SampleCoarse(*depth, floorFrame, region);
    if (switches.debugViews) {
        result.debugViews.emplace_back("Above the floor", grid.elevated);
    }
    const std::optional<Blob> blob = ChooseBlob(grid, parameters);
    if (!blob) {
        result.reason = "no blob in the region with an area between MIN_AREA and MAX_AREA";
        return result;
    }

    // The top: the blob's most frequent height, and its samples near that height.
    const auto [firstTop, tolerance] = TopHeight(BlobHeights(*blob, grid));
    TopFace face(*depth, floorFrame);
    face.SetTop(firstTop, tolerance);
    const cv::Mat top =
        FillHoles(NearTop(*blob, grid, firstTop, tolerance), grid.noDepth(blob->cells)) &
        blob->mask;
    if (switches.debugViews) {
        result.debugViews.emplace_back("Top face", top);
    }
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(top, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE, blob->cells.tl());
    const auto largest = std::max_element(
        contours.begin(), contours.end(),
        [](const auto& a, const auto& b) { return cv::contourArea(a) < cv::contourArea(b); });
    if (largest == contours.end()) {
        result.reason = "the blob has no top";
        return result;
    }
    // A first rectangle, to a sample or so: the smallest around the top's outline.
    std::vector<cv::Point2f> onTop;
    onTop.reserve(largest->size());
    for (const cv::Point& cell : *largest) {
        onTop.push_back(floorFrame.OnPlane(grid.Pixel(cell.x, cell.y), firstTop));
    }
    const Sides initial = FromRotatedRect(cv::minAreaRect(onTop));

    // The edges, and the rectangle fitted to them.
    const cv::Point2d middle((initial.Corner(0, 1) + initial.Corner(2, 3)) / 2);
    const double pixelMm = std::max(floorFrame.DepthOf(middle, firstTop), 1.0) /
                           std::min(intrinsics.fx, intrinsics.fy);
    const FittedSides fitted =
        FitRectangle(ScanEdges(face, initial, floorFrame.CameraFoot(), pixelMm), initial, pixelMm);
    const Sides& sides = fitted.sides;
    const std::array<cv::Point2d, 4> corners = sides.Corners();
    const TopLevel level = InteriorHeight(*depth, floorFrame, sides, firstTop, tolerance, pixelMm);

    result.outcome = MeasureOutcome::kMeasured;
    result.x = static_cast<float>(sides.Length(0));
    result.y = static_cast<float>(sides.Length(1));
    result.z = static_cast<float>(level.height);
    for (const cv::Point2d& corner : corners) {
        result.outline.push_back(floorFrame.PixelOf(corner, level.height));
    }
    result.labelCentre = floorFrame.PixelOf((corners[0] + corners[2]) / 2, level.height);

    if (switches.handsChecking && OverBorder(corners, *blob, grid, *depth, floorFrame, region)) {
        result.handsDetected = true;
        result.console.push_back(kVisionTag +
                                 "The box is not wholly inside the measuring region. Try to "
                                 "measure again.\n");
        result.console.push_back(kVisionTag + "HANDS DETECTED\n");
    }
    NoteShape(level, tolerance, fitted.offSidesShare, result.console);
    return result;
}

}  // namespace visionmod
