#include "FloorGeometry.h"

#include <librealsense2/rsutil.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>

namespace visionmod {

namespace {

// The random search for the floor plane looks at every eighth pixel of every eighth row.
constexpr int kSampleStep = 8;
constexpr size_t kMinSamples = 500;
constexpr int kSearchRounds = 300;
// The search counts a point as on the plane within this distance: several times the noise of a
// stereo camera at a few metres.
constexpr double kSearchToleranceMm = 15;
// The floor faces the camera: a plane turned further than 60 degrees from the camera axis is a
// wall or a box side, not the floor.
constexpr double kMinFacing = 0.5;
constexpr int kRefineRounds = 4;
// The refinement keeps points within three standard deviations of the plane, and never fewer
// than those within this distance (depths are whole millimetres).
constexpr double kMinRefineToleranceMm = 2;
constexpr size_t kMinRefinePoints = 1000;
// Noise lets some floor pixels come out farther than the plane.
constexpr double kFarLimitMarginMm = 100;
constexpr float kFilterFarthest = 16.0f;

cv::Vec3d UnitNormalFacingAway(cv::Vec3d normal) {
    normal = cv::normalize(normal);
    return normal[2] < 0 ? -normal : normal;
}

struct Plane {
    cv::Vec3d normal;
    double offset;  // normal . p on the plane
};

// Least-squares plane through points given by their sums: the direction of least spread.
struct PlaneSums {
    double count = 0;
    cv::Vec3d sum;
    cv::Matx33d products = cv::Matx33d::zeros();

    void Add(const cv::Vec3d& p) {
        count += 1;
        sum += p;
        products += p * p.t();
    }

    std::optional<Plane> Fit() const {
        if (count < 3) {
            return std::nullopt;
        }
        const cv::Vec3d mean = sum / count;
        const cv::Matx33d covariance = products * (1.0 / count) - mean * mean.t();
        cv::Mat values;
        cv::Mat vectors;
        cv::eigen(cv::Mat(covariance), values, vectors);
        const cv::Vec3d normal = UnitNormalFacingAway(cv::Vec3d(
            vectors.at<double>(2, 0), vectors.at<double>(2, 1), vectors.at<double>(2, 2)));
        return Plane{normal, normal.dot(mean)};
    }
};

cv::Vec3d RayOf(const rs2_intrinsics& intrinsics, cv::Point2d pixel) {
    const float coordinates[2] = {static_cast<float>(pixel.x), static_cast<float>(pixel.y)};
    float point[3];
    rs2_deproject_pixel_to_point(point, &intrinsics, coordinates, 1.0f);
    return cv::Vec3d(point[0], point[1], point[2]);
}

// In whole pixels, as the offsets count from it.
cv::Point2d ImageCentre(const rs2_intrinsics& intrinsics) {
    const int u = intrinsics.width / 2;
    const int v = intrinsics.height / 2;
    return cv::Point2d(u, v);
}

FloorModel ModelOf(const Plane& plane, const rs2_intrinsics& intrinsics) {
    const double facing = plane.normal.dot(RayOf(intrinsics, ImageCentre(intrinsics)));
    return FloorModel{static_cast<float>(plane.offset / facing),
                      {plane.normal[0], plane.normal[1], plane.normal[2]}};
}

std::optional<Plane> SearchPlane(const std::vector<cv::Vec3d>& points) {
    // The same frame gives the same floor.
    std::mt19937 random(20240613u);
    std::uniform_int_distribution<size_t> pick(0, points.size() - 1);
    std::optional<Plane> best;
    size_t bestCount = 0;
    for (int round = 0; round < kSearchRounds; ++round) {
        const cv::Vec3d& a = points[pick(random)];
        const cv::Vec3d& b = points[pick(random)];
        const cv::Vec3d& c = points[pick(random)];
        const cv::Vec3d cross = (b - a).cross(c - a);
        if (cv::norm(cross) < 1e-3) {
            continue;
        }
        const cv::Vec3d normal = UnitNormalFacingAway(cross);
        const double offset = normal.dot(a);
        if (normal[2] < kMinFacing || offset <= 0) {
            continue;
        }
        const auto count = static_cast<size_t>(
            std::count_if(points.begin(), points.end(), [&](const cv::Vec3d& p) {
                return std::abs(normal.dot(p) - offset) <= kSearchToleranceMm;
            }));
        if (count > bestCount) {
            bestCount = count;
            best = Plane{normal, offset};
        }
    }
    if (bestCount < kMinSamples) {
        return std::nullopt;
    }
    return best;
}

}  // namespace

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
    values.mmPerUnit = metres * 1000.0 / *found;
    return values;
}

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
    const cv::Vec3d point = ray * ((offset_ - height) / normal_.dot(ray));
    return cv::Point2d(xAxis_.dot(point - centre_), yAxis_.dot(point - centre_));
}

