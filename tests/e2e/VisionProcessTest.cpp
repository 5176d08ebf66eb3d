// The real core with the simulated camera: start-up calibration and measurement, MEASURE and
// CALIBRATE requests, parameter updates beside a calibration, heights no box can have, the
// orderly stop when there is no camera or when the camera stops delivering frames, and the
// colours of the pictures it writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "CoreRun.h"
#include "MovingBox.h"
#include "SceneModel.h"
#include "TestSupport.h"

namespace {

using e2e::Station;
using scenetest::MovingBox;
using visionbench::BoxOnFloor;
using visionbench::SimulatedScene;

const char* const kBanner =
    "\n\n\nCORE: ---------------------------SHUTDOWN DEVICE---------------------------\n\n\n";

// Each of `lines` in `out`, in this order; the lines of the other threads may come between them.
void ExpectInOrder(const std::string& out, const std::vector<std::string>& lines) {
    size_t at = 0;
    for (const std::string& line : lines) {
        const size_t found = out.find(line, at);
        ASSERT_NE(found, std::string::npos) << "missing in order: " << line << "\n" << out;
        at = found + line.size();
    }
}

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

    // Tables appended to the settings file, before the core starts.
    void AddSettings(const std::string& tables) {
        const std::string settings = station.Path("configs/appconfig.toml");
        testsupport::WriteFile(settings, testsupport::ReadFile(settings) + "\n" + tables);
    }

    // The running camera reads the scene file again once it has been replaced.
    void Show(const SimulatedScene& scene) {
        testsupport::WriteFileAtomically(station.Path("scene.toml"), visionbench::SceneToml(scene));
    }

    // One command through the station's client, which ends with `status` (1: answered with
    // "STATUS":false); the response document.
    nlohmann::json Request(const std::string& command, const std::vector<std::string>& args = {},
                           int status = 0) {
        std::vector<std::string> words = {"--dir", station.Dir(), command};
        words.insert(words.end(), args.begin(), args.end());
        testsupport::ChildProcess client(CLIENT_BINARY, words);
        EXPECT_EQ(client.WaitExit(), status) << command << ": " << client.Errors();
        return nlohmann::json::parse(client.Output(), nullptr, false);
    }

    // Measures until the answer shows what `seen` looks for: until the camera's next depth frame
    // the pipeline repeats the one taken before the scene changed, as a real camera does.
    nlohmann::json MeasureShowing(const std::function<bool(const nlohmann::json&)>& seen) {
        nlohmann::json response;
        EXPECT_TRUE(testsupport::WaitFor([&] {
            response = Request("measure");
            return response.is_object() && seen(response);
        })) << response;
        return response;
    }

