// The top-face method's shadow test on a small synthetic depth frame: a floor 1500 mm straight
// below, a run of pixels without depth, and what stands right of it.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "FloorGeometry.h"
#include "TopFaceReach.h"

namespace {

using visionmod::DepthValues;
using visionmod::FloorFrame;
using visionmod::FloorModel;
using visionmod::topface::InShadow;

constexpr int kWidth = 200;
constexpr int kHeight = 100;
constexpr int kRow = 50;
// Pixels without depth from this column up to `kRunEnd`; the pixel tested is the last of them.
constexpr int kRunStart = 80;
constexpr int kRunEnd = 90;

rs2_intrinsics Optics() {
    rs2_intrinsics optics{};
    optics.width = kWidth;
    optics.height = kHeight;
    optics.ppx = kWidth / 2.0F;
    optics.ppy = kHeight / 2.0F;
    optics.fx = 600;
    optics.fy = 600;
    return optics;
}

struct Frame {
    std::vector<std::uint16_t> mm =
        std::vector<std::uint16_t>(static_cast<size_t>(kWidth) * kHeight, 1500);

    void Set(int u, int v, std::uint16_t value) {
        mm[static_cast<size_t>(v) * kWidth + static_cast<size_t>(u)] = value;
    }
    DepthValues Values() const { return {mm.data(), kWidth, kHeight, 1.0}; }
};

// A flying pixel right next to the run (a floor pixel the camera mixed with a dark part that lost
// its depth) casts no shadow over it; a surface there does, and so does a lone pixel farther on,
// such as a box's corner.
TEST(TopFaceShadow, OnlyASurfaceRightNextToARunCastsItsShadow) {
    const struct {
        const char* name;
        std::vector<int> nearColumns;  // pixels 1300 mm away in the run's row
        bool shadow;
    } cases[] = {
        {"the floor alone", {}, false},
        {"a flying pixel next to the run", {kRunEnd + 1}, false},
        {"a surface next to the run", {kRunEnd + 1, kRunEnd + 2, kRunEnd + 3}, true},
        {"a lone pixel two pixels on", {kRunEnd + 2}, true},
    };
    FloorModel model;
    model.distanceMm = 1500;
    const FloorFrame floor(Optics(), model, {0, 0});
    for (const auto& c : cases) {
        Frame frame;
        for (int u = kRunStart; u <= kRunEnd; ++u) {
            frame.Set(u, kRow, 0);
        }
        for (const int u : c.nearColumns) {
            frame.Set(u, kRow, 1300);
        }
        EXPECT_EQ(InShadow(frame.Values(), floor, 600, {kRunEnd, kRow},
                           std::numeric_limits<double>::infinity()),
                  c.shadow)
            << c.name;
    }
}

}  // namespace
