// The real core with the simulated camera: start-up calibration and measurement, MEASURE and
// CALIBRATE requests, parameter updates beside a calibration, heights no box can have, the
// orderly stop when there is no camera or when the camera stops delivering frames, and the
// colours of the pictures it writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "CoreRun.h"
#include "SceneModel.h"
#include "TestSupport.h"

namespace {

using e2e::Station;
using visionbench::BoxOnFloor;
using visionbench::SimulatedScene;

const char* const kBanner =
    "\n\n\nCORE: ---------------------------SHUTDOWN DEVICE---------------------------\n\n\n";

class VisionProcess : public ::testing::Test {
  protected:
    void SetUp() override {
#if !STATION_SIMULATED_CAMERA
        GTEST_SKIP() << "built against the real camera SDK: these tests need the simulated "
                        "camera's scenes";
#endif
    }

    std::unique_ptr<testsupport::ChildProcess> StartWith(const SimulatedScene& scene) {
        Show(scene);
        return station.Start({"disable_scales", "disable_automeasure"},
                             {{"SIMCAM_SCENE", station.Path("scene.toml")}});
    }

    // The running camera reads the scene file again once it has been replaced.
    void Show(const SimulatedScene& scene) {
        testsupport::WriteFileAtomically(station.Path("scene.toml"), visionbench::SceneToml(scene));
    }

    // One command through the station's client; the response document.
    nlohmann::json Request(const std::string& command, const std::vector<std::string>& args = {}) {
        std::vector<std::string> words = {"--dir", station.Dir(), command};
        words.insert(words.end(), args.begin(), args.end());
        testsupport::ChildProcess client(CLIENT_BINARY, words);
        EXPECT_EQ(client.WaitExit(), 0) << command << ": " << client.Errors();
        return nlohmann::json::parse(client.Output(), nullptr, false);
    }

    // A request that comes while the start-up measurement runs is answered by that measurement,
    // made on the scene of before: the first request waits it out. It finds the empty area.
    void WaitUntilIdle() {
        const nlohmann::json response = Request("measure");
        EXPECT_EQ(response["Z"], 0.0);
        EXPECT_EQ(response["MEASURE_ERROR_EMPTY_X"], true);
    }

    static SimulatedScene WithBox(const BoxOnFloor& box) {
        SimulatedScene scene;
        scene.boxes.push_back(box);
        return scene;
    }

    // The box stands off the centre, so the floor is fixed at the centre pixel all the same.
    static SimulatedScene OffCentreBox() {
        SimulatedScene scene;
        scene.boxes.push_back(BoxOnFloor{200, 200, 200, 170, 0, 0});
        return scene;
    }

    void ExpectOrderlyStopWithoutPowerOff(testsupport::ChildProcess& core) {
        ASSERT_EQ(core.WaitExit(), 0);
        const std::string out = core.Output();
        const size_t exiting = out.find("CORE: APPLICATION EXITING\n");
        ASSERT_NE(exiting, std::string::npos) << out;
        EXPECT_NE(out.find(kBanner, exiting), std::string::npos) << out;
        EXPECT_FALSE(testsupport::FileExists(station.Path("shutdown.log")));
    }