    static bool BoxSeen(const nlohmann::json& response) {
        return response["Z"] != 0.0;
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
    ExpectInOrder(out, {
                           "Vision: Lidar serial is SIMCAM000001\n",
                           "Vision: Set MAX_DIST1 = 16\n",
                           "Vision: Calibrate 1 \n\n",
                           "Vision: Set MAX_DIST2 = 1.47\n",
                           // The camera reads 1500 mm as 1.50000012 m, in single precision as
                           // its SDK does.
                           "Max distance fixed in 1500.000122 mm\n\n",
                           "Vision: Calibrate 2 \n\n",
                           "HANDS_CHECKING_TEST1: ",
                       });
    EXPECT_EQ(out.find("Calibrate 1", out.find("Calibrate 2")), std::string::npos);
    EXPECT_EQ(out.find("HANDS DETECTED"), std::string::npos);
}

// The sides come each up to two pixels (2.6 mm at the box top) short of the true size: the
// contour runs through the centres of the blob's outermost pixels.
TEST_F(VisionProcess, MeasureAnswersTheBoxInTheArea) {
    auto core = StartWith(SimulatedScene{});
    WaitUntilIdle();
    Show(WithBox(BoxOnFloor{400, 300, 200, 0, 0, 0}));
    const nlohmann::json response = MeasureShowing(BoxSeen);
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
    AddSettings("[measuring]\nmethod = \"top-face\"\n");
    auto core = StartWith(SimulatedScene{});
    WaitUntilIdle();
    Show(WithBox(BoxOnFloor{200, 150, 300, 200, 60, 20}));
    const nlohmann::json response = MeasureShowing(BoxSeen);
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

// A scene with a box 400 x 300 x 200 mm and a patch without depth beside it, seen in the colour
// format `format`.
std::string PictureScene(const char* format) {
    SimulatedScene scene;
    scene.boxes.push_back(BoxOnFloor{400, 300, 200, 0, 0, 0});
    scene.noDepth.push_back(visionbench::NoDepth{140, 560, 90, 60});
    std::string toml = visionbench::SceneToml(scene);
    return toml.insert(toml.find('\n') + 1, std::string("color_format = \"") + format + "\"\n");
}

bool IsBlack(const cv::Vec3b& pixel) {
    return pixel == cv::Vec3b(0, 0, 0);
}

// The pictures as the camera library delivers the frames: a YUYV colour stream that, aligned to
// depth, holds zero bytes (green once decoded) where the colour camera sees nothing behind a
// depth pixel. The top-face method shows, in their true colours, what stands above the floor
// and leaves the floor black in both pictures.
TEST_F(VisionProcess, TopFacePicturesShowTrueColoursAboveTheFloorOfAYuyvCamera) {
    AddSettings("[measuring]\nmethod = \"top-face\"\n");
    testsupport::WriteFileAtomically(station.Path("scene.toml"),
                                     visionbench::SceneToml(SimulatedScene{}));
    auto core = station.Start({"disable_scales", "disable_automeasure"},
                              {{"SIMCAM_SCENE", station.Path("scene.toml")}});
    WaitUntilIdle();
    testsupport::WriteFileAtomically(station.Path("scene.toml"), PictureScene("YUYV"));
    ASSERT_EQ(Request("measure")["STATUS"], true) << core->Output();

    const cv::Mat depth = cv::imread("/tmp/DepthImage.png", cv::IMREAD_UNCHANGED);
    ASSERT_EQ(depth.size(), cv::Size(1280, 720));
    EXPECT_FALSE(IsBlack(depth.at<cv::Vec3b>(260, 500)));
    EXPECT_TRUE(IsBlack(depth.at<cv::Vec3b>(100, 100))) << depth.at<cv::Vec3b>(100, 100);

    // Blue-green-red order in the file: the box's colour is red 196, green 154, blue 108.
    const cv::Mat color = cv::imread("/tmp/ColorImage.png", cv::IMREAD_UNCHANGED);
    ASSERT_EQ(color.size(), cv::Size(1280, 720));
    const cv::Vec3b top = color.at<cv::Vec3b>(260, 500);
    EXPECT_LE(cv::norm(top, cv::Vec3b(108, 154, 196), cv::NORM_INF), 12) << top;
    EXPECT_TRUE(IsBlack(color.at<cv::Vec3b>(100, 100))) << color.at<cv::Vec3b>(100, 100);
    EXPECT_EQ(cv::countNonZero(color(cv::Rect(140, 560, 90, 60)).reshape(1)), 0);
}

// The outline method's depth picture comes from the colouriser, which delivers RGB8: the box's
// top, the nearest depth, is blue in its map, and so in the file's blue-green-red order.
TEST_F(VisionProcess, OutlinePicturesShowTheColourisersColoursInTheFilesOrder) {
    testsupport::WriteFileAtomically(station.Path("scene.toml"),
                                     visionbench::SceneToml(SimulatedScene{}));
    auto core = station.Start({"disable_scales", "disable_automeasure"},
                              {{"SIMCAM_SCENE", station.Path("scene.toml")}});
    WaitUntilIdle();
    testsupport::WriteFileAtomically(station.Path("scene.toml"), PictureScene("RGB8"));
    ASSERT_EQ(Request("measure")["STATUS"], true) << core->Output();

    const cv::Mat depth = cv::imread("/tmp/DepthImage.png", cv::IMREAD_UNCHANGED);
    ASSERT_EQ(depth.size(), cv::Size(1280, 720));
    const cv::Vec3b top = depth.at<cv::Vec3b>(260, 500);
    EXPECT_TRUE(top[0] >= 128 && top[1] == 0 && top[2] == 0) << top;
    const cv::Mat color = cv::imread("/tmp/ColorImage.png", cv::IMREAD_UNCHANGED);
    ASSERT_EQ(color.size(), cv::Size(1280, 720));
    EXPECT_LE(cv::norm(color.at<cv::Vec3b>(260, 500), cv::Vec3b(108, 154, 196), cv::NORM_INF), 12)
        << color.at<cv::Vec3b>(260, 500);
}

// A box standing at the centre during CALIBRATE becomes the floor: heights are then measured
// from its top. The camera reads 1300 mm as 1.30000007 m (single precision, as its SDK does), so
// the floor is 1300.00012 mm and a box 100 mm higher measures 100.00012 mm.
TEST_F(VisionProcess, CalibrateWithABoxAtTheCentreMovesTheFloor) {
    auto core = StartWith(SimulatedScene{});
    WaitUntilIdle();
    Show(WithBox(BoxOnFloor{600, 500, 200, 0, 0, 0}));
    // A calibration right after the change may still see the empty floor; it is asked again.
    ASSERT_TRUE(testsupport::WaitFor([&] {
        return Request("calibrate")["STATUS"] == true &&
               Request("get-config")["MAX_DEPTH"].get<double>() == 1300.0001220703125;
    })) << core->Output();
    EXPECT_TRUE(core->WaitForOutput("Max distance fixed in 1300.000122 mm\n\n"));

    Show(WithBox(BoxOnFloor{300, 200, 300, 0, 0, 0}));
    const nlohmann::json response = MeasureShowing(BoxSeen);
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
    // The core prints the line before it answers; the test reads its output a little later.
    EXPECT_TRUE(
        core->WaitForOutput("Vision: The measured height -300 mm lies below the floor "
                            "(MAX_DEPTH 1000 mm); Z is answered as 0\n"))
        << core->Output();
}

// Three frames of a scene that keeps changing never agree: past the time limit the answer is the
// newest frame's sizes, flagged, with reason 5 in the document and on the console, never a median
// of frames that disagree. The frame sets between two depth frames repeat the older one; were
// they counted, three sets of one depth frame would agree at once and carry no reason. Once the
// box stands still, three frames agree and the reason is 0.
TEST_F(VisionProcess, SeveralFramesOfAChangingSceneAnswerTheNewestFlaggedWithItsReason) {
    AddSettings("[measuring]\nframes = 3\nreasons = true\n");
    auto core = StartWith(SimulatedScene{});
    WaitUntilIdle();
    nlohmann::json changing;
    {
        MovingBox box([this](const SimulatedScene& scene) { Show(scene); });
        ASSERT_TRUE(testsupport::WaitFor([&] { return box.Shown() >= 3; }));
        changing = MeasureShowing(BoxSeen);
    }
    ASSERT_TRUE(changing.is_object()) << core->Output();
    EXPECT_EQ(changing["REASON"], 5) << changing;
    EXPECT_EQ(changing["MEASURE_ERROR_HANDS_DETECTED"], true) << changing;
    EXPECT_NEAR(changing["X"].get<double>(), 300 - 1.3, 1.4) << changing;
    EXPECT_NEAR(changing["Y"].get<double>(), 400 - 1.3, 1.4) << changing;
    // One of the heights shown.
    const double z = changing["Z"].get<double>();
    EXPECT_GE(z, 150 - 0.01) << changing;
    EXPECT_LE(z, 450 + 0.01) << changing;
    EXPECT_NEAR(z, 5 * std::round(z / 5), 0.01) << changing;
    EXPECT_TRUE(core->WaitForOutput("Vision: Reason 5: the scene keeps changing\n"))
        << core->Output();

    Show(MovingBox::WithHeight(200));
    const nlohmann::json still =
        MeasureShowing([](const nlohmann::json& response) { return response["REASON"] == 0; });
    EXPECT_EQ(still["STATUS"], true);
    EXPECT_EQ(still["MEASURE_ERROR_HANDS_DETECTED"], false);
    EXPECT_NEAR(still["X"].get<double>(), 300 - 1.3, 1.4);
    EXPECT_NEAR(still["Y"].get<double>(), 400 - 1.3, 1.4);
    EXPECT_EQ(still["Z"].get<double>(), 200);
}

// A camera that left the factory without advanced mode offers no visual preset. The core says
// so, keeps the camera's own preset and measures as usual.
TEST_F(VisionProcess, CameraWithoutAdvancedModeStartsAndMeasures) {
    SimulatedScene empty;
    empty.faults = "advanced_mode = false";
    auto core = StartWith(empty);
    WaitUntilIdle();
    SimulatedScene box = WithBox(BoxOnFloor{400, 300, 200, 0, 0, 0});
    box.faults = empty.faults;
    Show(box);
    const nlohmann::json response = MeasureShowing(BoxSeen);
    EXPECT_EQ(response["STATUS"], true);
    EXPECT_NEAR(response["Y"].get<double>(), 400 - 1.3, 1.4);
    EXPECT_EQ(response["Z"].get<double>(), 200);
    ExpectInOrder(core->Output(),
                  {"Vision: Lidar serial is SIMCAM000001\n",
                   "Vision: The camera offers no visual preset, since its advanced mode is off: it "
                   "keeps its own preset instead of VISUAL_PRESET 3. Turn the camera's advanced "
                   "mode on to use VISUAL_PRESET.\n",
                   "Vision: Set MAX_DIST1 = 16\n"});
    EXPECT_EQ(core->Errors(), "");
}

// With the top-face method a box covering the centre at CALIBRATE hides most of the region's
// floor: the core keeps the floor it had, says why, and answers "STATUS":false within seconds
// rather than after the request server's wait of some 100 s. Heights are still measured from
// the floor kept.
TEST_F(VisionProcess, TopFaceCalibrateOnAnOccupiedRegionKeepsTheFloor) {
    const std::string settings = station.Path("configs/appconfig.toml");
    testsupport::WriteFile(
        settings, testsupport::ReadFile(settings) + "\n[measuring]\nmethod = \"top-face\"\n");
    auto core = StartWith(SimulatedScene{});
    WaitUntilIdle();
    const double floor = Request("get-config")["MAX_DEPTH"].get<double>();
    EXPECT_NEAR(floor, 1500, 0.5);

    Show(WithBox(BoxOnFloor{600, 500, 200, 0, 0, 0}));
    const auto asked = std::chrono::steady_clock::now();
    const nlohmann::json response = Request("calibrate", {}, 1);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, testsupport::kPatience);
    EXPECT_EQ(response["STATUS"], false) << core->Output();
    EXPECT_EQ(response["SERVER_ERROR_NO_LIDAR"], false);
    EXPECT_TRUE(core->WaitForOutput("Vision: The floor was not fixed: only "));
    EXPECT_EQ(Request("get-config")["MAX_DEPTH"].get<double>(), floor);

    Show(WithBox(BoxOnFloor{300, 200, 300, 100, 60, 0}));
    const nlohmann::json measured = Request("measure");
    EXPECT_EQ(measured["STATUS"], true);
    EXPECT_NEAR(measured["Z"].get<double>(), 300, 1) << core->Output();
    EXPECT_EQ(measured["MEASURE_ERROR_HANDS_DETECTED"], false);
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
