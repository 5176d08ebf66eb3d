// Renders a scene by casting each pixel's ray from the camera, in the camera's pose: the nearest
// of the floor, the boxes and the arms is what the pixel sees. The camera's flaws (noise,
// flying pixels, occlusion shadows, lost depth on dark and shiny tops, sensor noise in colour)
// are applied to that true picture.
#include <simcam/scene.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace simcam {
namespace {

constexpr double kPi = 3.14159265358979323846;
// Far enough that an arm's far end lies outside the view of any camera a scene can describe.
constexpr double kArmLength = 1e7;
constexpr int kFloor = -1;    // object index of the floor
constexpr int kNothing = -2;  // a ray that never comes down to the floor

struct Vec {
    double x, y, z;
};

Vec operator-(const Vec& a, const Vec& b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
Vec operator*(double k, const Vec& a) {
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
Pose PoseOf(const Scene& scene) {
    const double ax = scene.tilt_x * kPi / 180;
    const double ay = scene.tilt_y * kPi / 180;
    const double cx = std::cos(ax);
    const double sx = std::sin(ax);
    const double cy = std::cos(ay);
    const double sy = std::sin(ay);
    return Pose{{{cy, 0, sy}, {sx * sy, cx, -sx * cy}, {-cx * sy, sx, cx * cy}}};
}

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
                behind = behind || c.z <= 0;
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

std::vector<Solid> Solids(const Scene& scene, const rs2_intrinsics& intrinsics, const Pose& pose) {
    std::vector<Solid> solids;
    solids.reserve(scene.boxes.size() + scene.arms.size());
    for (size_t i = 0; i < scene.boxes.size(); ++i) {
        const Box& box = scene.boxes[i];
        const double angle = box.rotation * kPi / 180;
        solids.push_back(Solid{box.x, box.y, std::cos(angle), std::sin(angle), box.length / 2,
                               box.width / 2, scene.floor_distance - box.height,
                               scene.floor_distance, box.color, box.surface, static_cast<int>(i), 0,
                               0, 0, 0});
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

std::uint64_t Mix(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// The per-frame part of Jitter's hash, worked out once for all the pixels of a frame.
std::uint64_t FrameKey(std::uint64_t seed, unsigned long long frame) {
    return Mix(seed ^ Mix(frame));
}

// Zero mean, unit standard deviation, a pure function of the frame's key and the pixel: the sum
// of four uniform variables (Irwin-Hall), which is close enough to Gaussian for depth jitter.
double Jitter(std::uint64_t frame_key, size_t pixel) {
    const std::uint64_t bits = Mix(frame_key ^ pixel);
    double sum = 0;
    for (int i = 0; i < 4; ++i) {
        sum += static_cast<double>((bits >> (16 * i)) & 0xFFFF) / 65536.0;
    }
    return (sum - 2.0) * std::sqrt(3.0);
}

// Uniform in [0, 1), a pure function of its arguments.
double Uniform(std::uint64_t seed, std::uint64_t a, std::uint64_t b) {
    return static_cast<double>(Mix(Mix(seed ^ Mix(a)) ^ b) >> 11) * 0x1.0p-53;
}

double Lattice(std::uint64_t seed, double x, double y) {
    return Uniform(seed, static_cast<std::uint64_t>(static_cast<std::int64_t>(std::floor(x))),
                   static_cast<std::uint64_t>(static_cast<std::int64_t>(std::floor(y))));
}

// Smooth noise in [0, 1) that changes over about one unit of x and y.
double Smooth(std::uint64_t seed, double x, double y) {
    const double fx = std::floor(x);
    const double fy = std::floor(y);
    const auto ease = [](double t) { return t * t * (3 - 2 * t); };
    const double tx = ease(x - fx);
    const double ty = ease(y - fy);
    const double top = Lattice(seed, fx, fy) * (1 - tx) + Lattice(seed, fx + 1, fy) * tx;
    const double bottom = Lattice(seed, fx, fy + 1) * (1 - tx) + Lattice(seed, fx + 1, fy + 1) * tx;
    return top * (1 - ty) + bottom * ty;
}

// Seeds of the independent random patterns, mixed with the scene's seed.
constexpr std::uint64_t kFlyingSeed = 0x666C79;
constexpr std::uint64_t kSurfaceSeed = 0x73757266;
constexpr std::uint64_t kTextureSeed = 0x74657874;
constexpr std::uint64_t kSensorSeed = 0x73656E73;

// Where the top of a box of `surface` returns no depth in frame set `frame`, at (along,
// across) mm from its centre. `specular` is the point's distance (mm) from the one that mirrors
// the projector back into the camera, straight below it. The blotches keep their places on the
// whole and change at their rims from frame set to frame set, as a stereo matcher's do.
bool LosesDepth(Surface surface, std::uint64_t seed, unsigned long long frame, double along,
                double across, double specular) {
    const std::uint64_t moving = Mix(seed ^ Mix(frame));
    switch (surface) {
        case Surface::Matte:
            return false;
        case Surface::Dark:
            // Too little of the pattern comes back, in blotches some centimetres across.
            return Smooth(seed, along / 45, across / 45) * 0.7 +
                       Smooth(seed + 1, along / 12, across / 12) * 0.15 +
                       Smooth(moving, along / 25, across / 25) * 0.15 >
                   0.66;
        case Surface::Shiny:
            // The projector's glare, and streaks of gloss along the top.
            return specular < 45 || Smooth(seed, along / 90, across / 9) * 0.8 +
                                            Smooth(moving, along / 40, across / 10) * 0.2 >
                                        0.78;
    }
    return false;
}

// Noise of unit standard deviation for every pixel, correlated over `window` pixels: the
// independent jitter averaged over a window x window square, rescaled.
std::vector<double> NoiseField(const Scene& scene, const rs2_intrinsics& in,
                               unsigned long long frame) {
    const size_t width = static_cast<size_t>(in.width);
    const size_t height = static_cast<size_t>(in.height);
    std::vector<double> field(width * height);
    const std::uint64_t key = FrameKey(scene.noise_seed, frame);
    for (size_t i = 0; i < field.size(); ++i) {
        field[i] = Jitter(key, i);
    }
    const size_t window = static_cast<size_t>(scene.noise_correlation);
    if (window <= 1) {
        return field;
    }
    // The window around pixel i along a line of `length`, cut short at the borders; the count
    // of its pixels rescales the sum.
    const auto span = [window](size_t i, size_t length) {
        const size_t first = i >= window / 2 ? i - window / 2 : 0;
        return std::pair(first, std::min(length, first + window));
    };
    std::vector<double> across(field.size());
    std::vector<double> prefix(width + 1);
    for (size_t v = 0; v < height; ++v) {
        const double* row = field.data() + v * width;
        for (size_t u = 0; u < width; ++u) {
            prefix[u + 1] = prefix[u] + row[u];
        }
        for (size_t u = 0; u < width; ++u) {
            const auto [first, end] = span(u, width);
            across[v * width + u] = prefix[end] - prefix[first];
        }
    }
    // Down the columns, a running sum of the rows inside the window.
    std::vector<double> sums(width);
    size_t lo = 0;
    size_t hi = 0;
    for (size_t v = 0; v < height; ++v) {
        const auto [first, end] = span(v, height);
        for (; hi < end; ++hi) {
            for (size_t u = 0; u < width; ++u) {
                sums[u] += across[hi * width + u];
            }
        }
        for (; lo < first; ++lo) {
            for (size_t u = 0; u < width; ++u) {
                sums[u] -= across[lo * width + u];
            }
        }
        for (size_t u = 0; u < width; ++u) {
            const auto [left, right] = span(u, width);
            field[v * width + u] =
                sums[u] / std::sqrt(static_cast<double>((right - left) * (end - first)));
        }
    }
    return field;
}

// Along an occlusion edge a stereo camera mixes the two surfaces: each pixel whose neighbour
// lies on another object more than this far away gets a depth between the two.
constexpr double kEdgeJumpMm = 25;

void FlyingPixels(const Scene& scene, const rs2_intrinsics& in, unsigned long long frame,
                  const std::vector<int>& objects, const std::vector<double>& clean,
                  std::vector<double>& depth) {
    const int width = in.width;
    for (int v = 0; v < in.height; ++v) {
        for (int u = 0; u < width; ++u) {
            const size_t i =
                static_cast<size_t>(v) * static_cast<size_t>(width) + static_cast<size_t>(u);
            if (clean[i] == 0) {
                continue;
            }
            double jump = 0;
            const auto look = [&](int du, int dv) {
                const int nu = u + du;
                const int nv = v + dv;
                if (nu < 0 || nu >= width || nv < 0 || nv >= in.height) {
                    return;
                }
                const size_t n =
                    static_cast<size_t>(nv) * static_cast<size_t>(width) + static_cast<size_t>(nu);
                const double difference = clean[n] - clean[i];
                if (clean[n] != 0 && objects[n] != objects[i] &&
                    std::abs(difference) > std::abs(jump)) {
                    jump = difference;
                }
            };
            look(-1, 0);
            look(1, 0);
            look(0, -1);
            look(0, 1);
            if (std::abs(jump) > kEdgeJumpMm) {
                depth[i] = clean[i] + Uniform(scene.noise_seed ^ kFlyingSeed, frame, i) * jump;
            }
        }
    }
}

// Whether the second imager's view of `point` is blocked, so the camera cannot match it.
bool Shadowed(const Scene& scene, const Pose& pose, const std::vector<Solid>& solids,
              const Vec& point) {
    const Vec imager = pose.ToFloor({StereoBaseline(scene.model), 0, 0});
    const Vec towards = point - imager;
    if (towards.z <= 0) {
        return false;
    }
    // A solid entered before the point, short of a hair's breadth, stands in the way.
    constexpr double kBefore = 1 - 1e-6;
    for (const Solid& solid : solids) {
        double lo;
        double hi;
        bool side;
        if (Span(solid, imager, towards, lo, hi, side) && lo < kBefore && hi > 0) {
            return true;
        }
    }
    return false;
}

// Box-local coordinates of a floor point: along the length and across it, from the centre.
void Local(const Solid& s, const Vec& point, double& along, double& across) {
    const double dx = point.x - s.cx;
    const double dy = point.y - s.cy;
    along = s.cos_r * dx + s.sin_r * dy;
    across = -s.sin_r * dx + s.cos_r * dy;
}

std::uint8_t Channel(double value) {
    return static_cast<std::uint8_t>(std::clamp(std::lround(value), 0L, 255L));
}

Rgb Shifted(const Rgb& color, double delta) {
    return Rgb{Channel(color.r + delta), Channel(color.g + delta), Channel(color.b + delta)};
}

Rgb Mixed(const Rgb& a, const Rgb& b, double share_of_b) {
    return Rgb{Channel(a.r + (b.r - a.r) * share_of_b), Channel(a.g + (b.g - a.g) * share_of_b),
               Channel(a.b + (b.b - a.b) * share_of_b)};
}

// Concrete in tiles: blotches, grain, specks and the grout lines between 600 mm tiles.
Rgb FloorTexture(const Rgb& base, std::uint64_t seed, double x, double y) {
    double delta = 24 * (Smooth(seed, x / 350, y / 350) - 0.5) +
                   14 * (Smooth(seed + 1, x / 45, y / 45) - 0.5) +
                   12 * (Lattice(seed + 2, x / 1.5, y / 1.5) - 0.5);
    if (Lattice(seed + 3, x / 6, y / 6) > 0.985) {
        delta -= 40;
    }
    const auto grout = [](double c) {
        const double within = c - 600 * std::floor(c / 600);
        return within < 4 || within > 596;
    };
    if (grout(x) || grout(y)) {
        delta -= 38;
    }
    return Shifted(base, delta);
}

// Cardboard with its fibres along the length, packing tape down the middle of the top and a
// shipping label with a barcode and lines of print on one quarter of it.
Rgb BoxTexture(const Box& box, const Rgb& base, std::uint64_t seed, double along, double across,
               bool top) {
    seed ^= Mix(static_cast<std::uint64_t>(box.length * 1000 + box.width));
    const Rgb cardboard =
        Shifted(base, 18 * (Smooth(seed, along / 6, across / 70) - 0.5) +
                          10 * (Lattice(seed + 1, along / 0.8, across / 0.8) - 0.5));
    if (!top) {
        return cardboard;
    }
    constexpr double kTapeHalfWidth = 24;
    if (std::abs(across) < kTapeHalfWidth) {
        const double gloss = 30 * (Smooth(seed + 2, along / 25, across / 8) - 0.5);
        return Shifted(Mixed(cardboard, Rgb{226, 198, 150}, 0.5), gloss);
    }
    const double label_width = std::min(100.0, box.length / 2 - 20);
    const double label_height = std::min(70.0, box.width / 2 - kTapeHalfWidth - 10);
    const double lx = along - box.length / 4 + label_width / 2;
    const double ly = across - (kTapeHalfWidth + 5);
    if (label_width <= 0 || label_height <= 0 || lx < 0 || lx > label_width || ly < 0 ||
        ly > label_height) {
        return cardboard;
    }
    const Rgb paper = Shifted(Rgb{238, 238, 232}, 6 * (Lattice(seed + 3, lx, ly) - 0.5));
    const Rgb ink{32, 32, 36};
    if (ly > 5 && ly < 30 && lx > 6 && lx < label_width - 6) {
        return Lattice(seed + 4, lx / 0.7, 0) > 0.55 ? ink : paper;
    }
    const double line = (ly - 34) / 5;
    if (line >= 0 && line - std::floor(line) < 0.6 && lx > 6 &&
        lx < 6 + (label_width - 12) * (0.4 + 0.6 * Lattice(seed + 5, 0, line))) {
        return Lattice(seed + 6, lx / 2.2, line) > 0.3 ? Shifted(ink, 40) : paper;
    }
    return paper;
}

// The colour of every pixel in RGB order, before the sensor's noise and the frame's format.
std::vector<Rgb> ColorPicture(const Scene& scene, const rs2_intrinsics& in) {
    const Pose pose = PoseOf(scene);
    const std::vector<Solid> solids = Solids(scene, in, pose);
    const std::uint64_t seed = scene.noise_seed ^ kTextureSeed;
    std::vector<Rgb> picture(static_cast<size_t>(in.width) * static_cast<size_t>(in.height));
    Trace(scene, in, pose, solids, [&](size_t index, const Hit& hit) {
        if (hit.object == kNothing) {
            return;
        }
        Rgb color;
        if (hit.object == kFloor) {
            color = scene.texture ? FloorTexture(scene.floor_color, seed, hit.point.x, hit.point.y)
                                  : scene.floor_color;
        } else {
            const Solid& solid = solids[static_cast<size_t>(hit.object)];
            color = solid.color;
            if (scene.texture) {
                double along;
                double across;
                Local(solid, hit.point, along, across);
                color =
                    solid.box >= 0
                        ? BoxTexture(scene.boxes[static_cast<size_t>(solid.box)], color, seed,
                                     along, across, !hit.side)
                        : Shifted(color, 20 * (Smooth(seed + 7, along / 30, across / 30) - 0.5));
            }
            if (hit.side) {
                // Sides are shaded so that a box's outline shows in the picture.
                color = Rgb{static_cast<std::uint8_t>(color.r * 3 / 4),
                            static_cast<std::uint8_t>(color.g * 3 / 4),
                            static_cast<std::uint8_t>(color.b * 3 / 4)};
            }
        }
        picture[index] = color;
    });
    return picture;
}

// BT.601 in video range, as the camera's YUYV mode delivers it.
void ToYuyv(const std::vector<Rgb>& picture, std::uint8_t* out) {
    const auto luma = [](const Rgb& c) {
        return Channel(16 + 0.257 * c.r + 0.504 * c.g + 0.098 * c.b);
    };
    for (size_t i = 0; i + 1 < picture.size(); i += 2, out += 4) {
        const Rgb& first = picture[i];
        const Rgb& second = picture[i + 1];
        const double r = (first.r + second.r) / 2.0;
        const double g = (first.g + second.g) / 2.0;
        const double b = (first.b + second.b) / 2.0;
        out[0] = luma(first);
        out[1] = Channel(128 - 0.148 * r - 0.291 * g + 0.439 * b);
        out[2] = luma(second);
        out[3] = Channel(128 + 0.439 * r - 0.368 * g - 0.071 * b);
    }
}

}  // namespace

double StereoBaseline(CameraModel model) {
    return model == CameraModel::D435 ? 50 : 55;
}

bool DepthVaries(const Scene& scene) {
    return scene.noise_at_1m > 0 || scene.flying_pixels ||
           std::any_of(scene.boxes.begin(), scene.boxes.end(),
                       [](const Box& box) { return box.surface != Surface::Matte; });
}

bool ColorVaries(const Scene& scene) {
    return scene.texture;
}

int BytesPerPixel(rs2_format format) {
    return format == RS2_FORMAT_Z16 || format == RS2_FORMAT_YUYV ? 2 : 3;
}

DepthRenderer::DepthRenderer(const Scene& scene, const rs2_intrinsics& intrinsics)
    : scene_(scene), intrinsics_(intrinsics) {
    const Pose pose = PoseOf(scene);
    const std::vector<Solid> solids = Solids(scene, intrinsics, pose);
    const size_t count =
        static_cast<size_t>(intrinsics.width) * static_cast<size_t>(intrinsics.height);
    depth_.assign(count, 0);
    objects_.assign(count, kNothing);
    Trace(scene, intrinsics, pose, solids, [&](size_t index, const Hit& hit) {
        objects_[index] = hit.object;
        if (hit.object == kNothing) {
            return;
        }
        const Solid* solid = hit.object >= 0 ? &solids[static_cast<size_t>(hit.object)] : nullptr;
        if (solid && !hit.side && solid->surface != Surface::Matte) {
            TopPoint top{
                index,
                solid->surface,
                0,
                0,
                std::hypot(hit.point.x, hit.point.y),
                scene.noise_seed ^ kSurfaceSeed ^ Mix(static_cast<std::uint64_t>(hit.object))};
            Local(*solid, hit.point, top.along, top.across);
            tops_.push_back(top);
        }
        if (scene.shadows && Shadowed(scene, pose, solids, hit.point)) {
            return;
        }
        depth_[index] = hit.t;
    });
    for (const NoDepthPatch& patch : scene.no_depth) {
        const int x_end = std::min(patch.x + patch.width, intrinsics.width);
        const int y_end = std::min(patch.y + patch.height, intrinsics.height);
        for (int y = patch.y; y < y_end; ++y) {
            for (int x = patch.x; x < x_end; ++x) {
                depth_[static_cast<size_t>(y) * static_cast<size_t>(intrinsics.width) +
                       static_cast<size_t>(x)] = 0;
            }
        }
    }
}

void DepthRenderer::Render(unsigned long long frame_number, std::uint16_t* depth) const {
    std::vector<double> z = depth_;
    if (scene_.flying_pixels) {
        FlyingPixels(scene_, intrinsics_, frame_number, objects_, depth_, z);
    }
    for (const TopPoint& top : tops_) {
        if (LosesDepth(top.surface, top.seed, frame_number, top.along, top.across, top.specular)) {
            z[top.index] = 0;
        }
    }
    if (scene_.noise_at_1m > 0) {
        const std::vector<double> noise = NoiseField(scene_, intrinsics_, frame_number);
        for (size_t i = 0; i < z.size(); ++i) {
            const double metres = z[i] / 1000;
            z[i] += scene_.noise_at_1m * metres * metres * noise[i];
        }
    }
    for (size_t i = 0; i < z.size(); ++i) {
        const double rounded = std::round(z[i]);
        depth[i] = (rounded >= 1 && rounded <= 65535) ? static_cast<std::uint16_t>(rounded) : 0;
    }
}

ColorRenderer::ColorRenderer(const Scene& scene, const rs2_intrinsics& intrinsics)
    : sensor_noise_(scene.texture),
      seed_(scene.noise_seed ^ kSensorSeed),
      picture_(ColorPicture(scene, intrinsics)) {}

void ColorRenderer::Render(rs2_format format, unsigned long long frame_number,
                           std::uint8_t* pixels) const {
    const std::vector<Rgb>* picture = &picture_;
    std::vector<Rgb> noisy;
    if (sensor_noise_) {
        // The colour sensor's own noise, new in every frame: for each channel the sum of two
        // uniform variables (a triangular distribution), 3 levels of standard deviation.
        constexpr double kScale = 3.0 / 0.40824829 / 1024;
        const std::uint64_t key = FrameKey(seed_, frame_number);
        noisy = picture_;
        for (size_t i = 0; i < noisy.size(); ++i) {
            const std::uint64_t bits = Mix(key ^ i);
            const auto shake = [&](std::uint8_t channel, int shift) {
                const double sum = static_cast<double>(((bits >> shift) & 0x3FF) +
                                                       ((bits >> (shift + 10)) & 0x3FF)) -
                                   1023;
                return Channel(channel + sum * kScale);
            };
            Rgb& pixel = noisy[i];
            pixel = Rgb{shake(pixel.r, 0), shake(pixel.g, 20), shake(pixel.b, 40)};
        }
        picture = &noisy;
    }
    if (format == RS2_FORMAT_YUYV) {
        ToYuyv(*picture, pixels);
        return;
    }
    const bool bgr = format == RS2_FORMAT_BGR8;
    for (const Rgb& color : *picture) {
        pixels[0] = bgr ? color.b : color.r;
        pixels[1] = color.g;
        pixels[2] = bgr ? color.r : color.b;
        pixels += 3;
    }
}

void RenderDepth(const Scene& scene, const rs2_intrinsics& intrinsics,
                 unsigned long long frame_number, std::uint16_t* depth) {
    DepthRenderer(scene, intrinsics).Render(frame_number, depth);
}

void RenderColor(const Scene& scene, const rs2_intrinsics& intrinsics, rs2_format format,
                 unsigned long long frame_number, std::uint8_t* pixels) {
    ColorRenderer(scene, intrinsics).Render(format, frame_number, pixels);
}

}  // namespace simcam