cv::Point2d FloorFrame::PixelOf(cv::Point2d position, double height) const {
    const cv::Vec3d point = centre_ + xAxis_ * position.x + yAxis_ * position.y - normal_ * height;
    return cv::Point2d(intrinsics_.ppx + intrinsics_.fx * point[0] / point[2],
                       intrinsics_.ppy + intrinsics_.fy * point[1] / point[2]);
}

cv::Point2d FloorFrame::CameraFoot() const {
    return cv::Point2d(-xAxis_.dot(centre_), -yAxis_.dot(centre_));
}

double FloorFrame::DepthOf(cv::Point2d position, double height) const {
    return (centre_ + xAxis_ * position.x + yAxis_ * position.y - normal_ * height)[2];
}

double FloorFrame::FloorDepth(cv::Point2d pixel) const {
    const double facing = normal_.dot(Ray(pixel));
    return facing > 0 ? offset_ / facing : 0;
}

FloorRegion RegionOnFloor(const ConfigurationStruct& parameters) {
    return FloorRegion{parameters.REGION_WIDTH / 2.0, parameters.REGION_HEIGHT / 2.0};
}

namespace {

// Every few pixels' point in the camera's space, where there is depth.
std::vector<cv::Vec3d> SamplePoints(const DepthValues& values, const rs2_intrinsics& intrinsics) {
    std::vector<cv::Vec3d> samples;
    for (int v = kSampleStep / 2; v < values.height; v += kSampleStep) {
        for (int u = kSampleStep / 2; u < values.width; u += kSampleStep) {
            const double mm = values.Mm(u, v);
            if (mm > 0) {
                samples.push_back(RayOf(intrinsics, cv::Point2d(u, v)) * mm);
            }
        }
    }
    return samples;
}

// The points within `tolerance` of a plane: all of them, and those over the region with the sum
// of their squared heights.
struct NearPlane {
    PlaneSums inRegion;
    PlaneSums anywhere;
    double squares = 0;
};

NearPlane GatherNearPlane(const DepthValues& values, const rs2_intrinsics& intrinsics,
                          const FloorFrame& frame, const FloorRegion& region, double tolerance) {
    NearPlane near;
    for (int v = 0; v < values.height; ++v) {
        for (int u = 0; u < values.width; ++u) {
            const double mm = values.Mm(u, v);
            const double height = mm > 0 ? frame.Height(u, v, mm) : tolerance + 1;
            if (std::abs(height) > tolerance) {
                continue;
            }
            const cv::Vec3d point = RayOf(intrinsics, cv::Point2d(u, v)) * mm;
            near.anywhere.Add(point);
            if (region.Holds(frame.Position(u, v, mm))) {
                near.inRegion.Add(point);
                near.squares += height * height;
            }
        }
    }
    return near;
}

}  // namespace

std::optional<FloorModel> FitFloorPlane(const rs2::depth_frame& depth,
                                        const ConfigurationStruct& parameters) {
    const std::optional<DepthValues> values = ReadDepth(depth);
    if (!values) {
        return std::nullopt;
    }
    const rs2_intrinsics intrinsics =
        depth.get_profile().as<rs2::video_stream_profile>().get_intrinsics();
    const std::vector<cv::Vec3d> samples = SamplePoints(*values, intrinsics);
    if (samples.size() < kMinSamples) {
        return std::nullopt;
    }
    std::optional<Plane> plane = SearchPlane(samples);
    if (!plane) {
        return std::nullopt;
    }

    const FloorRegion region = RegionOnFloor(parameters);
    const std::pair<int, int> offset{parameters.REGION_OFFSET_X, parameters.REGION_OFFSET_Y};
    double tolerance = kSearchToleranceMm;
    for (int round = 0; round < kRefineRounds; ++round) {
        const FloorFrame frame(intrinsics, ModelOf(*plane, intrinsics), offset);
        const NearPlane near = GatherNearPlane(*values, intrinsics, frame, region, tolerance);
        // A region out of view still has a floor: then the whole view's is taken.
        const bool regionSeen = near.inRegion.count >= kMinRefinePoints;
        const std::optional<Plane> refined = (regionSeen ? near.inRegion : near.anywhere).Fit();
        if (!refined || refined->normal[2] < kMinFacing || refined->offset <= 0) {
            break;
        }
        plane = refined;
        if (regionSeen) {
            tolerance =
                std::max(3 * std::sqrt(near.squares / near.inRegion.count), kMinRefineToleranceMm);
        }
    }
    return ModelOf(*plane, intrinsics);
}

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
