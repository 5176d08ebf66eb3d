// The scene as solids in floor coordinates (z down from the camera), the camera's pose, and
// the casting of each pixel's ray: what every pixel of a picture sees.
#pragma once

#include <simcam/scene.h>

#include <cstddef>
#include <vector>

namespace simcam::detail {

inline constexpr double kPi = 3.14159265358979323846;
inline constexpr int kFloor = -1;    // object index of the floor
inline constexpr int kNothing = -2;  // a ray that never comes down to the floor

struct Vec {
    double x, y, z;
};

inline Vec operator-(const Vec& a, const Vec& b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
inline Vec operator*(double k, const Vec& a) {
    return {k * a.x, k * a.y, k * a.z};
}

// The camera's axes in floor coordinates (z down): column i is camera axis i.
struct Pose {
    double m[3][3];

    Vec ToFloor(const Vec& c) const {
        return {m[0][0] * c.x + m[0][1] * c.y + m[0][2] * c.z,
                m[1][0] * c.x + m[1][1] * c.y + m[1][2] * c.z,
                m[2][0] * c.x + m[2][1] * c.y + m[2][2] * c.z};
    }
    Vec ToCamera(const Vec& f) const {
        return {m[0][0] * f.x + m[1][0] * f.y + m[2][0] * f.z,
                m[0][1] * f.x + m[1][1] * f.y + m[2][1] * f.z,
                m[0][2] * f.x + m[1][2] * f.y + m[2][2] * f.z};
    }
};

// Turned about the camera's x axis, then about its (turned) y axis: Rx(tilt_x) Ry(tilt_y).
Pose PoseOf(const Scene& scene);

// A cuboid with a level top and upright sides; `z` runs down from the camera.
struct Solid {
    double cx, cy;  // centre of the footprint
    double cos_r, sin_r;
    double half_length, half_width;
    double z_top, z_bottom;
    Rgb color;
    Surface surface;
    int box;             // index among the scene's boxes, -1 for an arm
    int u0, u1, v0, v1;  // the pixels that can see it
};

struct Hit {
    double t = 0;  // along the ray: the depth, for a ray from the camera
    int object = kNothing;
    bool side = false;
    Vec point{0, 0, 0};  // in floor coordinates
};

// Where the ray o + t d (d.z > 0) enters and leaves the solid: [lo, hi].
bool Span(const Solid& s, const Vec& o, const Vec& d, double& lo, double& hi, bool& side);

// The scene's boxes (first, in order) and arms as solids, each with the pixels that can see it.
std::vector<Solid> Solids(const Scene& scene, const rs2_intrinsics& intrinsics, const Pose& pose);

// Box-local coordinates of a floor point: along the length and across it, from the centre.
void Local(const Solid& s, const Vec& point, double& along, double& across);

// Calls `emit(index, hit)` for every pixel, row by row.
template <class Emit>
void Trace(const Scene& scene, const rs2_intrinsics& in, const Pose& pose,
           const std::vector<Solid>& solids, Emit emit) {
    const Vec origin{0, 0, 0};
    std::vector<const Solid*> row_solids;
    row_solids.reserve(solids.size());
    for (int v = 0; v < in.height; ++v) {
        row_solids.clear();
        for (const Solid& solid : solids) {
            if (v >= solid.v0 && v <= solid.v1) {
                row_solids.push_back(&solid);
            }
        }
        const double b = (v - static_cast<double>(in.ppy)) / in.fy;
        const size_t row = static_cast<size_t>(v) * static_cast<size_t>(in.width);
        for (int u = 0; u < in.width; ++u) {
            const double a = (u - static_cast<double>(in.ppx)) / in.fx;
            const Vec d = pose.ToFloor({a, b, 1});
            Hit hit;
            if (d.z > 0) {
                hit.t = scene.floor_distance / d.z;
                hit.object = kFloor;
                for (const Solid* solid : row_solids) {
                    double lo;
                    double hi;
                    bool side;
                    if (u >= solid->u0 && u <= solid->u1 && Span(*solid, origin, d, lo, hi, side) &&
                        lo > 0 && lo < hit.t) {
                        hit.t = lo;
                        hit.object = static_cast<int>(solid - solids.data());
                        hit.side = side;
                    }
                }
                hit.point = hit.t * d;
            }
            emit(row + static_cast<size_t>(u), hit);
        }
    }
}

}  // namespace simcam::detail