    Station station;
};

// Nobody has asked yet: the record's flags start false, so the loop fixes the floor and
// measures once on its own.
TEST_F(VisionProcess, StartUpCalibratesAndMeasuresOnce) {
    auto core = StartWith(OffCentreBox());
    ASSERT_TRUE(core->WaitForOutput("HANDS_CHECKING_TEST1: "));
    ASSERT_TRUE(testsupport::WaitFor(
        [&] { return testsupport::FileExists(station.Path("exchange/photo.png")); }));
    const std::string out = core->Output();
    const char* const inOrder[] = {
        "Vision: Lidar serial is SIMCAM000001\n",
        "Vision: Set MAX_DIST1 = 16\n",
        "Vision: Calibrate 1 \n\n",
        "Vision: Set MAX_DIST2 = 1.47\n",
        // The camera reads 1500 mm as 1.50000012 m, in single precision as its SDK does.
        "Max distance fixed in 1500.000122 mm\n\n",
        "Vision: Calibrate 2 \n\n",
        "HANDS_CHECKING_TEST1: ",
    };
    size_t at = 0;
    for (const char* line : inOrder) {
        const size_t found = out.find(line, at);
        ASSERT_NE(found, std::string::npos) << "missing in order: " << line << "\n" << out;
        at = found;
    }
    EXPECT_EQ(out.find("Calibrate 1", out.find("Calibrate 2")), std::string::npos);
    EXPECT_EQ(out.find("HANDS DETECTED"), std::string::npos);
}

// The sides come each up to two pixels (2.6 mm at the box top) short of the true size: the
// contour runs through the centres of the blob's outermost pixels.
TEST_F(VisionProcess, MeasureAnswersTheBoxInTheArea) {
    auto core = StartWith(SimulatedScene{});
    WaitUntilIdle();
    Show(WithBox(BoxOnFloor{400, 300, 200, 0, 0, 0}));
    const nlohmann::json response = Request("measure");
    ASSERT_TRUE(response.is_object()) << core->Output();
    EXPECT_EQ(response["STATUS"], true);
    EXPECT_NEAR(response["X"].get<double>(), 300 - 1.3, 1.4);
    EXPECT_NEAR(response["Y"].get<double>(), 400 - 1.3, 1.4);
    EXPECT_EQ(response["Z"].get<double>(), 200);
    for (const char* flag :
         {"MEASURE_ERROR_EMPTY_X", "MEASURE_ERROR_EMPTY_Y", "MEASURE_ERROR_EMPTY_Z",
          "MEASURE_ERROR_HANDS_DETECTED", "SERVER_ERROR_NO_LIDAR"}) {
        EXPECT_EQ(response[flag], false) << flag;
    }
    EXPECT_TRUE(testsupport::FileExists(station.Path("exchange/photo.png")));
}

// With the top-face method chosen in the settings file the core measures a box by its top alone:
// the true sizes within 2 mm, the height within 1 mm. The box stands 80 mm to 320 mm right of the
// camera's axis, so the outline method would take in its wall facing the camera, seen from the
// top (1200 mm away) down to 30 mm above the floor, and make it some 15 mm longer.
TEST_F(VisionProcess, TopFaceMethodAnswersTheTrueSizes) {
    const std::string settings = station.Path("configs/appconfig.toml");
    testsupport::WriteFile(
        settings, testsupport::ReadFile(settings) + "\n[measuring]\nmethod = \"top-face\"\n");
    auto core = StartWith(SimulatedScene{});
    WaitUntilIdle();
    Show(WithBox(BoxOnFloor{200, 150, 300, 200, 60, 20}));
    const nlohmann::json response = Request("measure");
    ASSERT_TRUE(response.is_object()) << core->Output();
    EXPECT_EQ(response["STATUS"], true);
    const double x = response["X"].get<double>();
    const double y = response["Y"].get<double>();
    EXPECT_NEAR(std::max(x, y), 200, 2);
    EXPECT_NEAR(std::min(x, y), 150, 2);
    EXPECT_NEAR(response["Z"].get<double>(), 300, 1);
    for (const char* flag :
         {"MEASURE_ERROR_EMPTY_X", "MEASURE_ERROR_EMPTY_Y", "MEASURE_ERROR_EMPTY_Z",
          "MEASURE_ERROR_HANDS_DETECTED", "SERVER_ERROR_NO_LIDAR"}) {
        EXPECT_EQ(response[flag], false) << flag;
    }
    EXPECT_TRUE(testsupport::FileExists(station.Path("exchange/photo.png")));
}

// The pictures as the camera library delivers the frames: the colourised depth in RGB8, and a
// YUYV colour stream that, aligned to depth, holds zero bytes (green once decoded) where the
// colour camera sees nothing behind a depth pixel. Both pictures show the true colours. The
// top-face method leaves the whole picture unmasked.
TEST_F(VisionProcess, PicturesShowTrueColoursOfARgbColouriserAndAYuyvCamera) {
    const std::string settings = station.Path("configs/appconfig.toml");
    testsupport::WriteFile(
        settings, testsupport::ReadFile(settings) + "\n[measuring]\nmethod = \"top-face\"\n");
    const auto yuyv = [](const SimulatedScene& scene) {
        std::string toml = visionbench::SceneToml(scene);
        return toml.insert(toml.find('\n') + 1, "color_format = \"YUYV\"\n");
    };
    testsupport::WriteFileAtomically(station.Path("scene.toml"), yuyv(SimulatedScene{}));
    auto core = station.Start({"disable_scales", "disable_automeasure"},
                              {{"SIMCAM_SCENE", station.Path("scene.toml")}});
    WaitUntilIdle();
    SimulatedScene scene = WithBox(BoxOnFloor{400, 300, 200, 0, 0, 0});
    scene.noDepth.push_back(visionbench::NoDepth{140, 560, 90, 60});
    testsupport::WriteFileAtomically(station.Path("scene.toml"), yuyv(scene));
    ASSERT_EQ(Request("measure")["STATUS"], true) << core->Output();

    // Blue-green-red order in the files. The box's top (1300 mm, the nearest depth) is blue in
    // the colouriser's map and the floor (1500 mm, the farthest) red.
    const cv::Mat depth = cv::imread("/tmp/DepthImage.png", cv::IMREAD_UNCHANGED);
    ASSERT_EQ(depth.size(), cv::Size(1280, 720));
    const cv::Vec3b top = depth.at<cv::Vec3b>(260, 500);
    const cv::Vec3b floor = depth.at<cv::Vec3b>(100, 100);
    EXPECT_TRUE(top[0] >= 128 && top[1] == 0 && top[2] == 0) << top;
    EXPECT_TRUE(floor[0] == 0 && floor[1] == 0 && floor[2] >= 128) << floor;

    const cv::Mat color = cv::imread("/tmp/ColorImage.png", cv::IMREAD_UNCHANGED);
    ASSERT_EQ(color.size(), cv::Size(1280, 720));
    const cv::Vec3b grey(118, 118, 118);
    EXPECT_LE(cv::norm(color.at<cv::Vec3b>(100, 100), grey, cv::NORM_INF), 3)
        << color.at<cv::Vec3b>(100, 100);
    // The patch without depth: black, and the floor's grey right beside it.
    EXPECT_EQ(cv::countNonZero(color(cv::Rect(140, 560, 90, 60)).reshape(1)), 0);
    EXPECT_LE(cv::norm(color.at<cv::Vec3b>(590, 231), grey, cv::NORM_INF), 3)
        << color.at<cv::Vec3b>(590, 231);
}

// A box standing at the centre during CALIBRATE becomes the floor: heights are then measured
// from its top. The camera reads 1300 mm as 1.30000007 m (single precision, as its SDK does), so
// the floor is 1300.00012 mm and a box 100 mm higher measures 100.00012 mm.
TEST_F(VisionProcess, CalibrateWithABoxAtTheCentreMovesTheFloor) {
    auto core = StartWith(SimulatedScene{});
    WaitUntilIdle();
    Show(WithBox(BoxOnFloor{600, 500, 200, 0, 0, 0}));
    EXPECT_EQ(Request("calibrate")["STATUS"], true);
    EXPECT_TRUE(core->WaitForOutput("Max distance fixed in 1300.000122 mm\n\n"));
    EXPECT_EQ(Request("get-config")["MAX_DEPTH"].get<double>(), 1300.0001220703125);

    Show(WithBox(BoxOnFloor{300, 200, 300, 0, 0, 0}));
    const nlohmann::json response = Request("measure");
    EXPECT_EQ(response["Z"].get<double>(), 100.0001220703125) << core->Output();
    EXPECT_EQ(response["MEASURE_ERROR_EMPTY_Z"], false);
}

// Two clients change parameters while a CALIBRATE moves the floor. Each used to read the whole
// set and write it back, so that one change was lost and the floor distance of before the
// calibration came back. Each update now changes only what it names.
TEST_F(VisionProcess, UpdatesFromTwoClientsDuringACalibrationAreAllKept) {
    auto core = StartWith(SimulatedScene{});
    WaitUntilIdle();
    Show(WithBox(BoxOnFloor{600, 500, 200, 0, 0, 0}));
    const size_t from = core->Output().size();
    testsupport::ChildProcess calibrate(CLIENT_BINARY, {"--dir", station.Dir(), "calibrate"});
    ASSERT_TRUE(testsupport::WaitFor([&] {
        return core->Output().find("ServerJson: Command is CALIBRATE.\n", from) !=
               std::string::npos;
    }));
    const std::vector<std::vector<std::string>> updates = {
        {"MIN_AREA=200", "MAX_AREA=150000"},
        {"DRAW_SIZE=false", "REGION_OFFSET_X=5"},
    };
    std::vector<std::unique_ptr<testsupport::ChildProcess>> clients;
    for (const auto& update : updates) {
        std::vector<std::string> words = {"--dir", station.Dir(), "set-config"};
        words.insert(words.end(), update.begin(), update.end());
        clients.push_back(std::make_unique<testsupport::ChildProcess>(CLIENT_BINARY, words));
    }
    EXPECT_EQ(calibrate.WaitExit(), 0) << calibrate.Errors();
    for (auto& client : clients) {
        EXPECT_EQ(client->WaitExit(), 0) << client->Errors() << client->Output();
    }
    EXPECT_TRUE(core->WaitForOutput("Max distance fixed in 1300.000122 mm\n\n"));

    const nlohmann::json now = Request("get-config");
    EXPECT_EQ(now["MAX_DEPTH"].get<double>(), 1300.0001220703125) << now;
    EXPECT_EQ(now["MIN_AREA"], 200.0) << now;
    EXPECT_EQ(now["MAX_AREA"], 150000.0) << now;
    EXPECT_EQ(now["DRAW_SIZE"], false) << now;
    EXPECT_EQ(now["REGION_OFFSET_X"], 5) << now;
    EXPECT_EQ(now["MIN_DEPTH"], 0.28999999165534973) << now;
}

// A floor distance set 500 mm short of the floor makes the outline method measure a box 200 mm
// high as -300 mm; it was answered as such with "STATUS" true and no flag.
TEST_F(VisionProcess, HeightNoBoxCanHaveIsAnsweredAsEmpty) {
    auto core = StartWith(SimulatedScene{});
    WaitUntilIdle();
    EXPECT_EQ(Request("set-config", {"MAX_DEPTH=1000"})["STATUS"], true);
    Show(WithBox(BoxOnFloor{400, 300, 200, 0, 0, 0}));
    const nlohmann::json response = Request("measure");
    ASSERT_TRUE(response.is_object()) << core->Output();
    EXPECT_EQ(response["Z"], 0.0) << response;
    EXPECT_EQ(response["MEASURE_ERROR_EMPTY_Z"], true) << response;
    EXPECT_GT(response["X"].get<double>(), 290) << response;
    EXPECT_NE(core->Output().find("Vision: The measured height -300 mm lies below the floor "
                                  "(MAX_DEPTH 1000 mm); Z is answered as 0\n"),
              std::string::npos)
        << core->Output();
}

// Without automeasure: an automeasure cycle that has begun waits its full time for the vision
// module before the server sees the stop.
TEST_F(VisionProcess, NoCameraStopsInOrder) {
    auto core = station.Start({"disable_scales", "disable_automeasure"}, {{"SIMCAM_SCENE", ""}});
    ExpectOrderlyStopWithoutPowerOff(*core);
    EXPECT_EQ(core->Errors(),
              "The demo requires Realsense camera with RGB sensor\n"
              "The demo requires Realsense camera with DEPTH sensor\n"
              "ERROR[VISION MODULE] : Can't init.\n");
}

// The camera delivers the calibration's frame set and then nothing: the measurement's wait
// gives up after 15 s, and the camera error ends the loop and the process.
TEST_F(VisionProcess, CameraThatStopsDeliveringEndsTheProcessInOrder) {
    SimulatedScene scene = OffCentreBox();
    scene.faults = "stop_after_framesets = 1";
    auto core = StartWith(scene);
    ExpectOrderlyStopWithoutPowerOff(*core);
    const std::string errors = core->Errors();
    // The SDK names the pipeline alone among the failed call's arguments.
    EXPECT_EQ(errors.rfind("RealSense error calling rs2_pipeline_wait_for_frames(pipe:0x", 0), 0u)
        << errors;
    EXPECT_NE(errors.find("):\n    Frame didn't arrive within 15000\n"), std::string::npos)
        << errors;
    EXPECT_NE(core->Output().find("Vision: Calibrate 2 \n"), std::string::npos);
    EXPECT_EQ(core->Output().find("HANDS_CHECKING_TEST1"), std::string::npos);
}

}  // namespace
