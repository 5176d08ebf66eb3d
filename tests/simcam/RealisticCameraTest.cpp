// The realistic camera's features, each on its own against the same scene without it:
// correlated noise, flying pixels, occlusion shadows, dark and shiny tops, and texture.
#include <gtest/gtest.h>
#include <simcam/scene.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "SimcamTestSupport.h"

namespace {

using simcamtest::MeanAndDeviation;

constexpr int kWidth = 1280;
constexpr int kHeight = 720;

simcam::Scene SceneOf(const std::string& toml) {
    return simcam::ParseScene(toml, "scene.toml");
}

std::vector<std::uint16_t> Depth(const simcam::Scene& scene, unsigned long long frame = 1) {
    std::vector<std::uint16_t> depth(static_cast<size_t>(kWidth) * kHeight);
    simcam::RenderDepth(scene, scene.depth, frame, depth.data());
    return depth;
}

std::vector<std::uint8_t> Color(const simcam::Scene& scene, unsigned long long frame = 1) {
    std::vector<std::uint8_t> color(static_cast<size_t>(kWidth) * kHeight * 3);
    simcam::RenderColor(scene, scene.color, RS2_FORMAT_RGB8, frame, color.data());
    return color;
}

size_t At(int u, int v) {
    return static_cast<size_t>(v) * kWidth + static_cast<size_t>(u);
}

// A 400 x 300 x 200 box in the middle of a floor 1500 mm away, with extra lines per table.
std::string BoxScene(const std::string& camera, const std::string& box, const std::string& noise) {
    return "[camera]\nfloor_distance = 1500\n" + camera +
           "\n[[box]]\nlength = 400\nwidth = 300\nheight = 200\n" + box + "\n[noise]\n" + noise +
           "\n";
}

// Correlation of the depth's deviation from the mean with itself `lag` pixels to the right.
double Correlation(const std::vector<std::uint16_t>& depth, int lag) {
    double sum = 0;
    for (const std::uint16_t value : depth) {
        sum += value;
    }
    const double mean = sum / static_cast<double>(depth.size());
    double products = 0;
    double squares = 0;
    for (int v = 0; v < kHeight; ++v) {
        for (int u = 0; u + lag < kWidth; ++u) {
            const double a = depth[At(u, v)] - mean;
            const double b = depth[At(u + lag, v)] - mean;
            products += a * b;
            squares += a * a;
        }
    }
    return products / squares;
}

TEST(CorrelatedNoise, NeighboursShareTheirNoiseOverTheWindowAndTheDeviationStays) {
    struct Case {
        int window;
        double lag1_min, lag1_max;
    };
    // A box of 4 pixels overlaps itself by 3/4 one pixel along; not at all 4 pixels along.
    for (const Case& c : {Case{0, -0.03, 0.03}, Case{1, -0.03, 0.03}, Case{4, 0.7, 0.8}}) {
        std::ostringstream toml;
        toml << "[camera]\nfloor_distance = 2000\n[noise]\nsigma_at_1m = 2.0\ncorrelation = "
             << c.window << "\n";
        const std::vector<std::uint16_t> depth = Depth(SceneOf(toml.str()));
        EXPECT_GT(Correlation(depth, 1), c.lag1_min) << c.window;
        EXPECT_LT(Correlation(depth, 1), c.lag1_max) << c.window;
        EXPECT_NEAR(Correlation(depth, c.window + 1), 0, 0.03) << c.window;
        EXPECT_NEAR(MeanAndDeviation(depth).second, 2.0 * 2 * 2, 0.4) << c.window;
    }
}

// Pixels that have a 4-neighbour on another surface more than `jump` mm away in `depth`.
std::vector<bool> EdgePixels(const std::vector<std::uint16_t>& depth, int jump) {
    std::vector<bool> edge(depth.size());
    for (int v = 1; v + 1 < kHeight; ++v) {
        for (int u = 1; u + 1 < kWidth; ++u) {
            const int here = depth[At(u, v)];
            for (const size_t n : {At(u - 1, v), At(u + 1, v), At(u, v - 1), At(u, v + 1)}) {
                edge[At(u, v)] = edge[At(u, v)] || std::abs(depth[n] - here) > jump;
            }
        }
    }
    return edge;
}

TEST(FlyingPixels, AlongDepthEdgesDepthsLieBetweenTheTwoSurfaces) {
    const std::vector<std::uint16_t> clean = Depth(SceneOf(BoxScene("", "", "")));
    const simcam::Scene flying = SceneOf(BoxScene("", "", "flying_pixels = true"));
    const std::vector<std::uint16_t> depth = Depth(flying);
    const std::vector<bool> edge = EdgePixels(clean, 25);
    int edges = 0;
    int between = 0;
    int elsewhere = 0;
    for (size_t i = 0; i < depth.size(); ++i) {
        if (!edge[i]) {
            elsewhere += depth[i] != clean[i];
            continue;
        }
        ++edges;
        between += depth[i] > 1300 && depth[i] < 1500;
    }
    // Both sides of the top's outline, about 2 x (309 + 228) pixels each.
    EXPECT_GT(edges, 4 * (309 + 228) - 40);
    EXPECT_GT(between, edges * 95 / 100);
    EXPECT_EQ(elsewhere, 0);
    // The mix changes from frame to frame, as the stereo matcher's does.
    EXPECT_NE(Depth(flying, 2), depth);
}

// The second imager sits one baseline to the image's right, so it cannot see a strip of floor
// on the left of a tall box: baseline * height / (floor - height) mm wide where the depth camera
// sees the floor, and none on the right.
TEST(Shadows, FloorLeftOfATallBoxHasNoDepthOverTheBaselineShare) {
    struct Case {
        const char* model;
        double baseline;
    };
    for (const Case& c : {Case{"D415", 55}, Case{"D435", 50}}) {
        const std::string box = "[[box]]\nlength = 300\nwidth = 300\nheight = 400\n";
        const std::string camera = std::string("[camera]\nfloor_distance = 1500\nmodel = \"") +
                                   c.model + "\"\nfov = [65.0, 40.0]\n";
        const simcam::Scene scene = SceneOf(camera + box + "[noise]\nshadows = true\n");
        const std::vector<std::uint16_t> depth = Depth(scene);
        const std::vector<std::uint16_t> plain = Depth(SceneOf(camera + box));
        EXPECT_EQ(std::count(plain.begin(), plain.end(), 0), 0) << "only with shadows = true";
        // Floor points seen past the top's left edge (x < -150 * 1500 / 1100), and whether the
        // segment from the second imager at (baseline, 0, 0) passes over the box's top.
        const double seen_from = -150 * 1500.0 / 1100;
        const double shadow_from = c.baseline - (150 + c.baseline) * 1500 / 1100;
        int shadowed = 0;
        const rs2_intrinsics& in = scene.depth;
        for (int u = 0; u < kWidth; ++u) {
            const double x = (u - in.ppx) / in.fx * 1500;
            const int value = depth[At(u, 360)];
            if (x < seen_from - 1 && x > shadow_from + 1) {
                EXPECT_EQ(value, 0) << c.model << " column " << u;
            } else if (x < shadow_from - 1 || x > -seen_from + 1) {
                EXPECT_EQ(value, plain[At(u, 360)]) << c.model << " column " << u;
            }
            shadowed += value == 0;
        }
        EXPECT_NEAR(shadowed, c.baseline * 400 / 1100 * in.fx / 1500, 1.5) << c.model;
    }
}

TEST(Surfaces, DarkAndShinyTopsLoseDepthInPatches) {
    struct Case {
        const char* surface;
        double lost_min, lost_max;
    };
    const Case cases[] = {{"matte", 0, 0}, {"dark", 0.05, 0.45}, {"shiny", 0.05, 0.6}};
    const std::vector<std::uint16_t> plain = Depth(SceneOf(BoxScene("", "", "")));
    for (const Case& c : cases) {
        const simcam::Scene scene =
            SceneOf(BoxScene("", std::string("surface = \"") + c.surface + "\"", ""));
        const std::vector<std::uint16_t> depth = Depth(scene);
        int top = 0;
        int lost = 0;
        int floor_lost = 0;
        for (size_t i = 0; i < depth.size(); ++i) {
            if (plain[i] == 1300) {
                ++top;
                lost += depth[i] == 0;
            } else {
                floor_lost += depth[i] != plain[i];
            }
        }
        const double share = static_cast<double>(lost) / top;
        EXPECT_GE(share, c.lost_min) << c.surface;
        EXPECT_LE(share, c.lost_max) << c.surface;
        EXPECT_EQ(floor_lost, 0) << c.surface;
        // The patches keep their places on the whole and change at their rims.
        const std::vector<std::uint16_t> next = Depth(scene, 2);
        int changed = 0;
        for (size_t i = 0; i < depth.size(); ++i) {
            changed += (depth[i] == 0) != (next[i] == 0);
        }
        EXPECT_LE(changed, lost / 2) << c.surface;
        if (lost > 0) {
            EXPECT_GT(changed, 0) << c.surface;
        }
    }
    // A shiny top mirrors the projector back into the camera straight below it: no depth
    // within a few centimetres of that point.
    const std::vector<std::uint16_t> shiny =
        Depth(SceneOf(BoxScene("", "surface = \"shiny\"", "")));
    for (const auto& [u, v] : {std::pair(640, 360), std::pair(660, 360), std::pair(640, 340)}) {
        EXPECT_EQ(shiny[At(u, v)], 0) << u << ", " << v;
    }
}

TEST(Texture, ColourHasPatternAndSensorNoiseAroundTheSceneColours) {
    const std::string scene_text = "[camera]\nfloor_distance = 1500\ntexture = true\n";
    const simcam::Scene textured = SceneOf(scene_text);
    const std::vector<std::uint8_t> first = Color(textured, 1);
    EXPECT_EQ(first, Color(textured, 1));
    EXPECT_NE(first, Color(textured, 2));  // new sensor noise in every frame
    // The floor keeps its colour on the whole, and no two neighbours are alike for long.
    double sum = 0;
    int repeats = 0;
    for (size_t i = 0; i + 3 < first.size(); i += 3) {
        sum += first[i];
        repeats += first[i] == first[i + 3];
    }
    const double pixels = static_cast<double>(first.size() / 3);
    EXPECT_NEAR(sum / pixels, 118, 6);
    EXPECT_LT(repeats / pixels, 0.25);
    const std::vector<std::uint8_t> flat = Color(SceneOf("[camera]\nfloor_distance = 1500\n"));
    EXPECT_TRUE(std::all_of(flat.begin(), flat.end(), [](std::uint8_t c) { return c == 118; }));
}

// PNG size of the raw colour frame, through the render tool's pictures (OpenCV's default PNG
// settings, as the vision module writes its pictures). A real camera's 1280 x 720 colour
// picture takes a megabyte or more.
TEST(Texture, ColourPicturesCompressLikeARealCamerasOnes) {
    const testsupport::TempDir out;
    for (const bool texture : {false, true}) {
        const std::string scene = out / (texture ? "textured.toml" : "plain.toml");
        testsupport::WriteFile(scene, BoxScene(texture ? "texture = true" : "", "", ""));
        testsupport::ChildProcess tool(SIMCAM_RENDER_BINARY, {scene, out.path()});
        ASSERT_EQ(tool.WaitExit(), 0) << tool.Errors();
        const size_t size = testsupport::ReadFile(out / "color.png").size();
        if (texture) {
            EXPECT_GT(size, 1000000u);
        } else {
            EXPECT_LT(size, 100000u);
        }
    }
}

}  // namespace
