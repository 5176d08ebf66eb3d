// The top-face method as a pure function on rendered frames of scenes whose true sizes are known:
// the floor fitted on the empty scene, then each box measured on one frame set.
#include <simcam/frames.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "Configuration.h"
#include "FloorGeometry.h"
#include "MeasuringMethod.h"
#include "TopFaceMethod.h"

namespace {

using visionmod::FloorModel;
using visionmod::MeasureOutcome;
using visionmod::MeasureResult;

constexpr double kFloorMm = 1500;

// The camera of a scene: exact or realistic depth, its tilt about the image's x and y axes, and
// its height above the floor.
struct CameraCase {
    const char* name;
    bool realistic;
    double tiltX;
    double tiltY;
    double floorMm = kFloorMm;
};

struct Box {
    double length;
    double width;
    double height;
    double x;
    double y;
    double rotation;
};

std::string BoxToml(const Box& box) {
    std::ostringstream toml;
    toml << "\n[[box]]\nlength = " << box.length << "\nwidth = " << box.width
         << "\nheight = " << box.height << "\nx = " << box.x << "\ny = " << box.y
         << "\nrotation = " << box.rotation << "\n";
    return toml.str();
}

// The scene of a camera with `objects` (scene-file tables) on the floor.
std::string SceneText(const CameraCase& camera, const std::string& objects, unsigned seed) {
    std::ostringstream toml;
    toml << "[camera]\nfloor_distance = " << camera.floorMm << "\ntilt = [" << camera.tiltX << ", "
         << camera.tiltY << "]\n"
         << objects << "\n[noise]\nseed = " << seed << "\n";
    if (camera.realistic) {
        toml << "sigma_at_1m = 1.45\ncorrelation = 4\nflying_pixels = true\nshadows = true\n";
    }
    return toml.str();
}

// The depth frames 1 to `count` of a scene, as a pipeline streaming it delivers them.
std::vector<rs2::depth_frame> Render(const std::string& toml, int count = 1) {
    const simcam::FrameSource source(simcam::ParseScene(toml, "test scene"), false);
    std::vector<rs2::depth_frame> frames;
    for (int frame = 1; frame <= count; ++frame) {
        frames.push_back(source.Render(static_cast<unsigned long long>(frame)).get_depth_frame());
    }
    return frames;
}

// The method as the service loop runs it: the floor fitted on the empty scene through the open
// filter, then every frame through the filter whose far limit lets that floor through.
class TopFace {
  public:
    TopFace(const CameraCase& camera, const ConfigurationStruct& region)
        : camera_(camera), parameters_(region) {
        const rs2::threshold_filter open(parameters_.MIN_DEPTH, 16.0f);
        const rs2::depth_frame empty =
            open.process(Render(SceneText(camera, "", 1)).back()).as<rs2::depth_frame>();
        const std::optional<FloorModel> plane = visionmod::FitFloorPlane(empty, parameters_);
        if (!plane) {
            ADD_FAILURE() << camera.name << ": no floor fitted";
            return;
        }
        floor_ = *plane;
        parameters_.MAX_DEPTH = plane->distanceMm;
        farLimit_ = visionmod::FloorFarLimit(
            floor_, empty.get_profile().as<rs2::video_stream_profile>().get_intrinsics());
    }

    MeasureResult Measure(const std::optional<Box>& box) const {
        return Measure(box ? BoxToml(*box) : "");
    }

    // On the last of `frames` depth frames, the others its earlier ones; `seed` chooses the noise.
    MeasureResult Measure(const std::string& objects, int frames = 1, unsigned seed = 2) const {
        const rs2::threshold_filter filter(parameters_.MIN_DEPTH, farLimit_);
        std::vector<rs2::depth_frame> depth;
        for (const rs2::depth_frame& frame : Render(SceneText(camera_, objects, seed), frames)) {
            depth.push_back(filter.process(frame).as<rs2::depth_frame>());
        }
        const rs2::video_frame none{rs2::frame()};
        visionmod::MeasuringFrames measuring{depth.back(), none, none};
        measuring.earlierDepth.assign(depth.begin(), depth.end() - 1);
        return visionmod::MeasureByTopFace(measuring, parameters_, floor_,
                                           visionmod::MethodSwitches{true, false});
    }

