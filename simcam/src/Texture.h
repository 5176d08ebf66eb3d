// What the surfaces look like in colour when a scene asks for texture, and the arithmetic of
// colour channels.
#pragma once

#include <simcam/scene.h>

#include <cstdint>

namespace simcam::detail {

// A channel value rounded and held within 0 to 255.
std::uint8_t Channel(double value);
// Every channel moved by `delta`.
Rgb Shifted(const Rgb& color, double delta);

// Concrete in tiles at floor point (x, y) mm.
Rgb FloorTexture(const Rgb& base, std::uint64_t seed, double x, double y);
// Cardboard at (along, across) mm from the box's centre; on the top also tape and a label.
Rgb BoxTexture(const Box& box, const Rgb& base, std::uint64_t seed, double along, double across,
               bool top);

}  // namespace simcam::detail
