// What the floor's geometry and its fit share: a pixel's ray, the image centre the offsets count
// from, and a plane's normal turned away from the camera.
#pragma once

#include <librealsense2/rsutil.h>
#include <librealsense2/rs.hpp>

#include <opencv2/core.hpp>

namespace visionmod::floorgeometry {

inline cv::Vec3d UnitNormalFacingAway(cv::Vec3d normal) {
    normal = cv::normalize(normal);
    return normal[2] < 0 ? -normal : normal;
}

inline cv::Vec3d RayOf(const rs2_intrinsics& intrinsics, cv::Point2d pixel) {
    const float coordinates[2] = {static_cast<float>(pixel.x), static_cast<float>(pixel.y)};
    float point[3];
    rs2_deproject_pixel_to_point(point, &intrinsics, coordinates, 1.0f);
    return cv::Vec3d(point[0], point[1], point[2]);
}

// In whole pixels, as the offsets count from it.
inline cv::Point2d ImageCentre(const rs2_intrinsics& intrinsics) {
    const int u = intrinsics.width / 2;
    const int v = intrinsics.height / 2;
    return cv::Point2d(u, v);
}

}  // namespace visionmod::floorgeometry
