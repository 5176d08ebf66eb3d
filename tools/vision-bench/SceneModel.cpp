/*
 * Describes simulated scenes as TOML text for the simulated camera, and predicts the geometry the
 * measurement should find for a box on the floor. The prediction uses a pinhole camera without
 * distortion, with floor coordinates in mm around the optical axis. Footprint gives the rotated
 * box's corners. RayDepthMm intersects one pixel's ray with the box's prism to get the depth that
 * pixel sees. PredictMeasure projects the corners, fits a minimum-area rectangle, takes the depth
 * at that rectangle's centre and deprojects its corners back into millimetre sides and height.
 */
#include "SceneModel.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>

#include <opencv2/imgproc.hpp>

namespace visionbench {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Footprint corners, counter-clockwise in floor coordinates.
std::array<cv::Point2d, 4> Footprint(const BoxOnFloor& box) {
    // Degrees to radians.
    const double turn = box.rotation * kPi / 180;
    // `along` is half the length along the turned axis, and `across` is half the width
    // perpendicular to it. For 400 x 300 at rotation 0 they are (200, 0) and (0, 150), giving
    // corners (200,150), (-200,150), (-200,-150), (200,-150).
    const cv::Point2d along(std::cos(turn) * box.length / 2, std::sin(turn) * box.length / 2);
    const cv::Point2d across(-std::sin(turn) * box.width / 2, std::cos(turn) * box.width / 2);
    const cv::Point2d centre(box.x, box.y);
    return {centre + along + across, centre - along + across, centre - along - across,
            centre + along - across};
}

cv::Point2f Project(const cv::Point2d& floorPoint, double depthMm, const rs2_intrinsics& in) {
    // Pinhole projection of a point lying in the plane at depthMm. For example, with fx = 640 and
    // ppx = 640, x = 200 mm at 1300 mm lands at 640 + 640 * 200 / 1300 ≈ 738.5.
    return cv::Point2f(static_cast<float>(in.ppx + in.fx * floorPoint.x / depthMm),
                       static_cast<float>(in.ppy + in.fy * floorPoint.y / depthMm));
}

// The camera library's deprojection for a camera without distortion, in metres.
cv::Point2f Deproject(const cv::Point2f& pixel, float depthMetres, const rs2_intrinsics& in) {
    // The inverse of Project; because the depth is in metres, the result is in metres too.
    return cv::Point2f((pixel.x - in.ppx) / in.fx * depthMetres,
                       (pixel.y - in.ppy) / in.fy * depthMetres);
}

}  // namespace

std::string SceneToml(const SimulatedScene& scene) {
    std::ostringstream toml;
    toml << "[camera]\nfloor_distance = " << scene.floorDistance << "\n";
    for (const BoxOnFloor& box : scene.boxes) {
        toml << "\n[[box]]\nlength = " << box.length << "\nwidth = " << box.width
             << "\nheight = " << box.height << "\nx = " << box.x << "\ny = " << box.y
             << "\nrotation = " << box.rotation << "\n";
    }
    for (const ArmOverBorder& arm : scene.arms) {
        toml << "\n[[arm]]\nfrom = \"" << arm.from << "\"\ntip = [" << arm.tipX << ", " << arm.tipY
             << "]\nheight = " << arm.height << "\n";
    }
    for (const NoDepth& patch : scene.noDepth) {
        toml << "\n[[no_depth]]\nx = " << patch.x << "\ny = " << patch.y
             << "\nwidth = " << patch.width << "\nheight = " << patch.height << "\n";
    }
    // The [noise] table, with its seed, is written only when the noise is positive.
    if (scene.noiseAt1m > 0) {
        toml << "\n[noise]\nsigma_at_1m = " << scene.noiseAt1m << "\nseed = " << scene.noiseSeed
             << "\n";
    }
    if (!scene.faults.empty()) {
        // The fault text is inserted verbatim as the body of the [faults] table.
        toml << "\n[faults]\n" << scene.faults << "\n";
    }
    return toml.str();
}

