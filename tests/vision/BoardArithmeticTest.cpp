// The pixel size's extended-precision arithmetic gives the board's doubles, bit for bit, on x86
// as on AArch64: exact values at the limits, and over every floor distance calibration can fix.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "ImageSteps.h"

namespace {

using visionmod::PxmmAcross;

// The floor distance that calibration fixes from a centre pixel holding `z16` at the camera's
// depth unit of 1 mm: metres in single precision as the camera library gives them, times 1000
// in single precision.
double CalibratedFloorMm(int z16) {
    const float metres = static_cast<float>(z16) * 0.001f;
    return metres * 1000.0f;
}

TEST(BoardArithmetic, PixelSizeIsExactAtTheLimits) {
    struct Case {
        const char* what;
        int pixels;
        double distance;
        double angle;
        double expected;
    };
    const Case cases[] = {
        {"default fields of view, floor 1500 mm", 1280, 1500, 65, 1.4931334237675622},
        {"", 720, 1500, 40, 1.5165426427758433},
        // x86's 80-bit long double rounds these to the next double up.
        {"floor 1012 mm", 1280, CalibratedFloorMm(1012), 65, 1.0073674106576029},
        {"floor 253 mm", 1280, CalibratedFloorMm(253), 65, 0.25184185266440073},
        {"floor 22155 mm", 720, CalibratedFloorMm(22155), 40, 22.399334833799202},
        {"nearest floor calibration accepts", 1280, 31, 65, 0.030858090757862951},
        {"", 720, 31, 40, 0.031341881284034097},
        {"farthest floor the camera reports", 1280, CalibratedFloorMm(65535), 65,
         65.235003172773077},
        {"largest MAX_DEPTH", 1280, 200000, 65, 199.08445650234162},
        {"", 720, 200000, 40, 202.20568570344577},
        {"MAX_DEPTH before calibration", 1280, 16, 65, 0.015926756520187331},
        {"no field of view", 1280, 1500, 0, 0},
        {"tiniest field of view", 1280, 31, 1e-30, 4.2269692821737674e-34},
        // Near the tangent's pole the 80-bit result is not even of the same sign.
        {"field of view 180", 1280, 1500, 180, 9.9331624742330431e+33},
        {"just under 180", 1280, 200000, 179.99998474121094, 2346835128.8558378},
        {"largest field of view", 1280, 1500, 2000, -13.292066764729006},
        {"", 720, 200000, 2000, -3150.7121220098388},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PxmmAcross(c.pixels, c.distance, c.angle), c.expected)
            << c.what << ": " << c.pixels << " px, " << c.distance << " mm, " << c.angle << " deg";
    }
}

TEST(BoardArithmetic, PixelSizesOverEveryCalibratedFloorAreTheBoards) {
    // FNV-1a over the bits of the pixel sizes across and down, with the default fields of view,
    // for every floor from the nearest that calibration accepts to the farthest the camera
    // reports. Taken on AArch64 under emulation and on x86; with x86's own long double 24 of
    // these 131010 doubles differ.
    std::uint64_t digest = 14695981039346656037u;
    auto add = [&digest](double value) {
        std::uint64_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        for (int i = 0; i < 8; ++i) {
            digest ^= (bits >> (8 * i)) & 0xff;
            digest *= 1099511628211u;
        }
    };
    for (int z16 = 31; z16 <= 65535; ++z16) {
        add(PxmmAcross(1280, CalibratedFloorMm(z16), 65));
        add(PxmmAcross(720, CalibratedFloorMm(z16), 40));
    }
    EXPECT_EQ(digest, 0x2b4dd938bfd50b05u);
}

}  // namespace
