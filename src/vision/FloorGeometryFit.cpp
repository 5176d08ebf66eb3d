// The floor found in a depth frame of the empty area: the farthest large plane, fitted to the
// points near it, and how much of the measuring region shows it.
#include "FloorGeometry.h"

#include <algorithm>
#include <cmath>
#include <random>

#include "FloorGeometryDetail.h"

namespace visionmod {

namespace {

using floorgeometry::ImageCentre;
using floorgeometry::RayOf;
using floorgeometry::UnitNormalFacingAway;

// The random search for the floor plane looks at every eighth pixel of every eighth row.
constexpr int kSampleStep = 8;
constexpr size_t kMinSamples = 500;
constexpr int kSearchRounds = 300;
// Planes looked for in turn; the floor is the farthest of them.
constexpr int kLargePlanes = 3;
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
// The region is looked at for the floor on floor positions this far apart.
constexpr double kRegionStepMm = 10;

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

// The floor is the farthest of the large planes in view: the planes that hold the most points,
// each found among the points that the ones before it left, while they hold enough. An object
// standing on the floor, however large, shows a plane nearer than it.
std::optional<Plane> FarthestLargePlane(std::vector<cv::Vec3d> points) {
    std::optional<Plane> farthest;
    for (int found = 0; found < kLargePlanes && points.size() >= kMinSamples; ++found) {
        const std::optional<Plane> plane = SearchPlane(points);
        if (!plane) {
            break;
        }
        if (!farthest || plane->offset > farthest->offset) {
            farthest = plane;
        }
        points.erase(std::remove_if(points.begin(), points.end(),
                                    [&](const cv::Vec3d& p) {
                                        return std::abs(plane->normal.dot(p) - plane->offset) <=
                                               kSearchToleranceMm;
                                    }),
                     points.end());
    }
    return farthest;
}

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
    std::optional<Plane> plane = FarthestLargePlane(samples);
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

double RegionShowingFloor(const rs2::depth_frame& depth, const ConfigurationStruct& parameters,
                          const FloorModel& floor) {
    const std::optional<DepthValues> values = ReadDepth(depth);
    if (!values) {
        return 0;
    }
    const rs2_intrinsics intrinsics =
        depth.get_profile().as<rs2::video_stream_profile>().get_intrinsics();
    const FloorFrame frame(intrinsics, floor,
                           {parameters.REGION_OFFSET_X, parameters.REGION_OFFSET_Y});
    const FloorRegion region = RegionOnFloor(parameters);
    size_t inView = 0;
    size_t shown = 0;
    for (double y = kRegionStepMm / 2 - region.halfHeight; y < region.halfHeight;
         y += kRegionStepMm) {
        for (double x = kRegionStepMm / 2 - region.halfWidth; x < region.halfWidth;
             x += kRegionStepMm) {
            const cv::Point2d pixel = frame.PixelOf(cv::Point2d(x, y), 0);
            const auto u = static_cast<int>(std::lround(pixel.x));
            const auto v = static_cast<int>(std::lround(pixel.y));
            if (u < 0 || v < 0 || u >= values->width || v >= values->height) {
                continue;
            }
            ++inView;
            const double mm = values->Mm(u, v);
            shown += mm > 0 && std::abs(frame.Height(u, v, mm)) <= kSearchToleranceMm ? 1 : 0;
        }
    }
    return inView > 0 ? static_cast<double>(shown) / static_cast<double>(inView) : 1;
}

}  // namespace visionmod
