// The live service loop on the simulated camera, driven through the shared record as the
// request server drives it.
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <string>

#include "MovingBox.h"
#include "SimulatedCamera.h"

namespace {

using scenetest::MovingBox;
using testsupport::WaitFor;
using visionbench::BoxOnFloor;
using visionbench::NoDepth;
using visionbench::SimulatedScene;
using visiontest::SceneFile;

class LiveLoop : public ::testing::Test {
  protected:
    void SetUp() override {
        SKIP_WITHOUT_SIMULATED_CAMERA();
        visiontest::ResetSharedState();
        CoreParams::getInstance()->PhotoPath = dir / "photo.png";
    }

    void TearDown() override {
        if (run.valid()) {
            params->APPLICATION_STOP_REQUEST = true;
            run.wait();
        }
        params->MeasuringMethod = BoxMethod::kOutline;
    }

    // Starts the loop as at process start: nothing calibrated, nothing measured.
    void Start(const SimulatedScene& shown) {
        scene.Show(shown);
        record->is_calibrated = false;
        record->is_measured = false;
        run = std::async(std::launch::async, [] { return visionmod::Vision().Run(false); });
    }

    bool Idle() {
        return WaitFor([this] { return record->is_calibrated && record->is_measured; });
    }

    bool MeasuredAgain() {
        record->is_measured = false;
        return WaitFor([this] { return record->is_measured.load(); });
    }

    // Measures until the answer shows what `seen` looks for: until the camera's next depth frame
    // the pipeline repeats the one taken before the scene changed, as a real camera does.
    bool MeasuredShowing(const std::function<bool()>& seen) {
        return WaitFor([&] { return MeasuredAgain() && seen(); });
    }

    bool CalibratedOn(float floorMm) {
        return WaitFor([&] {
            record->is_calibrated = false;
            return WaitFor([this] { return record->is_calibrated.load(); }) &&
                   config->GetDepth().second == floorMm;
        });
    }

    int Stop() {
        params->APPLICATION_STOP_REQUEST = true;
        return run.get();
    }

    static SimulatedScene WithBox(const BoxOnFloor& box) {
        SimulatedScene shown;
        shown.boxes.push_back(box);
        return shown;
    }

