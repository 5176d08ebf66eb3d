/*
 * Points the simulated camera at a scene file of its own through SIMCAM_SCENE and records, in
 * system-clock milliseconds, when a scene was last shown. NextFrames uses that time to drop frame
 * sets taken before the change, then aligns and filters the one it keeps. ResetSharedState
 * restores the singletons the tests share, and StartAndCalibrate then shows the floor, starts the
 * pipeline and fixes the far depth limit.
 */
#include "SimulatedCamera.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace visiontest {

namespace {

// When the scene last changed, in the camera's time (milliseconds of the system clock).
std::atomic<double> shownAtMs{0};

double NowMs() {
    return std::chrono::duration<double, std::milli>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

SceneFile::SceneFile() : path_(dir_ / "scene.toml") {
    // Set before any camera call of the test, while the test is the only thread.
    setenv("SIMCAM_SCENE", path_.c_str(), 1);
}

SceneFile::~SceneFile() {
    unsetenv("SIMCAM_SCENE");
}

void SceneFile::Show(const visionbench::SimulatedScene& scene) {
    Show(visionbench::SceneToml(scene));
}

void SceneFile::Show(const std::string& toml) {
    // A new file renamed into place, so the camera never reads half a scene.
    shownAtMs = NowMs();
    testsupport::WriteFileAtomically(path_, toml);
}

FramePair NextFrames(visionmod::Vision& vision) {
    rs2::align alignToDepth(RS2_STREAM_DEPTH);
    rs2::frameset arrived = vision.pipe.wait_for_frames();
    // Frame sets whose depth timestamp is at or before the last Show are dropped. While nothing
    // has been shown, shownAtMs is 0 and the first frame set passes.
    while (arrived.get_depth_frame().get_timestamp() <= shownAtMs) {
        arrived = vision.pipe.wait_for_frames();
    }
    rs2::frameset frames = alignToDepth.process(arrived);
    return FramePair{vision.thrFilter.process(frames.get_depth_frame()).as<rs2::depth_frame>(),
                     frames.get_color_frame()};
}

float ReportedMm(int z16) {
    return static_cast<float>(z16) * 0.001f * 1000.0f;
}

ConfigurationStruct TestParameters() {
    ConfigurationStruct parameters;
    parameters.MAX_AREA = 200000;
    return parameters;
}

// Configuration, Measurement and CoreParams outlive each test, so every field a test may change is
// set back here. The record starts calibrated and measured, with no error flags.
void ResetSharedState() {
    Configuration::getInstance()->SetAll(TestParameters());
    Measurement* record = Measurement::getInstance();
    record->x = 0;
    record->y = 0;
    record->z = 0;
    record->MEASURE_ERROR_HANDS_DETECTED = false;
    record->MEASURE_ERROR_EMPTY_X = false;
    record->MEASURE_ERROR_EMPTY_Y = false;
    record->MEASURE_ERROR_EMPTY_Z = false;
    record->reason = Reason::kNone;
    record->calibrationReason = Reason::kNone;
    record->is_calibrated = true;
    record->is_measured = true;
    record->reason = Reason::kNone;
    CoreParams* params = CoreParams::getInstance();
    params->APPLICATION_STOP_REQUEST = false;
    params->MeasuringFrames = 1;
    params->AgreementMm = 5;
    params->DepthFps = 6;
}

void StartAndCalibrate(visionmod::Vision& vision, SceneFile& scene,
                       const visionbench::SimulatedScene& floor) {
    // The floor is shown before Init so the frames FixMaxDistance reads show it. The far limit is
    // opened to 16 m first so the floor is not cut away. A failed ASSERT here returns only from
    // this function.
    scene.Show(floor);
    ASSERT_TRUE(vision.Init());
    vision.thrFilter.set_option(RS2_OPTION_MAX_DISTANCE, 16.0f);
    ASSERT_TRUE(vision.FixMaxDistance(NextFrames(vision).depth));
}

}  // namespace visiontest
