// Scene files: what they may say, how a change on disk reaches a running camera, and the render
// tool that shows a scene as pictures.
#include <gtest/gtest.h>
#include <simcam/scene.h>
#include <librealsense2/rs.hpp>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>

#include "SimcamTestSupport.h"

namespace {

using simcamtest::Camera;
using simcamtest::SceneFile;
using simcamtest::StderrCapture;
using simcamtest::Z16;
using testsupport::FileExists;
using testsupport::TempDir;

std::string BoxAt(int x) {
    return "[camera]\nfloor_distance = 1500\n[[box]]\nlength = 200\nwidth = 200\nheight = 300\n"
           "x = " +
           std::to_string(x) + "\n";
}

// The column of the image centre row where the box top is seen for a box centred at x = 300.
constexpr int kRightColumn = 640 + 1004 * 300 / 1200;

// The sets that come before the next depth frame repeat the one taken before the change, as a
// real camera's would.
TEST(SceneChange, ShowsInTheNextDepthFrame) {
    // The box stands on a floor 1500 mm away and is 300 mm tall, so its top reads 1500 - 300 =
    // 1200 mm; at x = 0 it covers the centre pixel, and the column kRightColumn (640 + 251 = 891)
    // sees the floor.
    const SceneFile scene(BoxAt(0));
    const Camera camera;
    // The frame is kept so that it can be read again after the change, showing that a frame
    // already handed out keeps its pixels.
    const rs2::depth_frame before = camera.pipe.wait_for_frames().get_depth_frame();
    ASSERT_EQ(Z16(before, 640, 360), 1200);
    ASSERT_EQ(Z16(before, kRightColumn, 360), 1500);

    // Moving the box to x = 300 puts its 200 mm footprint between x = 200 and 400, so the centre
    // now sees the floor and column 891 sees the top.
    scene.Replace(BoxAt(300));
    // The number of the frame taken before the change is passed in, so the checks below are made
    // on a later depth frame.
    const rs2::depth_frame depth =
        simcamtest::NewerDepthFrame(camera.pipe, before.get_frame_number()).get_depth_frame();
    EXPECT_EQ(Z16(depth, 640, 360), 1500);
    EXPECT_EQ(Z16(depth, kRightColumn, 360), 1200);
    // Reading the old frame again must still give the old box top.
    EXPECT_EQ(Z16(before, 640, 360), 1200);
}

TEST(SceneChange, BrokenFileKeepsThePreviousSceneAndSaysSoOnce) {
    // The broken text gives a box with only a length, so its third line, the [[box]] header, is
    // where the parser reports that 'width' is missing.
    const SceneFile scene(BoxAt(0));
    const Camera camera;
    unsigned long long depthNumber =
        camera.pipe.wait_for_frames().get_depth_frame().get_frame_number();
    // The capture starts after the first frame, so the count below covers only what the broken
    // file causes.
    StderrCapture errors;
    scene.Replace("[camera]\nfloor_distance = 1500\n[[box]]\nlength = 200\n");
    // Three frames in a row must still show the old box top, though the error line may be written
    // only once.
    for (int i = 0; i < 3; ++i) {
        const rs2::depth_frame depth =
            simcamtest::NewerDepthFrame(camera.pipe, depthNumber).get_depth_frame();
        depthNumber = depth.get_frame_number();
        EXPECT_EQ(Z16(depth, 640, 360), 1200);
    }
    const std::string text = errors.Text();
    // Exactly one newline means one message, although the broken file stayed on disk over three
    // frames.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    EXPECT_NE(text.find("keeping the previous scene: " + scene.path() + ":3: 'width' is missing"),
              std::string::npos)
        << text;

    // A valid file after a broken one is picked up again, so a rejected file does not stop the
    // camera following later changes.
    scene.Replace(BoxAt(300));
    EXPECT_EQ(Z16(simcamtest::NewerDepthFrame(camera.pipe, depthNumber).get_depth_frame(),
                  kRightColumn, 360),
              1200);
}

