// The floor as a plane in the depth camera's space, the measuring region as a rectangle on it,
// and the depth frame read as points above it: the geometry the top-face method measures in.
#pragma once

#include <librealsense2/rs.hpp>

#include <cmath>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "Configuration.h"
#include "MeasuringMethod.h"

namespace visionmod {

// A depth frame's values with the scale that turns them into millimetres along the camera axis,
// read without a call per pixel.
struct DepthValues {
    const std::uint16_t* values = nullptr;  // row by row; 0 where there is no depth
    int width = 0;
    int height = 0;
    double mmPerUnit = 0;

    std::uint16_t Raw(int u, int v) const {
        return values[static_cast<size_t>(v) * static_cast<size_t>(width) + static_cast<size_t>(u)];
    }
    double Mm(int u, int v) const { return Raw(u, v) * mmPerUnit; }
};

// Nothing when the frame carries no pixel data or no depth at all.
std::optional<DepthValues> ReadDepth(const rs2::depth_frame& depth);

// Every pixel's mean depth over `newest` and the `earlier` frames of its size, where they have
// depth, written to `storage` in a unit finer than the frames' so that the mean keeps its
// fractions of a millimetre. Nothing when `newest` has no depth at all.
std::optional<DepthValues> AverageDepth(const rs2::depth_frame& newest,
                                        const std::vector<rs2::depth_frame>& earlier,
                                        std::vector<std::uint16_t>& storage);

// The floor plane seen through a depth stream's pixels. Positions on the floor are millimetres
// from the measuring region's centre along the region's axes: the floor point that the pixel
// `regionOffset` away from the image centre sees, and the image's right and down turned into the
// floor plane. A point above the floor has the position of its footprint, the floor point below
// it.
class FloorFrame {
  public:
    FloorFrame(const rs2_intrinsics& intrinsics, const FloorModel& floor,
               std::pair<int, int> regionOffset);

    // Millimetres above the floor of the point that pixel (u, v) shows at `depthMm`.
    double Height(int u, int v, double depthMm) const {
        return offset_ - depthMm * (normalColumn_[u] + normalRow_[v]);
    }
    // The same for a whole frame at once, in single precision: a per-column and a per-row term
    // of n . ray, and the plane's offset.
    const std::vector<float>& NormalColumns() const { return normalColumnF_; }
    const std::vector<float>& NormalRows() const { return normalRowF_; }
    double PlaneOffset() const { return offset_; }

    // The floor position of the point that pixel (u, v) shows at `depthMm`. Inline: the top-face
    // measurement asks it of thousands of pixels per frame.
    cv::Point2d Position(int u, int v, double depthMm) const {
        return cv::Point2d(depthMm * (xColumn_[u] + xRow_[v]) - xCentre_,
                           depthMm * (yColumn_[u] + yRow_[v]) - yCentre_);
    }
    // Where the ray through `pixel` (sub-pixel) meets the plane `height` mm above the floor.
    cv::Point2d OnPlane(cv::Point2d pixel, double height) const;
    // The pixel (sub-pixel) that shows floor position `position` at `height` mm above the floor.
    cv::Point2d PixelOf(cv::Point2d position, double height) const;
    // Depth (along the camera axis, mm) at which the ray through `pixel` meets the floor; not
    // positive when it never does.
    double FloorDepth(cv::Point2d pixel) const;
    // The floor position straight below the camera (along the floor's normal).
    cv::Point2d CameraFoot() const;
    // Depth of the point at floor position `position`, `height` mm above the floor.
    double DepthOf(cv::Point2d position, double height) const;

  private:
    cv::Vec3d Ray(cv::Point2d pixel) const;

    rs2_intrinsics intrinsics_;
    cv::Vec3d normal_;
    cv::Vec3d xAxis_;  // the region's axes on the floor
    cv::Vec3d yAxis_;
    cv::Vec3d centre_;  // the region's centre, camera space
    double xCentre_;    // the centre along each axis
    double yCentre_;
    double offset_;  // normal . p for every floor point p
    std::vector<double> normalColumn_;
    std::vector<double> normalRow_;
    std::vector<float> normalColumnF_;
    std::vector<float> normalRowF_;
    std::vector<double> xColumn_;
    std::vector<double> xRow_;
    std::vector<double> yColumn_;
    std::vector<double> yRow_;
};

// The measuring region on the floor: REGION_WIDTH x REGION_HEIGHT mm about the region's centre.
struct FloorRegion {
    double halfWidth;
    double halfHeight;

    bool Holds(cv::Point2d position, double margin = 0) const {
        return std::abs(position.x) <= halfWidth + margin &&
               std::abs(position.y) <= halfHeight + margin;
    }
};

FloorRegion RegionOnFloor(const ConfigurationStruct& parameters);

// The floor fitted as a plane to a depth frame of the empty measuring area: the farthest of the
// planes that many of the frame's points lie on (each a random search over triples of points),
// refined by least squares over the points near it that lie in the measuring region, dropping
// the farthest and fitting again. Nothing when the frame shows no such plane in front of the
// camera.
std::optional<FloorModel> FitFloorPlane(const rs2::depth_frame& depth,
                                        const ConfigurationStruct& parameters);

// The share of the measuring region (the part of it in view) where `depth` shows the floor: an
// object standing in the region hides the floor under it. 1 when none of the region is in view.
double RegionShowingFloor(const rs2::depth_frame& depth, const ConfigurationStruct& parameters,
                          const FloorModel& floor);

// The far limit (metres) that lets the whole floor in view through the threshold filter: the
// floor's farthest depth in the image with a margin for noise, at most the filter's 16 m.
float FloorFarLimit(const FloorModel& floor, const rs2_intrinsics& intrinsics);

}  // namespace visionmod
