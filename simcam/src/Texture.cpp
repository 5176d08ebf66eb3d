// Concrete floors and cardboard boxes: patterns with the detail and the contrast of a real
// camera's pictures.
#include "Texture.h"

#include <algorithm>
#include <cmath>

#include "Random.h"

namespace simcam::detail {

namespace {

Rgb Mixed(const Rgb& a, const Rgb& b, double share_of_b) {
    return Rgb{Channel(a.r + (b.r - a.r) * share_of_b), Channel(a.g + (b.g - a.g) * share_of_b),
               Channel(a.b + (b.b - a.b) * share_of_b)};
}

}  // namespace

std::uint8_t Channel(double value) {
    return static_cast<std::uint8_t>(std::clamp(std::lround(value), 0L, 255L));
}

Rgb Shifted(const Rgb& color, double delta) {
    return Rgb{Channel(color.r + delta), Channel(color.g + delta), Channel(color.b + delta)};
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

}  // namespace simcam::detail