TEST(SceneChange, FaultsTakeEffectWhileStreaming) {
    const SceneFile scene(BoxAt(0));
    const Camera camera;
    camera.pipe.wait_for_frames();
    // Adding a fault that stops after one frameset takes effect on the running camera; the next
    // wait, with a 20 ms timeout, must throw rs2::error.
    scene.Replace(BoxAt(0) + "[faults]\nstop_after_framesets = 1\n");
    EXPECT_THROW(camera.pipe.wait_for_frames(20), rs2::error);
}

// One refused scene: the name that labels the test, the scene text, and a part of the reason the
// error message must contain.
struct BadScene {
    const char* name;
    const char* toml;
    const char* says;
};

// Lets the test framework print a case by its name rather than as raw bytes.
void PrintTo(const BadScene& value, std::ostream* out) {
    *out << value.name;
}

// The expected texts fix the wording of each reason; for UnknownKeys the file gives 'heigth'
// before 'focus', but the message lists them alphabetically. NotToml checks only that the file
// name is named.
const BadScene kBadScenes[] = {
    {"NoCamera", "[[box]]\nlength = 1\nwidth = 1\nheight = 1\n", "the [camera] table is missing"},
    {"NoFloor", "[camera]\nfov = [60, 40]\n", "'floor_distance' is missing"},
    {"FloorTooFar", "[camera]\nfloor_distance = 70000\n", "between 1 and 65535 mm"},
    {"UnknownKeys", "[camera]\nfloor_distance = 1500\nheigth = 3\nfocus = 1\n",
     "unknown key 'focus', 'heigth' in [camera]"},
    {"UnknownTable", "[camera]\nfloor_distance = 1500\n[lights]\n", "unknown key 'lights'"},
    {"FovAndFocalLength", "[camera]\nfloor_distance = 1500\nfov = [60, 40]\nfx = 900\nfy = 900\n",
     "either 'fov' or 'fx' and 'fy'"},
    {"FovOutOfRange", "[camera]\nfloor_distance = 1500\nfov = [180, 40]\n",
     "between 0 and 180 degrees"},
    {"FocalLengthAlone", "[camera]\nfloor_distance = 1500\nfx = 900\n", "'fy' is missing"},
    {"BoxAsTable", "[camera]\nfloor_distance = 1500\n[box]\nlength = 1\n",
     "array of tables ([[box]])"},
    {"BoxTallerThanFloor",
     "[camera]\nfloor_distance = 1500\n[[box]]\nlength = 1\nwidth = 1\nheight = 1500\n",
     "less than the floor distance"},
    {"BoxOnItsBaseAboveTheCamera",
     "[camera]\nfloor_distance = 1500\n[[box]]\nlength = 1\nwidth = 1\nheight = 100\nbase = 1400\n",
     "with its 'base', less than the floor distance"},
    {"BoxBelowTheFloor",
     "[camera]\nfloor_distance = 1500\n[[box]]\nlength = 1\nwidth = 1\nheight = 1\nbase = -1\n",
     "'base' must not be negative"},
    {"ColourOutOfRange",
     "[camera]\nfloor_distance = 1500\n[[box]]\nlength = 1\nwidth = 1\nheight = 1\n"
     "color = [0, 256, 0]\n",
     "three whole numbers 0 to 255"},
    {"ArmFromNowhere", "[camera]\nfloor_distance = 1500\n[[arm]]\nfrom = \"up\"\ntip = [0, 0]\n",
     "\"left\", \"right\", \"top\" or \"bottom\""},
    {"PatchNotWhole",
     "[camera]\nfloor_distance = 1500\n[[no_depth]]\nx = 1.5\ny = 0\nwidth = 1\nheight = 1\n",
     "'x' must be a whole number"},
    {"UnknownDevices", "[camera]\nfloor_distance = 1500\n[faults]\ndevices = \"d435\"\n",
     "\"d400\", \"none\", \"depth-only\" or \"split\""},
    {"NegativeStop", "[camera]\nfloor_distance = 1500\n[faults]\nstop_after_framesets = -1\n",
     "must not be negative"},
    {"UnknownOption", "[camera]\nfloor_distance = 1500\n[faults]\nrefuse_option = \"GAIN\"\n",
     "'refuse_option' must be \"VISUAL_PRESET\""},
    {"NotToml", "[camera\nfloor_distance = 1500\n", "scene.toml"},
    {"UnknownModel", "[camera]\nfloor_distance = 1500\nmodel = \"D455\"\n",
     "'model' must be \"D415\" or \"D435\""},
    {"UnknownColourFormat", "[camera]\nfloor_distance = 1500\ncolor_format = \"RGBA8\"\n",
     "\"RGB8\", \"BGR8\" or \"YUYV\""},
    {"TiltTooFar", "[camera]\nfloor_distance = 1500\ntilt = [2.0, -31.0]\n",
     "between -30 and 30 degrees"},
    {"TiltOneAngle", "[camera]\nfloor_distance = 1500\ntilt = [2.0]\n", "array of two numbers"},
    {"TextureNotBoolean", "[camera]\nfloor_distance = 1500\ntexture = 1\n",
     "'texture' must be true or false"},
    {"UnknownSurface",
     "[camera]\nfloor_distance = 1500\n[[box]]\nlength = 1\nwidth = 1\nheight = 1\n"
     "surface = \"glossy\"\n",
     "\"matte\", \"dark\" or \"shiny\""},
    {"CorrelationNegative", "[camera]\nfloor_distance = 1500\n[noise]\ncorrelation = -1\n",
     "between 0 and 64 pixels"},
    {"CorrelationNotWhole", "[camera]\nfloor_distance = 1500\n[noise]\ncorrelation = 2.5\n",
     "'correlation' must be a whole number"},
    {"ShadowsNotBoolean", "[camera]\nfloor_distance = 1500\n[noise]\nshadows = \"yes\"\n",
     "'shadows' must be true or false"},
};