    testsupport::TempDir dir;
    SceneFile scene;
    std::future<int> run;
    CoreParams* params = CoreParams::getInstance();
    Measurement* record = Measurement::getInstance();
    Configuration* config = Configuration::getInstance();
};

TEST_F(LiveLoop, StartUpCalibratesAndMeasuresTheEmptyAreaOnce) {
    testsupport::StdoutCapture out;
    Start(SimulatedScene{});
    ASSERT_TRUE(Idle());
    EXPECT_EQ(config->GetDepth().second, visiontest::ReportedMm(1500));
    EXPECT_EQ(record->x, 0);
    EXPECT_EQ(record->y, 0);
    EXPECT_EQ(record->z, 0);
    EXPECT_TRUE(record->MEASURE_ERROR_EMPTY_X);
    EXPECT_TRUE(record->MEASURE_ERROR_EMPTY_Y);
    EXPECT_TRUE(record->MEASURE_ERROR_EMPTY_Z);
    EXPECT_EQ(Stop(), 0);
    const std::string text = out.Text();
    const size_t first = text.find("Vision: Calibrate 1 \n\n");
    const size_t second = text.find("Vision: Calibrate 2 \n\n");
    ASSERT_NE(first, std::string::npos) << text;
    ASSERT_NE(second, std::string::npos) << text;
    EXPECT_LT(first, second);
    EXPECT_LT(text.find("Vision: Set MAX_DIST2 = 1.47\n"), second);
    EXPECT_TRUE(testsupport::FileExists(params->PhotoPath));
}

TEST_F(LiveLoop, MeasurementsWriteSizesAndEmptyValueFlags) {
    Start(SimulatedScene{});
    ASSERT_TRUE(Idle());

    scene.Show(WithBox(BoxOnFloor{400, 300, 200, 0, 0, 0}));
    ASSERT_TRUE(MeasuredShowing([this] { return record->z != 0; }));
    // The sides in the rectangle's corner order, each up to two pixels (2.6 mm) short.
    EXPECT_NEAR(std::max<float>(record->x, record->y), 400 - 1.3, 1.4);
    EXPECT_NEAR(std::min<float>(record->x, record->y), 300 - 1.3, 1.4);
    EXPECT_EQ(record->z, 200);
    EXPECT_FALSE(record->MEASURE_ERROR_EMPTY_X);
    EXPECT_FALSE(record->MEASURE_ERROR_EMPTY_Y);
    EXPECT_FALSE(record->MEASURE_ERROR_EMPTY_Z);

    // No depth at the box's centre: no sides, the floor distance as height.
    SimulatedScene hole = WithBox(BoxOnFloor{400, 300, 200, 0, 0, 0});
    hole.noDepth.push_back(NoDepth{620, 340, 40, 40});
    scene.Show(hole);
    ASSERT_TRUE(MeasuredShowing([this] { return record->x == 0; }));
    EXPECT_EQ(record->z, visiontest::ReportedMm(1500));
    EXPECT_TRUE(record->MEASURE_ERROR_EMPTY_X);
    EXPECT_TRUE(record->MEASURE_ERROR_EMPTY_Y);
    EXPECT_FALSE(record->MEASURE_ERROR_EMPTY_Z);
    EXPECT_EQ(Stop(), 0);
}

// A box at the centre during calibration becomes the floor; heights are then measured from
// its top, and the box itself, lower than the new cut, is no longer seen.
TEST_F(LiveLoop, CalibrationWithABoxAtTheCentreMovesTheFloor) {
    Start(SimulatedScene{});
    ASSERT_TRUE(Idle());

    scene.Show(WithBox(BoxOnFloor{600, 500, 200, 0, 0, 0}));
    ASSERT_TRUE(CalibratedOn(visiontest::ReportedMm(1300)));
    ASSERT_TRUE(MeasuredAgain());
    EXPECT_TRUE(record->MEASURE_ERROR_EMPTY_Z);

    scene.Show(WithBox(BoxOnFloor{300, 200, 300, 0, 0, 0}));
    ASSERT_TRUE(MeasuredShowing([this] { return record->z != 0; }));
    EXPECT_EQ(record->z, visiontest::ReportedMm(1300) - visiontest::ReportedMm(1200));
    EXPECT_EQ(Stop(), 0);
}

// Three frames of a box standing still agree: the answer is that of one frame, with no reason.
TEST_F(LiveLoop, SeveralFramesOfAStillBoxAnswerItsSizes) {
    params->MeasuringFrames = 3;
    testsupport::StdoutCapture out;
    Start(SimulatedScene{});
    ASSERT_TRUE(Idle());
    scene.Show(WithBox(BoxOnFloor{400, 300, 200, 0, 0, 0}));
    ASSERT_TRUE(MeasuredShowing([this] { return record->z != 0; }));
    EXPECT_NEAR(std::max<float>(record->x, record->y), 400 - 1.3, 1.4);
    EXPECT_NEAR(std::min<float>(record->x, record->y), 300 - 1.3, 1.4);
    EXPECT_EQ(record->z, 200);
    EXPECT_FALSE(record->MEASURE_ERROR_HANDS_DETECTED);
    EXPECT_EQ(record->reason, Reason::kNone);
    EXPECT_EQ(Stop(), 0);
    EXPECT_EQ(out.Text().find("Reason 5"), std::string::npos);
}

// A box that keeps rising and sinking shows every new depth frame another height, so no three
// distinct frames agree: the window slides until its time limit and answers the newest frame
// flagged, with the reason on the console. The frame sets between two depth frames repeat the
// same frame, which measures the same; were they counted, three of them would agree at once.
TEST_F(LiveLoop, SeveralFramesOfAChangingSceneAnswerWithTheReason) {
    params->MeasuringFrames = 3;
    Start(SimulatedScene{});
    ASSERT_TRUE(Idle());
    testsupport::StdoutCapture out;
    {
        MovingBox box([this](const SimulatedScene& shown) { scene.Show(shown); });
        ASSERT_TRUE(MeasuredShowing([this] { return record->z > 100; }));
    }
    EXPECT_EQ(record->reason, Reason::kSceneKeepsChanging);
    EXPECT_TRUE(record->MEASURE_ERROR_HANDS_DETECTED);
    // One of the heights shown.
    EXPECT_GE(record->z, 150);
    EXPECT_LE(record->z, 450);
    EXPECT_EQ(Stop(), 0);
    EXPECT_NE(out.Text().find("Vision: Reason 5: the scene keeps changing\n"), std::string::npos);
}

// The centre without depth makes every calibration attempt fail; the stop request still ends
// the loop.
TEST_F(LiveLoop, StopEndsEndlessCalibrationAttempts) {
    SimulatedScene hole;
    hole.noDepth.push_back(NoDepth{600, 320, 80, 80});
    testsupport::StdoutCapture out;
    Start(hole);
    ASSERT_TRUE(
        out.WaitForText("Vision: Distance <= 0\nVision: Calibrate 1 \n\nVision: "
                        "Distance <= 0\n"));
    EXPECT_FALSE(record->is_calibrated);
    EXPECT_FALSE(record->is_measured);
    EXPECT_EQ(Stop(), 0);
    EXPECT_EQ(out.Text().find("Calibrate 2"), std::string::npos);
}

// The top-face method: a box covering the centre at calibration hides most of the region's floor.
// After a few frames the loop gives up, says why, keeps the floor it had and reports the
// calibration done with that reason, well within the request server's wait; the measurements go
// on from the floor kept.
TEST_F(LiveLoop, TopFaceCalibrationKeepsTheFloorAnObjectHides) {
    params->MeasuringMethod = BoxMethod::kTopFace;
    testsupport::StdoutCapture out;
    Start(SimulatedScene{});
    ASSERT_TRUE(Idle());
    EXPECT_EQ(record->calibrationReason, Reason::kNone);
    const float floor = config->GetDepth().second;
    EXPECT_NEAR(floor, 1500, 0.5);
    EXPECT_EQ(out.Text().find("below the camera"), std::string::npos) << out.Text();

    // The camera shows a new scene from its next depth frame on: the box is measured before the
    // calibration is asked for, so that the calibration cannot see the empty floor before it.
    scene.Show(WithBox(BoxOnFloor{600, 500, 200, 0, 0, 0}));
    ASSERT_TRUE(MeasuredShowing([this] { return record->z != 0; }));
    record->is_calibrated = false;
    ASSERT_TRUE(WaitFor([this] { return record->is_calibrated.load(); }));
    EXPECT_EQ(record->calibrationReason, Reason::kFloorNotFixed);
    EXPECT_EQ(config->GetDepth().second, floor);
    EXPECT_TRUE(out.WaitForText("Vision: The floor was not fixed: only "));
    EXPECT_NE(out.Text().find("; the floor stays 1500.0 mm away. Clear the measuring region and "
                              "calibrate again.\n"),
              std::string::npos)
        << out.Text();

    scene.Show(WithBox(BoxOnFloor{300, 200, 300, 0, 0, 0}));
    ASSERT_TRUE(MeasuredShowing([this] { return record->z > 250; }));
    EXPECT_NEAR(record->z, 300, 1);
    EXPECT_EQ(record->reason, Reason::kNone);

    // Cleared, the region calibrates again.
    scene.Show(SimulatedScene{});
    ASSERT_TRUE(MeasuredShowing([this] { return record->z == 0; }));
    record->is_calibrated = false;
    ASSERT_TRUE(WaitFor([this] { return record->is_calibrated.load(); }));
    EXPECT_EQ(record->calibrationReason, Reason::kNone);
    EXPECT_EQ(Stop(), 0);
}

// The top-face method with the camera 2.2 m above the floor: the calibration says that boxes lower
// than 700 mm will be flagged, and they are; a taller one, its top within 1.5 m of the camera, is
// not. A camera 1.5 m up hears nothing of it (above).
TEST_F(LiveLoop, TopFaceFromHighUpFlagsLowBoxesAndSaysSoAtCalibration) {
    params->MeasuringMethod = BoxMethod::kTopFace;
    testsupport::StdoutCapture out;
    SimulatedScene high;
    high.floorDistance = 2200;
    Start(high);
    ASSERT_TRUE(Idle());
    EXPECT_TRUE(out.WaitForText(
        "Vision: The floor lies 2200 mm below the camera: boxes lower than 700 mm will be "
        "flagged, as the camera's noise may hide a step or a flap of 5 mm in a top more than "
        "1500 mm below it. Mount the camera at most 1500 mm above the floor.\n"))
        << out.Text();

    const struct {
        double height;
        Reason reason;
    } boxes[] = {{300, Reason::kTooLittleDepth}, {800, Reason::kNone}};
    for (const auto& box : boxes) {
        high.boxes = {BoxOnFloor{300, 200, box.height, 0, 0, 0}};
        scene.Show(high);
        ASSERT_TRUE(MeasuredShowing([&] { return record->z > box.height - 50; }));
        EXPECT_NEAR(record->z, box.height, 1);
        EXPECT_EQ(record->reason, box.reason) << box.height;
    }
    EXPECT_TRUE(
        out.WaitForText("Vision: The box's top lies 1900.0 mm below the camera: beyond "
                        "1500.0 mm the camera's noise may hide"))
        << out.Text();
    EXPECT_EQ(out.Text().find("1400.0 mm below the camera"), std::string::npos) << out.Text();
    EXPECT_EQ(Stop(), 0);
}

TEST_F(LiveLoop, NoCameraReportsCantInitAndReturns) {
    SimulatedScene none;
    none.faults = "devices = \"none\"";
    scene.Show(none);
    visiontest::StreamCapture errors(std::cerr);
    EXPECT_EQ(visionmod::Vision().Run(false), 2);
    EXPECT_EQ(errors.Text(),
              "The demo requires Realsense camera with RGB sensor\n"
              "The demo requires Realsense camera with DEPTH sensor\n"
              "ERROR[VISION MODULE] : Can't init.\n");
}

}  // namespace
