#include "TopFaceMethod.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <utility>

#include <opencv2/imgproc.hpp>

#include "FloorGeometry.h"
#include "TopFaceBlobs.h"
#include "TopFaceBlotches.h"
#include "TopFaceEdges.h"
#include "TopFaceNotes.h"
#include "TopFaceParts.h"
#include "TopFaceReach.h"
#include "TopFaceRectangle.h"

namespace visionmod {

namespace {

using topface::Blob;
using topface::BlobHeights;
using topface::CoarseGrid;
using topface::EdgeScanner;
using topface::FillHoles;
using topface::FindParts;
using topface::FitRectangle;
using topface::FittedSides;
using topface::Flag;
using topface::FromRotatedRect;
using topface::NearTop;
using topface::NoteShape;
using topface::ScanEdges;
using topface::Shape;
using topface::Sides;

// Pixels at least this high above the floor make up the blobs a box is chosen from: well above
// the floor's noise, well below any box.
constexpr double kBlobHeightMm = 20;
// The top's height is taken on every this many pixels of every this many rows.
constexpr int kInteriorStep = 4;
// The top's height is looked for this far around the blob's most frequent height.
constexpr double kTopWindowMm = 10;
// The top's interior, for its height and flatness, leaves out this share of each side.
constexpr double kInteriorMarginShare = 0.05;
// The blob reaches over the region's border when this many samples of its core (those whose four
// neighbours on the coarse grid belong to it too, which leaves out the pixels the camera mixes
// along its edges) stand beyond it by more than the margin.
constexpr double kOutsideMarginMm = 10;
constexpr int kOutsideSamples = 2;
// Another blob in the region counts as another object when it covers this much of the floor
// (some 45 x 45 mm).
constexpr double kOtherObjectMm2 = 2000;
// A smaller blob over the region's border is a thing outside reaching in when it covers this much
// of the floor (some 22 x 22 mm): more than any speck of noise or flying pixels.
constexpr double kReachingInMm2 = 500;
// Over this many frames every pixel's height is their mean, and the blob height follows the
// floor's noise: this many of its deviations, between the bounds.
constexpr size_t kAveragedFrames = 3;
constexpr double kFloorNoiseDeviations = 4;
constexpr double kThinBlobHeightMm = 6;
// Fewer samples than this on the top's interior: too little depth to trust its height.
constexpr size_t kMinLevelSamples = 10;
// A side may lie farther out than this, for all the depth shows: too little depth to trust it.
constexpr double kMaxHiddenReachMm = 3;
// A blotch without depth may reach this far out of the enclosing box's picture: a dark part's far
// end, cut short by the rest of a blotch, is then already off by as much as the edge fit may add
// to it.
constexpr double kMaxBlotchReachMm = 2;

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

// A blob cut by the view's edge, or its core beyond the region's border (an arm reaching in).
bool BlobOverBorder(const Blob& blob, const CoarseGrid& grid, const DepthValues& depth,
                    const FloorFrame& floorFrame, const FloorRegion& region) {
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

// Not wholly inside: a corner of the enclosing box's footprint beyond the border, or any of the
// objects' blobs over it.
bool OverBorder(const std::array<cv::Point2d, 4>& corners, const std::vector<const Blob*>& blobs,
                const CoarseGrid& grid, const DepthValues& depth, const FloorFrame& floorFrame,
                const FloorRegion& region) {
    return std::any_of(corners.begin(), corners.end(),
                       [&](const cv::Point2d& corner) { return !region.Holds(corner); }) ||
           std::any_of(blobs.begin(), blobs.end(), [&](const Blob* blob) {
               return BlobOverBorder(*blob, grid, depth, floorFrame, region);
           });
}

// The depth to measure on: one frame's, or every pixel's mean over the frames of a measurement.
std::optional<DepthValues> DepthOf(const MeasuringFrames& frames,
                                   std::vector<std::uint16_t>& storage) {
    if (frames.earlierDepth.size() + 1 >= kAveragedFrames) {
        return AverageDepth(frames.depth, frames.earlierDepth, storage);
    }
    return ReadDepth(frames.depth);
}

// The blob height: above the floor's noise, which over several frames may let thin items through.
double BlobHeight(CoarseGrid& grid, const DepthValues& depth, const FloorFrame& floorFrame,
                  const FloorRegion& region, bool averaged) {
    if (!averaged) {
        return kBlobHeightMm;
    }
    const double height =
        std::clamp(kFloorNoiseDeviations * topface::FloorNoise(grid, kBlobHeightMm),
                   kThinBlobHeightMm, kBlobHeightMm);
    if (height < kBlobHeightMm) {
        topface::MarkElevated(grid, depth, floorFrame, region, height);
    }
    return height;
}

// A side that something higher hides keeps its first estimate, which is only as fine as the
// coarse grid and may take in the hiding thing's lower pixels: it is drawn in by a sample, and
// what stands beyond it (the thing itself, the top's own pixels) places the enclosing box's side
// to the pixel.
Sides DrawInHidden(Sides sides, const topface::EdgeScan& edges, double sampleMm) {
    for (size_t side = 0; side < 4; ++side) {
        if (edges.lines[side] == 0) {
            sides.offset[side] -= (side < 2 ? 1 : -1) * sampleMm;
        }
    }
    return sides;
}

}  // namespace

MeasureResult MeasureByTopFace(const MeasuringFrames& frames, const ConfigurationStruct& parameters,
                               const FloorModel& floor, const MethodSwitches& switches) {
    MeasureResult result;
    std::vector<std::uint16_t> averaged;
    const std::optional<DepthValues> depth = DepthOf(frames, averaged);
    if (!depth) {
        result.outcome = MeasureOutcome::kNoPicture;
        result.reason = Reason::kTooLittleDepth;
        result.detail = "the depth frame has no pixels with depth";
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

    // The blobs standing above the floor: the one taken for the box, and the other objects.
    CoarseGrid grid = topface::SampleCoarse(*depth, floorFrame, region, kBlobHeightMm);
    const double blobHeight =
        BlobHeight(grid, *depth, floorFrame, region, depth->values == averaged.data());
    if (switches.debugViews) {
        result.debugViews.emplace_back("Above the floor", grid.elevated);
    }
    const topface::Objects objects = topface::FindObjects(grid, *depth, intrinsics, parameters,
                                                          {kOtherObjectMm2, kReachingInMm2});
    if (!objects.box) {
        result.reason = objects.aboveLargest ? Reason::kAboveLargestSize : Reason::kNothingInRegion;
        result.detail = "no blob in the region with an area between MIN_AREA and MAX_AREA";
        return result;
    }
    const Blob& blob = *objects.box;

    // The top: the blob's most frequent height, and its samples near that height.
    const auto [firstTop, tolerance] = topface::TopHeight(BlobHeights(blob, grid), kTopWindowMm);
    EdgeScanner scanner(*depth, floorFrame, intrinsics.fx);
    scanner.SetTop(firstTop, tolerance);
    const cv::Mat top =
        FillHoles(NearTop(blob, grid, firstTop, tolerance), grid.noDepth(blob.cells)) & blob.mask;
    if (switches.debugViews) {
        result.debugViews.emplace_back("Top face", top);
    }
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(top, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE, blob.cells.tl());
    const auto largest = std::max_element(
        contours.begin(), contours.end(),
        [](const auto& a, const auto& b) { return cv::contourArea(a) < cv::contourArea(b); });
    if (largest == contours.end()) {
        result.reason = Reason::kTooLittleDepth;
        result.detail = "the blob has no top";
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
    const topface::EdgeScan edges = ScanEdges(scanner, initial, floorFrame.CameraFoot(), pixelMm);
    const FittedSides fitted = FitRectangle(edges.points, initial, pixelMm);
    const TopLevel level =
        InteriorHeight(*depth, floorFrame, fitted.sides, firstTop, tolerance, pixelMm);

    // The box that encloses the top and whatever it does not account for.
    std::vector<const Blob*> blobs{&blob};
    for (const Blob& other : objects.others) {
        blobs.push_back(&other);
    }
    const Sides searched = DrawInHidden(fitted.sides, edges, grid.step * pixelMm);
    const topface::Parts parts =
        FindParts(*depth, floorFrame, intrinsics, grid, blobs, {searched, level.height, tolerance},
                  blobHeight, pixelMm);
    Shape shape{0, tolerance, fitted.offSidesShare, 0, 0};
    const size_t sampled = level.level + level.uneven;
    shape.unevenShare =
        sampled > 0 ? static_cast<double>(level.uneven) / static_cast<double>(sampled) : 0;
    Sides enclosing = searched;
    if (!parts.beyond.empty()) {
        std::vector<cv::Point2f> all(parts.beyond);
        for (const cv::Point2d& corner : searched.Corners()) {
            all.emplace_back(corner);
        }
        enclosing = FromRotatedRect(cv::minAreaRect(all));
        for (const cv::Point2f& point : parts.beyond) {
            shape.beyondMm = std::max(shape.beyondMm, fitted.sides.Beyond(point));
        }
    }
    const double height = std::max(level.height, parts.highest);
    shape.aboveMm = parts.highest > 0 ? parts.highest - level.height : 0;
    const std::array<cv::Point2d, 4> corners = enclosing.Corners();

    result.outcome = MeasureOutcome::kMeasured;
    result.x = static_cast<float>(enclosing.Length(0));
    result.y = static_cast<float>(enclosing.Length(1));
    result.z = static_cast<float>(height);
    for (const cv::Point2d& corner : corners) {
        result.outline.push_back(floorFrame.PixelOf(corner, height));
    }
    result.labelCentre = floorFrame.PixelOf((corners[0] + corners[2]) / 2, height);

    const bool overBorder =
        switches.handsChecking &&
        (objects.reachingIn || OverBorder(corners, blobs, grid, *depth, floorFrame, region));
    const bool tooLittleDepth =
        EdgesTooLittleSeen(edges) || level.level < kMinLevelSamples ||
        topface::CensoredSideHeldIn(edges, fitted.sides, kMaxHiddenReachMm) ||
        topface::ReachIntoNoDepth(*depth, floorFrame, intrinsics.fx, parts.rim, enclosing,
                                  tolerance) > kMaxHiddenReachMm ||
        topface::BlotchReachesBeyond(*depth, floorFrame, intrinsics.fx, enclosing, height,
                                     {level.height}, kMaxBlotchReachMm) ||
        topface::UnseenInRegion(grid, blob, *depth, floorFrame, region, intrinsics.fx,
                                kOtherObjectMm2);
    const double topBelowCamera = floorFrame.PlaneOffset() - level.height;
    result.reason = Flag({overBorder, objects.others.size(), tooLittleDepth,
                          topBelowCamera > kFarthestTopMm ? topBelowCamera : 0},
                         result.console);
    result.handsDetected = result.reason != Reason::kNone;
    if (objects.others.empty()) {
        NoteShape(shape, result.console);
    }
    return result;
}

}  // namespace visionmod