class BadSceneFile : public ::testing::TestWithParam<BadScene> {};

// Besides the expected reason, every message must fit on one line and start with the file name
// given to ParseScene.
TEST_P(BadSceneFile, IsRefusedWithAOneLineReason) {
    try {
        simcam::ParseScene(GetParam().toml, "scene.toml");
        // Reached only if ParseScene returns; any exception other than SceneError also fails the
        // test.
        FAIL() << "accepted";
    } catch (const simcam::SceneError& e) {
        const std::string message = e.what();
        EXPECT_NE(message.find(GetParam().says), std::string::npos) << message;
        EXPECT_EQ(message.find('\n'), std::string::npos) << message;
        // rfind with position 0 can only match at the very start, so it returns 0 exactly when the
        // message begins with the file name.
        EXPECT_EQ(message.rfind("scene.toml", 0), 0u) << message;
    }
}

// Test names come from the case names, so each name must be unique and usable as a test name.
INSTANTIATE_TEST_SUITE_P(Scenes, BadSceneFile, ::testing::ValuesIn(kBadScenes),
                         [](const ::testing::TestParamInfo<BadScene>& param_info) {
                             return std::string(param_info.param.name);
                         });

TEST(SceneFileFormat, ReadsEveryKey) {
    // One scene sets every key of every table, so each field below can be checked against a value
    // that differs from its default.
    const simcam::Scene scene = simcam::ParseScene(R"(
[camera]
floor_distance = 1800.5
model = "D435"
fx = 900
fy = 950.5
ppx = 600
color_fov = [70, 45]
color_format = "YUYV"
tilt = [2.5, -1.5]
texture = true
serial_number = "CAM7"
floor_color = [1, 2, 3]
[[box]]
length = 10
width = 20
height = 30
x = -4
y = 5.5
rotation = 12
color = [7, 8, 9]
surface = "shiny"
[[arm]]
from = "bottom"
tip = [1, 2]
width = 3
thickness = 4
height = 5
color = [10, 11, 12]
[[no_depth]]
x = 1
y = 2
width = 3
height = 4
[noise]
sigma_at_1m = 0.5
correlation = 4
flying_pixels = true
shadows = true
seed = 9
[faults]
devices = "split"
serial = false
stop_after_framesets = 0
refuse_option = "VISUAL_PRESET"
)",
                                                   "all.toml");
    EXPECT_EQ(scene.floor_distance, 1800.5);
    EXPECT_EQ(scene.model, simcam::CameraModel::D435);
    EXPECT_EQ(scene.color_format, RS2_FORMAT_YUYV);
    EXPECT_EQ(scene.tilt_x, 2.5);
    EXPECT_EQ(scene.tilt_y, -1.5);
    EXPECT_TRUE(scene.texture);
    EXPECT_EQ(scene.depth.fx, 900.f);
    EXPECT_EQ(scene.depth.fy, 950.5f);
    EXPECT_EQ(scene.depth.ppx, 600.f);
    // ppy is absent from the file and comes out as 360, the centre row of a 720-row image, while
    // the given ppx of 600 is kept.
    EXPECT_EQ(scene.depth.ppy, 360.f);
    // The colour focal length follows from half the image width and half the horizontal angle: 640
    // / tan 35° is about 914.
    EXPECT_NEAR(scene.color.fx, 640 / std::tan(35 * std::acos(-1.0) / 180), 1e-3);
    EXPECT_EQ(scene.serial_number, "CAM7");
    // floor_color [1, 2, 3] gives b = 3, so the third number is blue.
    EXPECT_EQ(scene.floor_color.b, 3);
    ASSERT_EQ(scene.boxes.size(), 1u);
    EXPECT_EQ(scene.boxes[0].y, 5.5);
    EXPECT_EQ(scene.boxes[0].rotation, 12);
    EXPECT_EQ(scene.boxes[0].color.g, 8);
    EXPECT_EQ(scene.boxes[0].surface, simcam::Surface::Shiny);
    ASSERT_EQ(scene.arms.size(), 1u);
    EXPECT_EQ(scene.arms[0].from, simcam::Border::Bottom);
    EXPECT_EQ(scene.arms[0].tip_y, 2);
    EXPECT_EQ(scene.arms[0].thickness, 4);
    ASSERT_EQ(scene.no_depth.size(), 1u);
    EXPECT_EQ(scene.no_depth[0].height, 4);
    EXPECT_EQ(scene.noise_at_1m, 0.5);
    EXPECT_EQ(scene.noise_seed, 9u);
    EXPECT_EQ(scene.noise_correlation, 4);
    EXPECT_TRUE(scene.flying_pixels);
    EXPECT_TRUE(scene.shadows);
    EXPECT_EQ(scene.faults.devices, simcam::DeviceSetup::Split);
    EXPECT_FALSE(scene.faults.serial);
    // Zero is accepted here; the NegativeStop case shows that only negative counts are refused.
    EXPECT_EQ(scene.faults.stop_after_framesets, 0u);
    EXPECT_EQ(scene.faults.refuse_option, RS2_OPTION_VISUAL_PRESET);
}

