// The camera session and the floor calibration on the simulated camera: the camera search, the
// start-up and its failures, and fixing the floor from the centre pixel.
#include <gtest/gtest.h>

#include <stdexcept>
#include <typeinfo>

#include "SimulatedCamera.h"
#include "device_with_streams.h"

namespace {

using visionbench::BoxOnFloor;
using visionbench::NoDepth;
using visionbench::SimulatedScene;
using visiontest::FramePair;
using visiontest::NextFrames;
using visiontest::SceneFile;
using visiontest::StreamCapture;

// Fixture for every camera test: it skips the test where no simulated camera is available, holds
// the scene file that each test fills with Show before it starts a Vision, and keeps the
// Configuration singleton that the floor tests read back and reset.
class CameraSession : public ::testing::Test {
  protected:
    void SetUp() override {
        SKIP_WITHOUT_SIMULATED_CAMERA();
        visiontest::ResetSharedState();
    }

    // A default scene that differs only in its faults text, a `key = value` setting such as
    // `devices = "none"` or `serial = false`.
    SimulatedScene WithFaults(const std::string& faults) {
        SimulatedScene shown;
        shown.faults = faults;
        return shown;
    }

    SceneFile scene;
    Configuration* configuration = Configuration::getInstance();
};

TEST_F(CameraSession, CameraSearchNamesTheStreamsNoDeviceOffers) {
    struct Case {
        const char* faults;
        bool found;
        const char* errors;
        const char* serial;
    };
    // One stderr line for each requested stream that no device offers, in the order of the
    // request. With "none" both colour and depth are named and the serial stays empty; with
    // "depth-only" only colour is named, yet the depth device's serial is still reported.
    const Case cases[] = {
        {"devices = \"d400\"", true, "", "SIMCAM000001"},
        {"devices = \"none\"", false,
         "The demo requires Realsense camera with RGB sensor\n"
         "The demo requires Realsense camera with DEPTH sensor\n",
         ""},
        {"devices = \"depth-only\"", false, "The demo requires Realsense camera with RGB sensor\n",
         "SIMCAM000001"},
        // Each stream is on some device, so nothing is named, yet no one device has both. The
        // serial is that of the last device that offered a requested stream.
        {"devices = \"split\"", false, "", "SIMCAM000001-COLOR"},
        {"serial = false", true, "", ""},
    };
    for (const Case& c : cases) {
        // A fresh scene and a fresh capture for each case, so that one case's messages do not run
        // into the next case's text.
        scene.Show(WithFaults(c.faults));
        StreamCapture errors(std::cerr);
        std::string serial;
        EXPECT_EQ(visionmod::device_with_streams({RS2_STREAM_COLOR, RS2_STREAM_DEPTH}, serial),
                  c.found)
            << c.faults;
        EXPECT_EQ(errors.Text(), c.errors) << c.faults;
        EXPECT_EQ(serial, c.serial) << c.faults;
    }
}

// Streams without a message of their own: fisheye and pose each give the same T26X line. A gyro
// stream gets no message at all; the search throws instead, naming the stream by its number.
TEST_F(CameraSession, CameraSearchForStreamsThisModuleHasNoMessageFor) {
    scene.Show(WithFaults("devices = \"none\""));
    StreamCapture errors(std::cerr);
    std::string serial;
    EXPECT_FALSE(visionmod::device_with_streams({RS2_STREAM_FISHEYE, RS2_STREAM_POSE}, serial));
    EXPECT_EQ(errors.Text(), "Connect T26X and rerun the demo\nConnect T26X and rerun the demo\n");
    try {
        visionmod::device_with_streams({RS2_STREAM_DEPTH, RS2_STREAM_GYRO}, serial);
        // Reached only if the search returns instead of throwing.
        FAIL() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(
            error.what(),
            "The requested stream: 5, for the demo is not supported by connected devices!");
    }
}

// After a successful Init the camera streams depth at 1280 by 720 in Z16 at 6 fps. The threshold
// filter spans 0.29 m to the MAX_DIST1 of 16 m, and each of these values is printed.
TEST_F(CameraSession, InitStartsTheCameraWithTheParametersLimits) {
    scene.Show(SimulatedScene{});
    visionmod::Vision vision;
    testsupport::StdoutCapture out;
    ASSERT_TRUE(vision.Init());
    EXPECT_EQ(out.Text(), "Vision: Lidar serial is SIMCAM000001\nVision: Set MAX_DIST1 = 16\n");
    EXPECT_EQ(vision.serial, "SIMCAM000001");
    EXPECT_FLOAT_EQ(vision.thrFilter.get_option(RS2_OPTION_MIN_DISTANCE), 0.29f);
    EXPECT_FLOAT_EQ(vision.thrFilter.get_option(RS2_OPTION_MAX_DISTANCE), 16.0f);

    rs2::frameset frames = vision.pipe.wait_for_frames();
    const rs2::depth_frame depth = frames.get_depth_frame();
    ASSERT_TRUE(depth);
    EXPECT_EQ(depth.get_width(), 1280);
    EXPECT_EQ(depth.get_height(), 720);
    EXPECT_EQ(depth.get_profile().format(), RS2_FORMAT_Z16);
    EXPECT_EQ(depth.get_profile().fps(), 6);
    // Aligned to depth, the colour frame takes the depth frame's width and keeps three bytes per
    // pixel.
    const rs2::video_frame color = rs2::align(RS2_STREAM_DEPTH).process(frames).get_color_frame();
    ASSERT_TRUE(color);
    EXPECT_EQ(color.get_bytes_per_pixel(), 3);
    EXPECT_EQ(color.get_width(), 1280);
}

// An empty serial does not stop Init: the line is still printed with nothing after "is", and
// frames still come.
TEST_F(CameraSession, InitUsesACameraWithoutSerialNumber) {
    scene.Show(WithFaults("serial = false"));
    visionmod::Vision vision;
    testsupport::StdoutCapture out;
    ASSERT_TRUE(vision.Init());
    EXPECT_EQ(vision.serial, "");
    EXPECT_TRUE(out.WaitForText("Vision: Lidar serial is \n"));
    EXPECT_TRUE(vision.pipe.wait_for_frames().get_depth_frame());
}

TEST_F(CameraSession, InitFailsWithoutASuitableCamera) {
    // A camera search that fails makes Init return false without logging to clog. Only an
    // exception inside Init, as in the preset test below, writes there.
    for (const char* faults : {"devices = \"none\"", "devices = \"split\""}) {
        scene.Show(WithFaults(faults));
        visionmod::Vision vision;
        StreamCapture errors(std::cerr);
        StreamCapture log(std::clog);
        EXPECT_FALSE(vision.Init()) << faults;
        EXPECT_EQ(log.Text(), "") << faults;
    }
}

// The camera refusing an option throws inside Init: the exception's type name goes to the log.
// The firmware's refusal comes as the SDK's invalid_value_error.
TEST_F(CameraSession, InitFailsWhenTheCameraRefusesThePreset) {
    scene.Show(WithFaults("refuse_option = \"VISUAL_PRESET\""));
    visionmod::Vision vision;
    StreamCapture log(std::clog);
    testsupport::StdoutCapture out;
    // The serial line appears and the MAX_DIST1 line does not, so the preset is set after the
    // serial is printed and before the far limit.
    EXPECT_FALSE(vision.Init());
    EXPECT_EQ(log.Text(), std::string(typeid(rs2::invalid_value_error).name()) + "\n");
    EXPECT_NE(out.Text().find("Vision: Lidar serial is SIMCAM000001\n"), std::string::npos);
    EXPECT_EQ(out.Text().find("Set MAX_DIST1"), std::string::npos);
}

// A camera outside its advanced mode has no visual preset to set: Init says why and what to do,
// and the camera streams with its own preset.
TEST_F(CameraSession, InitGoesOnWithoutAdvancedMode) {
    scene.Show(WithFaults("advanced_mode = false"));
    visionmod::Vision vision;
    StreamCapture log(std::clog);
    testsupport::StdoutCapture out;
    // With the advanced mode off, Init still succeeds and logs nothing. It prints why the preset
    // is skipped, then sets the same filter limits as with a preset.
    ASSERT_TRUE(vision.Init());
    EXPECT_EQ(log.Text(), "");
    EXPECT_EQ(out.Text(),
              "Vision: Lidar serial is SIMCAM000001\n"
              "Vision: The camera offers no visual preset, since its advanced mode is off: it "
              "keeps its own preset instead of VISUAL_PRESET 3. Turn the camera's advanced mode "
              "on to use VISUAL_PRESET.\n"
              "Vision: Set MAX_DIST1 = 16\n");
    EXPECT_FLOAT_EQ(vision.thrFilter.get_option(RS2_OPTION_MIN_DISTANCE), 0.29f);
    EXPECT_TRUE(vision.pipe.wait_for_frames().get_depth_frame());
}

// The depth rate the settings give; the colour stream stays the camera's default.
TEST_F(CameraSession, InitStreamsDepthAtTheRateOfTheSettings) {
    for (const int fps : {6, 15, 30}) {
        // DepthFps is set before Init, which reads it when it starts the depth stream; colour
        // stays at 30 fps whatever the setting.
        CoreParams::getInstance()->DepthFps = fps;
        scene.Show(SimulatedScene{});
        visionmod::Vision vision;
        testsupport::StdoutCapture quiet;
        ASSERT_TRUE(vision.Init()) << fps;
        const rs2::frameset frames = vision.pipe.wait_for_frames();
        EXPECT_EQ(frames.get_depth_frame().get_profile().fps(), fps);
        EXPECT_EQ(frames.get_color_frame().get_profile().fps(), 30);
    }
}

TEST_F(CameraSession, FloorFixedFromTheCentrePixel) {
    visionmod::Vision vision;
    scene.Show(SimulatedScene{});
    ASSERT_TRUE(vision.Init());
    testsupport::StdoutCapture out;
    // FixMaxDistance stores the centre pixel's distance in millimetres as the second of the depth
    // pair. It keeps the near limit of 0.29, sets the filter's far limit 30 mm short of the floor,
    // in metres, and prints it. Here (1500.00012 - 30) / 1000 prints as 1.47.
    ASSERT_TRUE(vision.FixMaxDistance(NextFrames(vision).depth));
    // The floor 1500 mm away reads 1500.00012 mm, as through the camera's SDK.
    EXPECT_EQ(configuration->GetDepth().second, visiontest::ReportedMm(1500));
    EXPECT_FLOAT_EQ(configuration->GetDepth().first, 0.29f);
    EXPECT_EQ(vision.thrFilter.get_option(RS2_OPTION_MAX_DISTANCE),
              (visiontest::ReportedMm(1500) - 30) / 1000);
    EXPECT_EQ(out.Text(), "Vision: Set MAX_DIST2 = 1.47\nMax distance fixed in 1500.000122 mm\n\n");

    // An object standing at the centre is taken for the floor.
    SimulatedScene boxAtCentre;
    // With a box at the centre the centre pixel reads 1300 mm, and that reading becomes the floor:
    // the fix cannot tell an object from the floor.
    boxAtCentre.boxes.push_back(BoxOnFloor{400, 300, 200});
    scene.Show(boxAtCentre);
    // Restores the far limit of 16 that Init set, so that the second fix starts from the same
    // filter as the first.
    vision.thrFilter.set_option(RS2_OPTION_MAX_DISTANCE, 16.0f);
    ASSERT_TRUE(vision.FixMaxDistance(NextFrames(vision).depth));
    EXPECT_EQ(configuration->GetDepth().second, visiontest::ReportedMm(1300));
    EXPECT_EQ(vision.thrFilter.get_option(RS2_OPTION_MAX_DISTANCE),
              (visiontest::ReportedMm(1300) - 30) / 1000);
}

// The camera measures whole millimetres, so 30 mm is the nearest distance below the limit.
TEST_F(CameraSession, FloorNearerThan31MmOrWithoutDepthIsRefused) {
    struct Case {
        double floor;
        bool centreWithoutDepth;
        bool fixed;
    };
    // A floor at 31 mm is fixed and leaves a far limit of (31 - 30) / 1000 m. A floor at 30 mm is
    // refused, and so is a centre pixel with no depth.
    const Case cases[] = {{31, false, true}, {30, false, false}, {1500, true, false}};
    for (const Case& c : cases) {
        // Reset in each case, because a case that fixes the floor changes the stored depth limit.
        configuration->SetDepth({0.29f, 16});
        SimulatedScene floor;
        floor.floorDistance = c.floor;
        if (c.centreWithoutDepth) {
            // A patch without depth over the centre of the 1280 by 720 frame, so that the pixel
            // FixMaxDistance reads has no distance.
            floor.noDepth.push_back(NoDepth{630, 350, 20, 20});
        }
        scene.Show(floor);
        visionmod::Vision vision;
        ASSERT_TRUE(vision.Init());
        // Unfiltered: the filter's near limit of 0.29 m would hide such a near floor.
        const rs2::depth_frame depth = vision.pipe.wait_for_frames().get_depth_frame();
        testsupport::StdoutCapture out;
        EXPECT_EQ(vision.FixMaxDistance(depth), c.fixed) << c.floor;
        if (c.fixed) {
            EXPECT_EQ(configuration->GetDepth().second, visiontest::ReportedMm(31));
            EXPECT_EQ(vision.thrFilter.get_option(RS2_OPTION_MAX_DISTANCE),
                      (visiontest::ReportedMm(31) - 30) / 1000);
        } else {
            // On refusal FixMaxDistance prints "Distance <= 0" and changes neither the stored
            // limit nor the filter, both still at 16.
            EXPECT_EQ(out.Text(), "Vision: Distance <= 0\n") << c.floor;
            EXPECT_EQ(configuration->GetDepth().second, 16.0f) << c.floor;
            EXPECT_EQ(vision.thrFilter.get_option(RS2_OPTION_MAX_DISTANCE), 16.0f) << c.floor;
        }
    }
}

}  // namespace
