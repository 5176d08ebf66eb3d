// Casting rays into the scene: the camera's pose, the solids and where a ray meets them.
#include "Geometry.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace simcam::detail {

namespace {

// Far enough that an arm's far end lies outside the view of any camera a scene can describe.
constexpr double kArmLength = 1e7;

// Narrows [lo, hi] to where the ray o + t d lies between two parallel faces |axis - p| <= half,
// `k` and `p` being the ray's direction and the centre's offset from o along the faces' normal.
// Entering through a face marks the entry as a side.
bool Clip(double k, double p, double half, double& lo, double& hi, bool& side) {
    if (k == 0) {
        return std::abs(p) <= half;
    }
    double enter = (p - half) / k;
    double leave = (p + half) / k;
    if (enter > leave) {
        std::swap(enter, leave);
    }
    if (enter > lo) {
        lo = enter;
        side = true;
    }
    hi = std::min(hi, leave);
    return lo <= hi;
}

void Bound(Solid& s, const rs2_intrinsics& in, const Pose& pose) {
    double u_min = std::numeric_limits<double>::max();
    double u_max = std::numeric_limits<double>::lowest();
    double v_min = u_min;
    double v_max = u_max;
    bool behind = false;
    for (const double dl : {-s.half_length, s.half_length}) {
        for (const double dw : {-s.half_width, s.half_width}) {
            const double x = s.cx + dl * s.cos_r - dw * s.sin_r;
            const double y = s.cy + dl * s.sin_r + dw * s.cos_r;
            for (const double z : {s.z_top, s.z_bottom}) {
                const Vec c = pose.ToCamera({x, y, z});
                if (c.z <= 0) {
                    behind = true;
                    continue;
                }
                const double u = in.ppx + in.fx * c.x / c.z;
                const double v = in.ppy + in.fy * c.y / c.z;
                u_min = std::min(u_min, u);
                u_max = std::max(u_max, u);
                v_min = std::min(v_min, v);
                v_max = std::max(v_max, v);
            }
        }
    }
    if (behind) {
        // Part of it lies beside or behind the camera, so its picture has no hull: try every
        // pixel.
        s.u0 = -1;
        s.u1 = in.width + 1;
        s.v0 = -1;
        s.v1 = in.height + 1;
        return;
    }
    // The picture of a convex solid lies within the hull of its corners' pictures.
    const auto clamp = [](double value, int high) {
        return static_cast<int>(std::clamp(value, -1.0, static_cast<double>(high) + 1));
    };
    s.u0 = clamp(std::floor(u_min) - 1, in.width);
    s.u1 = clamp(std::ceil(u_max) + 1, in.width);
    s.v0 = clamp(std::floor(v_min) - 1, in.height);
    s.v1 = clamp(std::ceil(v_max) + 1, in.height);
}

}  // namespace

// Turned about the camera's x axis, then about its (turned) y axis: Rx(tilt_x) Ry(tilt_y).
Pose PoseOf(const Scene& scene) {
    const double ax = scene.tilt_x * kPi / 180;
    const double ay = scene.tilt_y * kPi / 180;
    const double cx = std::cos(ax);
    const double sx = std::sin(ax);
    const double cy = std::cos(ay);
    const double sy = std::sin(ay);
    return Pose{{{cy, 0, sy}, {sx * sy, cx, -sx * cy}, {-cx * sy, sx, cx * cy}}};
}

// Where the ray o + t d (d.z > 0) enters and leaves the solid: [lo, hi].
bool Span(const Solid& s, const Vec& o, const Vec& d, double& lo, double& hi, bool& side) {
    lo = (s.z_top - o.z) / d.z;
    hi = (s.z_bottom - o.z) / d.z;
    side = false;
    const double along = s.cos_r * d.x + s.sin_r * d.y;
    const double across = -s.sin_r * d.x + s.cos_r * d.y;
    const double centre_along = s.cos_r * (s.cx - o.x) + s.sin_r * (s.cy - o.y);
    const double centre_across = -s.sin_r * (s.cx - o.x) + s.cos_r * (s.cy - o.y);
    return Clip(along, centre_along, s.half_length, lo, hi, side) &&
           Clip(across, centre_across, s.half_width, lo, hi, side);
}

std::vector<Solid> Solids(const Scene& scene, const rs2_intrinsics& intrinsics, const Pose& pose) {
    std::vector<Solid> solids;
    solids.reserve(scene.boxes.size() + scene.arms.size());
    for (size_t i = 0; i < scene.boxes.size(); ++i) {
        const Box& box = scene.boxes[i];
        const double angle = box.rotation * kPi / 180;
        const double bottom = scene.floor_distance - box.base;
        solids.push_back(Solid{box.x, box.y, std::cos(angle), std::sin(angle), box.length / 2,
                               box.width / 2, bottom - box.height, bottom, box.color, box.surface,
                               static_cast<int>(i), 0, 0, 0, 0});
    }
    for (const Arm& arm : scene.arms) {
        const double top = scene.floor_distance - arm.height;
        const double bottom = std::min(top + arm.thickness, scene.floor_distance);
        const bool level = arm.from == Border::Left || arm.from == Border::Right;
        const double direction = (arm.from == Border::Right || arm.from == Border::Bottom) ? 1 : -1;
        Solid solid{arm.tip_x,
                    arm.tip_y,
                    1,
                    0,
                    kArmLength / 2,
                    arm.width / 2,
                    top,
                    bottom,
                    arm.color,
                    Surface::Matte,
                    -1,
                    0,
                    0,
                    0,
                    0};
        if (level) {
            solid.cx += direction * kArmLength / 2;
        } else {
            solid.cy += direction * kArmLength / 2;
            std::swap(solid.half_length, solid.half_width);
        }
        solids.push_back(solid);
    }
    for (Solid& solid : solids) {
        Bound(solid, intrinsics, pose);
    }
    return solids;
}

// Box-local coordinates of a floor point: along the length and across it, from the centre.
void Local(const Solid& s, const Vec& point, double& along, double& across) {
    const double dx = point.x - s.cx;
    const double dy = point.y - s.cy;
    along = s.cos_r * dx + s.sin_r * dy;
    across = -s.sin_r * dx + s.cos_r * dy;
}

}  // namespace simcam::detail