// Without the realistic camera's keys a scene is the plain camera of before: a D415 streaming
// RGB8, straight down, flat colours, independent noise, no flying pixels, shadows or lost tops.
TEST(SceneFileFormat, RealisticFeaturesAreOffByDefault) {
    // Only the floor, one box and a noise sigma are given, so every value checked below is a
    // default.
    const simcam::Scene scene = simcam::ParseScene(
        "[camera]\nfloor_distance = 1500\n[[box]]\nlength = 1\nwidth = 1\nheight = 1\n"
        "[noise]\nsigma_at_1m = 1.0\n",
        "plain.toml");
    EXPECT_EQ(scene.model, simcam::CameraModel::D415);
    EXPECT_EQ(scene.color_format, RS2_FORMAT_RGB8);
    EXPECT_EQ(scene.tilt_x, 0);
    EXPECT_EQ(scene.tilt_y, 0);
    EXPECT_FALSE(scene.texture);
    EXPECT_EQ(scene.noise_correlation, 0);
    EXPECT_FALSE(scene.flying_pixels);
    EXPECT_FALSE(scene.shadows);
    EXPECT_EQ(scene.boxes[0].surface, simcam::Surface::Matte);
    // A D435 sees depth wider than a D415 unless the scene gives the optics.
    const simcam::Scene d435 =
        simcam::ParseScene("[camera]\nfloor_distance = 1500\nmodel = \"D435\"\n", "d435.toml");
    // Without fov or fx and fy, a D435 gets 640 / tan 43.5°, about 674, and 360 / tan 29°, about
    // 650, both shorter than a D415's, hence the wider view.
    EXPECT_NEAR(d435.depth.fx, 640 / std::tan(43.5 * std::acos(-1.0) / 180), 1e-3);
    EXPECT_NEAR(d435.depth.fy, 360 / std::tan(29 * std::acos(-1.0) / 180), 1e-3);
}