  private:
    CameraCase camera_;
    ConfigurationStruct parameters_;
    FloorModel floor_;
    float farLimit_ = 0;
};

// The board's region: 680 x 550 mm about the floor point seen 40 rows below the image centre
// (some 60 mm down the floor from the point below the camera).
ConfigurationStruct BoardRegion() {
    ConfigurationStruct region;
    region.REGION_WIDTH = 680;
    region.REGION_HEIGHT = 550;
    region.REGION_OFFSET_X = 0;
    region.REGION_OFFSET_Y = 40;
    return region;
}

// A region larger than the view: every box in view lies in it, wherever a tilt puts it.
ConfigurationStruct FullViewRegion() {
    ConfigurationStruct region = BoardRegion();
    region.REGION_WIDTH = 1920;
    region.REGION_HEIGHT = 1080;
    region.REGION_OFFSET_Y = 0;
    return region;
}

const CameraCase kIdeal{"exact depth", false, 0, 0};
const CameraCase kRealistic{"realistic camera", true, 0, 0};
// 5 degrees in all, about an axis between the image's two axes.
const CameraCase kTilted{"realistic camera tilted 5 degrees", true, 4, -3};
// Its noise, more than twice as strong, stands out of a small top in patches as large as a small
// item lying on it.
const CameraCase kFar{"realistic camera 2.2 m above the floor", true, 0, 0, 2200};

void ExpectSizes(const MeasureResult& result, const Box& box, double sideBound, double heightBound,
                 const std::string& what) {
    ASSERT_EQ(result.outcome, MeasureOutcome::kMeasured) << what << ": " << result.detail;
    EXPECT_NEAR(std::max(result.x, result.y), std::max(box.length, box.width), sideBound) << what;
    EXPECT_NEAR(std::min(result.x, result.y), std::min(box.length, box.width), sideBound) << what;
    EXPECT_NEAR(result.z, box.height, heightBound) << what;
}

bool Says(const MeasureResult& result, const std::string& text) {
    return std::any_of(result.console.begin(), result.console.end(), [&](const std::string& line) {
        return line.find(text) != std::string::npos;
    });
}

std::string Console(const MeasureResult& result) {
    std::string text;
    for (const std::string& line : result.console) {
        text += line;
    }
    return text;
}

// The bounds: the edges are fitted on the top's plane to sub-pixel accuracy and the height is a
// median over the top, so exact depth gives the sizes to about a millimetre; the realistic
// camera's noise, flying pixels and shadows, with or without tilt, stay within 2 mm, and within
// 3 mm from 2.2 m away. There, a top more than 1500 mm below the camera is flagged all the same:
// the noise may hide a step or a flap in it that the plain boxes here do not have.
TEST(TopFaceMethod, KnownBoxesGiveTheirTrueSizes) {
    const Box boxes[] = {
        {400, 300, 50, 0, 0, 0},         // flat
        {300, 300, 300, 150, -100, 30},  // cube
        {200, 200, 600, -100, 50, 45},   // tall
        {100, 80, 60, 200, 150, 15},     // small
        {600, 450, 400, 0, 0, 10},       // large
    };
    const struct {
        CameraCase camera;
        double sideBound;
        double heightBound;
    } cameras[] = {{kIdeal, 1.5, 0.5}, {kRealistic, 2, 1}, {kTilted, 2, 1}, {kFar, 3, 3}};
    for (const auto& camera : cameras) {
        const TopFace method(camera.camera, FullViewRegion());
        for (const Box& box : boxes) {
            std::ostringstream what;
            what << camera.camera.name << ", box " << box.length << " x " << box.width << " x "
                 << box.height << " at " << box.x << ", " << box.y << " turned " << box.rotation;
            const MeasureResult result = method.Measure(box);
            ExpectSizes(result, box, camera.sideBound, camera.heightBound, what.str());
            const bool tooFar = camera.camera.floorMm - box.height > visionmod::kFarthestTopMm;
            EXPECT_EQ(result.handsDetected, tooFar) << what.str() << ": " << Console(result);
            EXPECT_EQ(result.reason, tooFar ? Reason::kTooLittleDepth : Reason::kNone)
                << what.str();
            EXPECT_EQ(Says(result, "mm below the camera: beyond 1500.0 mm the camera's noise"),
                      tooFar)
                << what.str() << ": " << Console(result);
            EXPECT_FALSE(result.outline.empty()) << what.str();
        }
    }
}

TEST(TopFaceMethod, EmptyFloorGivesNothing) {
    for (const CameraCase& camera : {kIdeal, kTilted}) {
        const MeasureResult result = TopFace(camera, BoardRegion()).Measure(std::nullopt);
        EXPECT_EQ(result.outcome, MeasureOutcome::kNothingFound) << camera.name;
        EXPECT_EQ(result.x, 0) << camera.name;
        EXPECT_EQ(result.y, 0) << camera.name;
        EXPECT_EQ(result.z, 0) << camera.name;
        EXPECT_FALSE(result.handsDetected) << camera.name;
    }
}

// The region's right border lies 340 mm right of its centre. A box reaching 160 mm over it is
// flagged and still measured; a tall box whose footprint ends 20 mm inside it is measured
// unflagged, though its top, 600 mm nearer the camera, appears some 130 pixels beyond the
// border's place on the floor in the image.
TEST(TopFaceMethod, RegionHoldsABoxByItsFootprint) {
    const struct {
        const char* name;
        Box box;
        bool flagged;
    } cases[] = {
        {"footprint over the border", {400, 300, 100, 300, 60, 0}, true},
        {"tall box, footprint inside", {200, 200, 600, 220, 60, 0}, false},
    };
    for (const CameraCase& camera : {kIdeal, kRealistic}) {
        const TopFace method(camera, BoardRegion());
        for (const auto& scene : cases) {
            const std::string what = std::string(camera.name) + ", " + scene.name;
            const MeasureResult result = method.Measure(scene.box);
            ExpectSizes(result, scene.box, 2, 1, what);
            EXPECT_EQ(result.handsDetected, scene.flagged) << what;
        }
    }
}

// A thing standing mostly outside the region and reaching in by a little shows too little of
// itself to count as another object: it still makes the box not wholly inside. Wholly outside,
// it is no part of the measurement.
TEST(TopFaceMethod, ASmallThingReachingOverTheBorderIsFlagged) {
    const Box box{300, 200, 150, 0, 60, 0};
    const struct {
        const char* name;
        double x;
        bool flagged;
    } cases[] = {
        {"reaching 15 mm into the region", 340, true},
        {"wholly outside the region", 420, false},
    };
    for (const CameraCase& camera : {kIdeal, kRealistic}) {
        const TopFace method(camera, BoardRegion());
        for (const auto& c : cases) {
            const std::string what = std::string(camera.name) + ", " + c.name;
            const MeasureResult result =
                method.Measure(BoxToml(box) + BoxToml({30, 30, 40, c.x, 60, 0}));
            ExpectSizes(result, box, 2, 1, what);
            EXPECT_EQ(result.handsDetected, c.flagged) << what;
            EXPECT_EQ(result.reason, c.flagged ? Reason::kNotWhollyInside : Reason::kNone) << what;
        }
    }
}

// The floor is the farthest large plane in view, however much of the view a box on it covers;
// how much of the region shows it tells an empty region from one where an object stands. A box
// covering most of the view shows more points than the floor does.
TEST(FloorCalibration, FloorIsTheFarthestLargePlaneAndTheRegionShowsHowMuchOfIt) {
    const ConfigurationStruct region = BoardRegion();
    const struct {
        const char* name;
        std::string objects;
        double leastShown;
        double mostShown;
    } cases[] = {
        {"empty floor", "", 0.99, 1},
        {"small box at the centre", BoxToml({100, 80, 60, 0, 40, 0}), 0.95, 1},
        {"box at the centre", BoxToml({400, 300, 200, 0, 40, 0}), 0.5, 0.8},
        {"box covering most of the view", BoxToml({1100, 750, 300, 0, 40, 0}), 0, 0.1},
    };
    for (const CameraCase& camera : {kIdeal, kTilted}) {
        for (const auto& c : cases) {
            const std::string what = std::string(camera.name) + ", " + c.name;
            const rs2::threshold_filter open(region.MIN_DEPTH, 16.0f);
            const rs2::depth_frame depth =
                open.process(Render(SceneText(camera, c.objects, 1)).back()).as<rs2::depth_frame>();
            const std::optional<FloorModel> plane = visionmod::FitFloorPlane(depth, region);
            ASSERT_TRUE(plane) << what;
            // The floor's distance at the image centre, which a tilt makes longer.
            EXPECT_NEAR(plane->distanceMm, kFloorMm, camera.realistic ? 15 : 1) << what;
            const double shown = visionmod::RegionShowingFloor(depth, region, *plane);
            EXPECT_GE(shown, c.leastShown) << what;
            EXPECT_LE(shown, c.mostShown) << what;
        }
    }
}

// A box 400 x 300 x 200 mm, its length along the region's x axis, and what stands on it in the
// scene's floor coordinates: an item lying on it and reaching 70 mm over its right end, a lid's
// flap 150 mm high standing along its far long edge, a lip 10 mm high reaching 20 mm over that
// edge. Each is measured as the box that encloses it, within 3 mm (the corners of the parts are
// found pixel by pixel, not fitted), and the console names the shape; the box alone keeps the
// numbers of its top and says nothing of its shape. A small box 100 x 80 x 60 mm far out on the
// floor, where the camera looks at its far edge at a slant, has the thin parts that are hardest
// to tell from the top and its mixed pixels: a flap 5 mm thick and 40 mm high along its far long
// edge, and a lip 10 mm high, 25 mm wide, reaching 20 mm over that edge.
TEST(TopFaceMethod, UnevenTopsAreMeasuredAsTheBoxThatEnclosesThem) {
    const std::string box = "[[box]]\nlength = 400\nwidth = 300\nheight = 200\nx = 60\ny = 40\n";
    const std::string small = "[[box]]\nlength = 100\nwidth = 80\nheight = 60\nx = 0\ny = 250\n";
    const struct {
        const char* name;
        std::string objects;
        double longer;
        double shorter;
        double height;
        std::vector<const char*> says;
    } cases[] = {
        {"plain box", box, 400, 300, 200, {}},
        {"item lying on it",
         box + "[[box]]\nlength = 200\nwidth = 150\nheight = 60\nbase = 200\nx = 230\ny = 40\n",
         470,
         300,
         260,
         {"The box's top is not flat: a part stands", "The box's outline is not a rectangle"}},
        {"flap standing up",
         box + "[[box]]\nlength = 400\nwidth = 5\nheight = 150\nbase = 200\nx = 60\ny = 187.5\n",
         400,
         300,
         350,
         {"The box's top is not flat: a part stands"}},
        {"lip along an edge",
         box + "[[box]]\nlength = 240\nwidth = 25\nheight = 10\nbase = 200\nx = 60\ny = 197.5\n",
         400,
         320,
         210,
         {"The box's top is not flat: a part stands"}},
        {"thin flap on a small box",
         small + "[[box]]\nlength = 100\nwidth = 5\nheight = 40\nbase = 60\nx = 0\ny = 287.5\n",
         100,
         80,
         100,
         {"The box's top is not flat: a part stands"}},
        {"thin lip on a small box",
         small + "[[box]]\nlength = 60\nwidth = 25\nheight = 10\nbase = 60\nx = 0\ny = 297.5\n",
         100,
         100,
         70,
         {"The box's top is not flat: a part stands"}},
    };
    for (const CameraCase& camera : {kIdeal, kTilted}) {
        const TopFace method(camera, FullViewRegion());
        for (const auto& c : cases) {
            const std::string what = std::string(camera.name) + ", " + c.name;
            const MeasureResult result = method.Measure(c.objects);
            ASSERT_EQ(result.outcome, MeasureOutcome::kMeasured) << what;
            EXPECT_NEAR(std::max(result.x, result.y), c.longer, 3) << what;
            EXPECT_NEAR(std::min(result.x, result.y), c.shorter, 3) << what;
            EXPECT_NEAR(result.z, c.height, 2) << what;
            EXPECT_FALSE(result.handsDetected) << what << "\n" << Console(result);
            EXPECT_EQ(result.reason, Reason::kNone) << what;
            for (const char* line : c.says) {
                EXPECT_TRUE(Says(result, line)) << what << ": no \"" << line << "\" in\n"
                                                << Console(result);
            }
            if (c.says.empty()) {
                EXPECT_TRUE(result.console.empty()) << what << "\n" << Console(result);
            }
        }
    }
}

// Two objects with floor between them: the box that encloses both, flagged, with the reason on
// the console; a second object beside a tall box counts whichever is the larger.
TEST(TopFaceMethod, SeveralObjectsAreEnclosedTogetherAndFlagged) {
    const struct {
        const char* name;
        std::string objects;
        double longer;
        double shorter;
        double height;
    } cases[] = {
        {"two boxes side by side",
         "[[box]]\nlength = 300\nwidth = 200\nheight = 150\nx = -150\ny = 40\n"
         "[[box]]\nlength = 200\nwidth = 200\nheight = 150\nx = 180\ny = 40\n",
         580, 200, 150},
        {"a low box beside a tall one",
         "[[box]]\nlength = 300\nwidth = 250\nheight = 100\nx = -100\ny = 40\n"
         "[[box]]\nlength = 120\nwidth = 120\nheight = 400\nx = 170\ny = 40\n",
         480, 250, 400},
    };
    for (const CameraCase& camera : {kIdeal, kTilted}) {
        const TopFace method(camera, FullViewRegion());
        for (const auto& c : cases) {
            const std::string what = std::string(camera.name) + ", " + c.name;
            const MeasureResult result = method.Measure(c.objects);
            ASSERT_EQ(result.outcome, MeasureOutcome::kMeasured) << what;
            EXPECT_NEAR(std::max(result.x, result.y), c.longer, 3) << what;
            EXPECT_NEAR(std::min(result.x, result.y), c.shorter, 3) << what;
            EXPECT_NEAR(result.z, c.height, 2) << what;
            EXPECT_TRUE(result.handsDetected) << what;
            EXPECT_EQ(result.reason, Reason::kSeveralObjects) << what;
            EXPECT_TRUE(Says(result, "2 objects stand in the measuring region")) << what << "\n"
                                                                                 << Console(result);
        }
    }
}

// The top's right edge and the floor beyond it lose their depth over most of the edge's length
// (a patch of the image without depth): where the edge lies cannot be told, and the answer is
// flagged rather than guessed.
TEST(TopFaceMethod, TooLittleDepthOnTheTopIsFlagged) {
    // The box's top, 1300 mm away, spans columns 640 +- 200 fx / 1300 and rows 360 +- 150 fy /
    // 1300.
    const std::string scene =
        "[[box]]\nlength = 400\nwidth = 300\nheight = 200\n"
        "[[no_depth]]\nx = 760\ny = 270\nwidth = 60\nheight = 180\n";
    const MeasureResult result = TopFace(kIdeal, BoardRegion()).Measure(scene);
    EXPECT_TRUE(result.handsDetected) << Console(result);
    EXPECT_EQ(result.reason, Reason::kTooLittleDepth);
    EXPECT_TRUE(Says(result, "Too little depth on the box's top")) << Console(result);
}

// A patch without depth, in pixels, over the floor rectangle from (x0, y0) to (x1, y1) mm seen at
// `depthMm`, on the exact camera looking straight down.
std::string NoDepthOver(double x0, double y0, double x1, double y1, double depthMm) {
    const rs2_intrinsics optics = Render(SceneText(kIdeal, "", 1))
                                      .back()
                                      .get_profile()
                                      .as<rs2::video_stream_profile>()
                                      .get_intrinsics();
    const auto column = [&](double x) {
        return static_cast<int>(std::lround(optics.ppx + x * optics.fx / depthMm));
    };
    const auto row = [&](double y) {
        return static_cast<int>(std::lround(optics.ppy + y * optics.fy / depthMm));
    };
    std::ostringstream toml;
    toml << "[[no_depth]]\nx = " << column(x0) << "\ny = " << row(y0)
         << "\nwidth = " << column(x1) - column(x0) << "\nheight = " << row(y1) - row(y0) << "\n";
    return toml.str();
}

// Where the depth is missing next to what was measured, the object may go on unseen: an item's far
// end, or a whole dark box seen from straight above. The answer is flagged, not cut short.
TEST(TopFaceMethod, WhatMissingDepthMayHideIsFlagged) {
    const std::string box = "[[box]]\nlength = 400\nwidth = 300\nheight = 200\nx = 60\ny = 40\n";
    // Lying on the box from x = 130 to 330 mm, 60 mm high: its end beyond the box is 1240 mm away.
    const std::string item =
        "[[box]]\nlength = 200\nwidth = 150\nheight = 60\nbase = 200\nx = 230\ny = 40\n";
    const struct {
        const char* name;
        std::string objects;
        bool flagged;
    } cases[] = {
        {"an item's far end without depth", box + item + NoDepthOver(285, -60, 360, 140, 1240),
         true},
        {"a patch of the floor without depth, a box's size",
         box + NoDepthOver(-420, -60, -300, 60, 1500), true},
        {"a few floor pixels without depth", box + NoDepthOver(-420, -10, -400, 10, 1500), false},
    };
    const TopFace method(kIdeal, FullViewRegion());
    for (const auto& c : cases) {
        const MeasureResult result = method.Measure(c.objects);
        ASSERT_EQ(result.outcome, MeasureOutcome::kMeasured) << c.name;
        EXPECT_EQ(result.handsDetected, c.flagged) << c.name << "\n" << Console(result);
        EXPECT_EQ(result.reason, c.flagged ? Reason::kTooLittleDepth : Reason::kNone) << c.name;
        if (!c.flagged) {
            EXPECT_NEAR(std::max(result.x, result.y), 400, 2) << c.name;
            EXPECT_NEAR(std::min(result.x, result.y), 300, 2) << c.name;
        }
    }
}

// A blotch over the top that goes on past the box's edge may be hiding more of the object there,
// unless it ends within the shadow the edge casts (to its left). The box spans x = -140 to 260 mm
// and y = -110 to 190 mm; its top is 1300 mm from the camera.
TEST(TopFaceMethod, ABlotchPastTheBoxEdgeIsFlaggedUnlessItIsTheEdgeShadow) {
    const std::string box = "[[box]]\nlength = 400\nwidth = 300\nheight = 200\nx = 60\ny = 40\n";
    const struct {
        const char* name;
        std::string blotch;
        bool flagged;
    } cases[] = {
        {"over the right edge and 40 mm of the floor beyond it",
         NoDepthOver(180, -20, 262, 60, 1300) + NoDepthOver(295, -20, 340, 60, 1500), true},
        {"over the right edge and 3 mm of the floor beyond it (2.5 mm at the top's height)",
         NoDepthOver(180, -20, 262, 60, 1300) + NoDepthOver(295, -20, 303, 60, 1500), true},
        {"over the left edge, ending in its shadow", NoDepthOver(-143, -20, -60, 60, 1300), false},
    };
    const TopFace method(kRealistic, FullViewRegion());
    for (const auto& c : cases) {
        const MeasureResult result = method.Measure(box + c.blotch);
        ASSERT_EQ(result.outcome, MeasureOutcome::kMeasured) << c.name;
        EXPECT_EQ(result.handsDetected, c.flagged) << c.name << "\n" << Console(result);
        EXPECT_EQ(result.reason, c.flagged ? Reason::kTooLittleDepth : Reason::kNone) << c.name;
        EXPECT_NEAR(std::max(result.x, result.y), 400, 2) << c.name;
        EXPECT_NEAR(std::min(result.x, result.y), 300, 2) << c.name;
    }
}

// Dark and shiny tops lose their depth in blotches: over a sweep of small boxes on the realistic,
// tilted camera every answer is within 5 mm of the box or flagged.
TEST(TopFaceMethod, DarkAndShinyTopsAreRightOrFlagged) {
    const TopFace method(kTilted, BoardRegion());
    for (const char* surface : {"dark", "shiny"}) {
        for (const double x : {-200.0, -50.0, 100.0, 250.0}) {
            for (const double y : {-150.0, 40.0, 200.0}) {
                for (const double rotation : {0.0, 30.0}) {
                    std::ostringstream objects;
                    objects << BoxToml({100, 80, 60, x, y, rotation}) << "surface = \"" << surface
                            << "\"\n";
                    const MeasureResult result = method.Measure(objects.str());
                    const bool right = std::abs(std::max(result.x, result.y) - 100) <= 5 &&
                                       std::abs(std::min(result.x, result.y) - 80) <= 5 &&
                                       std::abs(result.z - 60) <= 5;
                    EXPECT_TRUE(right || result.handsDetected || result.x == 0)
                        << surface << " top at " << x << ", " << y << " turned " << rotation << ": "
                        << result.x << " x " << result.y << " x " << result.z;
                }
            }
        }
    }
}

// Behind a dark flap the camera mixes the floor with the flap: such pixels stand at about the
// top's height and only the flap lifts their surroundings above it. Along their rays they lie
// out over the floor; they are no part of the flap. (With this noise the mixed pixels were
// taken for the flap, and the box answered 10 mm too wide.)
TEST(TopFaceMethod, PixelsMixedWithAFlapDoNotPlaceItOverTheFloor) {
    const TopFace method(kRealistic, BoardRegion());
    const std::string dark = "surface = \"dark\"\n";
    const std::string flapped =
        BoxToml({100, 80, 60, 200, 260.66, 0}) + dark +
        "[[box]]\nlength = 100\nwidth = 5\nheight = 40\nbase = 60\nx = 200\ny = 298.16\n" + dark;
    const MeasureResult result = method.Measure(flapped, 1, 1371);
    ExpectSizes(result, {100, 80, 100, 0, 0, 0}, 3, 2, "dark flap on a small box");
    EXPECT_FALSE(result.handsDetected) << Console(result);
}

// From 2.2 m the camera's noise, correlated over a few pixels, now and then stands out of a small
// top in a patch as large as a small item lying on it would be there; it is no part of the box.
TEST(TopFaceMethod, NoiseFromFarAwayIsNoPartStandingOnTheTop) {
    const TopFace method(kFar, FullViewRegion());
    const Box box{100, 80, 60, 0, 0, 30};
    for (unsigned seed = 20; seed < 28; ++seed) {
        const MeasureResult result = method.Measure(BoxToml(box), 1, seed);
        ExpectSizes(result, box, 3, 3, "noise seed " + std::to_string(seed));
        EXPECT_FALSE(Says(result, "not flat")) << seed << ": " << Console(result);
    }
}

// From 1.5 m, with the camera tilted, the noise over a small top now and then rises just above the
// top's tolerance in a patch of some 20 pixels: too few for a part, which covers 40 or more there
// (the lowest lip some 90). Seed 2764 made such a patch 5.8 mm above the top.
TEST(TopFaceMethod, APatchOfNoiseIsNoPartStandingOnTheTop) {
    const Box box{100, 80, 60, 120.6864075, -244.7504213, -0.2094599394};
    const MeasureResult result = TopFace(kTilted, FullViewRegion()).Measure(BoxToml(box), 1, 2764);
    ExpectSizes(result, box, 2, 2, "noise seed 2764");
    EXPECT_FALSE(Says(result, "not flat")) << Console(result);
}

// An envelope 10 mm thick lies within one frame's noise of the floor: nothing is found on one
// frame, and over three frames (every pixel's mean) it is measured.
TEST(TopFaceMethod, ThinItemsAreMeasuredOverThreeFrames) {
    const TopFace method(kRealistic, BoardRegion());
    const std::string envelope = "[[box]]\nlength = 300\nwidth = 220\nheight = 10\ny = 40\n";
    EXPECT_EQ(method.Measure(envelope, 1).outcome, MeasureOutcome::kNothingFound);
    const MeasureResult result = method.Measure(envelope, 3);
    ExpectSizes(result, {300, 220, 10, 0, 40, 0}, 3, 2, "envelope over three frames");
    EXPECT_FALSE(result.handsDetected) << Console(result);
}

}  // namespace
