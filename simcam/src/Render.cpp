// Renders a scene by casting each pixel's ray from the camera, in the camera's pose: the nearest
// of the floor, the boxes and the arms is what the pixel sees. The camera's flaws (noise,
// flying pixels, occlusion shadows, lost depth on dark and shiny tops, sensor noise in colour)
// are applied to that true picture.
#include <simcam/scene.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "Geometry.h"
#include "Random.h"
#include "Texture.h"

namespace simcam {

// The renderers are built from the ray casting, patterns and textures of this library.
using namespace detail;

namespace {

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

Axes CameraAxes(const Scene& scene) {
    const Pose pose = PoseOf(scene);
    Axes axes{};
    for (size_t r = 0; r < 3; ++r) {
        for (size_t c = 0; c < 3; ++c) {
            axes[r][c] = pose.m[r][c];
        }
    }
    return axes;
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