TEST(SceneFileFormat, ShippedScenesLoad) {
    for (const char* name : {"box-centred.toml", "box-and-arm.toml", "realistic.toml"}) {
        // SOURCE_DIR is a compile definition, so the shipped scenes are read from the source tree.
        EXPECT_NO_THROW(simcam::LoadScene(std::string(SOURCE_DIR) + "/simcam/scenes/" + name))
            << name;
    }
    // A file that does not exist is reported as a SceneError, like a file that does not parse.
    EXPECT_THROW(simcam::LoadScene("/nonexistent/scene.toml"), simcam::SceneError);

    // The realistic scene has every feature of the realistic camera on.
    const simcam::Scene realistic =
        simcam::LoadScene(std::string(SOURCE_DIR) + "/simcam/scenes/realistic.toml");
    EXPECT_TRUE(realistic.tilt_x != 0 && realistic.tilt_y != 0);
    EXPECT_TRUE(realistic.texture);
    EXPECT_GT(realistic.noise_at_1m, 0);
    EXPECT_GT(realistic.noise_correlation, 1);
    EXPECT_TRUE(realistic.flying_pixels);
    EXPECT_TRUE(realistic.shadows);
    ASSERT_FALSE(realistic.boxes.empty());
    EXPECT_NE(realistic.boxes[0].surface, simcam::Surface::Matte);
}

// Width and height from a PNG file's header. Decoding the pictures here would load OpenCV's
// codecs, and with them GDAL, into this process as well.
std::pair<int, int> PngSize(const std::string& path) {
    const std::string png = testsupport::ReadFile(path);
    // A file too short for a header, without the PNG signature, or whose first chunk is not IHDR
    // gives {0, 0}, so the size check fails and prints the name.
    if (png.size() < 24 || png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 ||
        png.compare(12, 4, "IHDR") != 0) {
        return {0, 0};
    }
    // Reads four bytes as a big-endian number: the bytes 00 00 05 00 give 5 × 256 = 1280.
    const auto word = [&](size_t at) {
        int value = 0;
        for (size_t i = at; i < at + 4; ++i) {
            value = value * 256 + static_cast<unsigned char>(png[i]);
        }
        return value;
    };
    // Width and height start at bytes 16 and 20, after the 8-byte signature and the first chunk's
    // 4-byte length and 4-byte type.
    return {word(16), word(20)};
}

TEST(RenderTool, WritesDepthAndColourPictures) {
    const TempDir out;
    // The tool takes a scene file and an output directory.
    testsupport::ChildProcess tool(
        SIMCAM_RENDER_BINARY,
        {std::string(SOURCE_DIR) + "/simcam/scenes/box-and-arm.toml", out.path()});
    // A nonzero exit shows the tool's error output in the failure message.
    ASSERT_EQ(tool.WaitExit(), 0) << tool.Errors();
    for (const char* name : {"depth.png", "color.png", "color-aligned.png"}) {
        EXPECT_EQ(PngSize(out / name), std::pair(1280, 720)) << name;
    }
    EXPECT_NE(tool.Output().find("render: 1280x720 depth"), std::string::npos) << tool.Output();
}

TEST(RenderTool, SaysWhenTheSceneHasNoCamera) {
    const TempDir out;
    testsupport::WriteFile(out / "none.toml",
                           "[camera]\nfloor_distance = 1500\n[faults]\ndevices = \"none\"\n");
    // With devices = "none" the scene provides no camera, so the tool must exit with 1, say "no
    // camera" and write no depth picture.
    testsupport::ChildProcess tool(SIMCAM_RENDER_BINARY, {out / "none.toml", out.path()});
    EXPECT_EQ(tool.WaitExit(), 1);
    EXPECT_NE(tool.Errors().find("no camera"), std::string::npos) << tool.Errors();
    EXPECT_FALSE(FileExists(out / "depth.png"));
}

}  // namespace
