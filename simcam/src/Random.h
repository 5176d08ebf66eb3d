// Random patterns that are pure functions of a seed and a position: hashes, jitter and smooth
// noise, so that every picture of a scene can be rendered again exactly.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace simcam::detail {

inline std::uint64_t Mix(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// The per-frame part of Jitter's hash, worked out once for all the pixels of a frame.
inline std::uint64_t FrameKey(std::uint64_t seed, unsigned long long frame) {
    return Mix(seed ^ Mix(frame));
}

// Zero mean, unit standard deviation, a pure function of the frame's key and the pixel: the sum
// of four uniform variables (Irwin-Hall), which is close enough to Gaussian for depth jitter.
inline double Jitter(std::uint64_t frame_key, size_t pixel) {
    const std::uint64_t bits = Mix(frame_key ^ pixel);
    double sum = 0;
    for (int i = 0; i < 4; ++i) {
        sum += static_cast<double>((bits >> (16 * i)) & 0xFFFF) / 65536.0;
    }
    return (sum - 2.0) * std::sqrt(3.0);
}

// Uniform in [0, 1), a pure function of its arguments.
inline double Uniform(std::uint64_t seed, std::uint64_t a, std::uint64_t b) {
    return static_cast<double>(Mix(Mix(seed ^ Mix(a)) ^ b) >> 11) * 0x1.0p-53;
}

inline double Lattice(std::uint64_t seed, double x, double y) {
    return Uniform(seed, static_cast<std::uint64_t>(static_cast<std::int64_t>(std::floor(x))),
                   static_cast<std::uint64_t>(static_cast<std::int64_t>(std::floor(y))));
}

// Smooth noise in [0, 1) that changes over about one unit of x and y.
inline double Smooth(std::uint64_t seed, double x, double y) {
    const double fx = std::floor(x);
    const double fy = std::floor(y);
    const auto ease = [](double t) { return t * t * (3 - 2 * t); };
    const double tx = ease(x - fx);
    const double ty = ease(y - fy);
    const double top = Lattice(seed, fx, fy) * (1 - tx) + Lattice(seed, fx + 1, fy) * tx;
    const double bottom = Lattice(seed, fx, fy + 1) * (1 - tx) + Lattice(seed, fx + 1, fy + 1) * tx;
    return top * (1 - ty) + bottom * ty;
}

}  // namespace simcam::detail