double RayDepthMm(const BoxOnFloor& box, double floorMm, const rs2_intrinsics& depth, int u,
                  int v) {
    // The ray's lateral offset per unit of depth, computed in float from the float intrinsics.
    const cv::Point2d direction((static_cast<float>(u) - depth.ppx) / depth.fx,
                                (static_cast<float>(v) - depth.ppy) / depth.fy);
    // The ray's floor point at depth t is direction * t; the footprint holds it for t in an
    // interval, cut from every edge's half-plane.
    double enter = floorMm - box.height;
    double leave = floorMm;
    const auto corners = Footprint(box);
    for (size_t i = 0; i < corners.size(); ++i) {
        const cv::Point2d edge = corners[(i + 1) % corners.size()] - corners[i];
        // With the corners counter-clockwise, (edge.y, -edge.x) points out of the footprint, and a
        // point p is inside this edge when outward·p <= limit. Along the ray, that condition is
        // rate * t <= limit: a positive rate bounds t from above, and a negative rate bounds it
        // from below.
        const cv::Point2d outward(edge.y, -edge.x);
        const double limit = outward.dot(corners[i]);
        const double rate = outward.dot(direction);
        if (rate > 0) {
            leave = std::min(leave, limit / rate);
        } else if (rate < 0) {
            enter = std::max(enter, limit / rate);
        } else if (limit < 0) {
            return std::round(floorMm);
        }
    }
    // An empty interval means the ray misses the box. Otherwise `enter` is the first depth inside
    // the box, either on its top or on a side wall. The result is rounded to whole millimetres.
    return std::round(enter <= leave ? enter : floorMm);
}

Expected PredictMeasure(const BoxOnFloor& box, double floorMm, const rs2_intrinsics& depth,
                        double cutAboveFloorMm) {
    std::vector<cv::Point2f> outline;
    for (const cv::Point2d& corner : Footprint(box)) {
        // The top corners are always projected. A box taller than the cut also gets its corners at
        // the cut height, because its sides, seen from above, widen the outline down to that
        // plane.
        outline.push_back(Project(corner, floorMm - box.height, depth));
        if (box.height > cutAboveFloorMm) {
            outline.push_back(Project(corner, floorMm - cutAboveFloorMm, depth));
        }
    }
    Expected expected;
    // minAreaRect gives the rotated rectangle around all projected points, and points() writes its
    // four corners into `corners`.
    cv::minAreaRect(outline).points(expected.corners.data());
    // The centre is taken as the midpoint of the opposite corners 0 and 2.
    const cv::Point2f centre((expected.corners[0].x + expected.corners[2].x) * 0.5f,
                             (expected.corners[0].y + expected.corners[2].y) * 0.5f);
    double centreDepth =
        RayDepthMm(box, floorMm, depth, static_cast<int>(centre.x), static_cast<int>(centre.y));
    // A centre lying deeper than the cut plane counts as no depth. With depth 0 the deprojected
    // corners collapse to zero, so x and y come out 0 and z equals floorMm.
    if (centreDepth > floorMm - cutAboveFloorMm) {
        centreDepth = 0;
    }
    expected.centreDepthMm = static_cast<float>(centreDepth);
    const float metres = expected.centreDepthMm / 1000;
    std::array<cv::Point2f, 4> floorCorners;
    for (size_t i = 0; i < floorCorners.size(); ++i) {
        floorCorners[i] = Deproject(expected.corners[i], metres, depth);
    }
    // Sides are measured between corners 1–2 and 2–3, both deprojected at the centre's depth and
    // converted from metres to mm.
    expected.x = static_cast<float>(cv::norm(floorCorners[1] - floorCorners[2]) * 1000.0);
    expected.y = static_cast<float>(cv::norm(floorCorners[2] - floorCorners[3]) * 1000.0);
    expected.z = static_cast<float>(floorMm) - metres * 1000;
    // Millimetres per pixel at the centre depth, using the smaller focal length, which gives the
    // coarser value; for example, 1300 / 640 ≈ 2.03 mm.
    expected.pixelMm = centreDepth / std::min(depth.fx, depth.fy);
    return expected;
}

}  // namespace visionbench
