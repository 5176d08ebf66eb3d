/*
 * Turns depth frames into raw 16-bit values with a millimetre scale, averages several frames into
 * finer units, and gives a floor plane its own coordinates. FloorFrame keeps the plane's unit
 * normal facing away from the camera, its distance from the camera, two in-plane axes and a centre
 * point on the floor; with these it maps a pixel and a height above the floor to floor coordinates
 * and back, and gives floor depths. It also splits each dot product with a pixel's ray into a
 * per-column and a per-row term, computed once. FloorFarLimit uses a frame of this kind to bound
 * how far the floor can be seen.
 */
#include "FloorGeometry.h"

#include <algorithm>
#include <cmath>

#include "FloorGeometryDetail.h"

namespace visionmod {

namespace {

using floorgeometry::ImageCentre;
using floorgeometry::RayOf;
using floorgeometry::UnitNormalFacingAway;

// Noise lets some floor pixels come out farther than the plane.
constexpr double kFarLimitMarginMm = 100;
// The cap, in metres, on the far limit; it is also returned when a corner's ray does not meet the
// floor.
constexpr float kFilterFarthest = 16.0f;

}  // namespace

// Nothing for a missing frame, for pixels not two bytes wide, or for a frame with no depth
// anywhere.
std::optional<DepthValues> ReadDepth(const rs2::depth_frame& depth) {
    if (!depth || depth.get_data() == nullptr || depth.get_bytes_per_pixel() != 2) {
        return std::nullopt;
    }
    DepthValues values;
    values.values = static_cast<const std::uint16_t*>(depth.get_data());
    values.width = depth.get_width();
    values.height = depth.get_height();
    // The camera library converts one pixel at a time; the scale it applies is learnt from the
    // first pixel with depth, so that all others are read straight from the frame.
    const auto count = static_cast<size_t>(values.width) * static_cast<size_t>(values.height);
    const std::uint16_t* found = std::find_if(values.values, values.values + count,
                                              [](std::uint16_t value) { return value != 0; });
    if (found == values.values + count) {
        return std::nullopt;
    }
    const auto index = static_cast<int>(found - values.values);
    const float metres = depth.get_distance(index % values.width, index / values.width);
    // If get_distance reads 1.2 m for a raw value of 1200, then mmPerUnit is 1200 / 1200 = 1.0 mm
    // per unit.
    values.mmPerUnit = metres * 1000.0 / *found;
    return values;
}

// Earlier frames that cannot be read or differ in size are skipped. The result points into
// `storage`, so `storage` must outlive it and must not be resized meanwhile.
std::optional<DepthValues> AverageDepth(const rs2::depth_frame& newest,
                                        const std::vector<rs2::depth_frame>& earlier,
                                        std::vector<std::uint16_t>& storage) {
    std::optional<DepthValues> values = ReadDepth(newest);
    if (!values) {
        return values;
    }
    const auto count = static_cast<size_t>(values->width) * static_cast<size_t>(values->height);
    std::vector<const std::uint16_t*> frames{values->values};
    for (const rs2::depth_frame& frame : earlier) {
        if (const std::optional<DepthValues> other = ReadDepth(frame);
            other && other->width == values->width && other->height == values->height) {
            frames.push_back(other->values);
        }
    }
    // As many times finer as the deepest value leaves room for, up to sixteen.
    std::uint16_t deepest = 1;
    for (const std::uint16_t* frame : frames) {
        deepest = std::max(deepest, *std::max_element(frame, frame + count));
    }
    // A deepest raw value of 4000 gives 65535 / 4000 = 16, 8000 gives 8, and 40000 gives 1, so the
    // scaled mean still fits in 16 bits.
    const unsigned finer = std::clamp(65535u / deepest, 1u, 16u);
    storage.resize(count);
    for (size_t i = 0; i < count; ++i) {
        unsigned sum = 0;
        unsigned seen = 0;
        for (const std::uint16_t* frame : frames) {
            sum += frame[i];
            seen += frame[i] != 0 ? 1 : 0;
        }
        // Only frames with depth at a pixel count toward its mean, rounded to nearest: 1000, 0 and
        // 1001 at finer 16 give (2001 * 16 + 1) / 2 = 16008. A pixel with no depth in any frame
        // stays 0.
        const unsigned mean = seen > 0 ? (sum * finer + seen / 2) / seen : 0;
        storage[i] = static_cast<std::uint16_t>(std::min(mean, 65535u));
    }
    values->values = storage.data();
    // The values are now `finer` times larger, so each unit covers that much less distance.
    values->mmPerUnit /= finer;
    return values;
}

// offset_ is the plane's distance from the camera along the normal. centre_ is the floor point
// seen at the shifted centre pixel; if that pixel's ray misses the floor, the image centre at
// floor.distanceMm is used instead.
FloorFrame::FloorFrame(const rs2_intrinsics& intrinsics, const FloorModel& floor,
                       std::pair<int, int> regionOffset)
    : intrinsics_(intrinsics),
      normal_(UnitNormalFacingAway(cv::Vec3d(floor.normal[0], floor.normal[1], floor.normal[2]))) {
    offset_ = normal_.dot(RayOf(intrinsics, ImageCentre(intrinsics)) * floor.distanceMm);
    // The image's right and down, turned into the floor plane.
    xAxis_ = cv::normalize(cv::Vec3d(1, 0, 0) - normal_ * normal_[0]);
    yAxis_ = normal_.cross(xAxis_);
    const cv::Point2d centrePixel =
        ImageCentre(intrinsics) + cv::Point2d(regionOffset.first, regionOffset.second);
    const double centreDepth = FloorDepth(centrePixel);
    centre_ = Ray(centreDepth > 0 ? centrePixel : ImageCentre(intrinsics)) *
              (centreDepth > 0 ? centreDepth : floor.distanceMm);
    xCentre_ = xAxis_.dot(centre_);
    yCentre_ = yAxis_.dot(centre_);

    const auto width = static_cast<size_t>(intrinsics.width);
    const auto height = static_cast<size_t>(intrinsics.height);
    normalColumn_.resize(width);
    xColumn_.resize(width);
    yColumn_.resize(width);
    normalRow_.resize(height);
    xRow_.resize(height);
    yRow_.resize(height);
    // The depth streams report no lens distortion, so a pixel's ray is (column term, row term, 1)
    // and every dot product with it splits into a term per column and one per row.
    const cv::Point2d principal(intrinsics.ppx, intrinsics.ppy);
    for (size_t u = 0; u < width; ++u) {
        const double x = Ray(cv::Point2d(static_cast<double>(u), principal.y))[0];
        normalColumn_[u] = normal_[0] * x;
        xColumn_[u] = xAxis_[0] * x;
        yColumn_[u] = yAxis_[0] * x;
    }
    for (size_t v = 0; v < height; ++v) {
        const double y = Ray(cv::Point2d(principal.x, static_cast<double>(v)))[1];
        normalRow_[v] = normal_[1] * y + normal_[2];
        xRow_[v] = xAxis_[1] * y + xAxis_[2];
        yRow_[v] = yAxis_[1] * y + yAxis_[2];
    }
    normalColumnF_.assign(normalColumn_.begin(), normalColumn_.end());
    normalRowF_.assign(normalRow_.begin(), normalRow_.end());
}

cv::Vec3d FloorFrame::Ray(cv::Point2d pixel) const {
    return RayOf(intrinsics_, pixel);
}

cv::Point2d FloorFrame::OnPlane(cv::Point2d pixel, double height) const {
    const cv::Vec3d ray = Ray(pixel);
    // Scales the ray to meet the plane moved `height` toward the camera, then measures the hit
    // along the two axes from centre_.
    const cv::Vec3d point = ray * ((offset_ - height) / normal_.dot(ray));
    return cv::Point2d(xAxis_.dot(point - centre_), yAxis_.dot(point - centre_));
}

cv::Point2d FloorFrame::PixelOf(cv::Point2d position, double height) const {
    // The inverse of OnPlane: rebuilds the camera-space point and projects it with the pinhole
    // model.
    const cv::Vec3d point = centre_ + xAxis_ * position.x + yAxis_ * position.y - normal_ * height;
    return cv::Point2d(intrinsics_.ppx + intrinsics_.fx * point[0] / point[2],
                       intrinsics_.ppy + intrinsics_.fy * point[1] / point[2]);
}

cv::Point2d FloorFrame::CameraFoot() const {
    // Where the camera's own position falls in floor coordinates, relative to centre_.
    return cv::Point2d(-xAxis_.dot(centre_), -yAxis_.dot(centre_));
}

double FloorFrame::DepthOf(cv::Point2d position, double height) const {
    return (centre_ + xAxis_ * position.x + yAxis_ * position.y - normal_ * height)[2];
}

// Rays have z equal to 1, so the distance along the ray is also the depth; 0 means the ray runs
// parallel to the floor or away from it.
double FloorFrame::FloorDepth(cv::Point2d pixel) const {
    const double facing = normal_.dot(Ray(pixel));
    return facing > 0 ? offset_ / facing : 0;
}

FloorRegion RegionOnFloor(const ConfigurationStruct& parameters) {
    return FloorRegion{parameters.REGION_WIDTH / 2.0, parameters.REGION_HEIGHT / 2.0};
}

// Returns metres: the farthest floor depth among the four image corners plus a 100 mm margin, at
// most kFilterFarthest.
float FloorFarLimit(const FloorModel& floor, const rs2_intrinsics& intrinsics) {
    const FloorFrame frame(intrinsics, floor, {0, 0});
    double farthest = 0;
    const double right = intrinsics.width - 1;
    const double bottom = intrinsics.height - 1;
    for (const cv::Point2d corner : {cv::Point2d(0, 0), cv::Point2d(right, 0),
                                     cv::Point2d(0, bottom), cv::Point2d(right, bottom)}) {
        const double depth = frame.FloorDepth(corner);
        if (depth <= 0) {
            return kFilterFarthest;
        }
        farthest = std::max(farthest, depth);
    }
    return std::min(static_cast<float>((farthest + kFarLimitMarginMm) / 1000), kFilterFarthest);
}

}  // namespace visionmod
