// A client changing the measuring parameters while a measurement or a floor calibration runs:
// each uses one whole set, and the calibration never writes back a value the client set.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <tuple>

#include "SimulatedCamera.h"

namespace {

using visionbench::BoxOnFloor;
using visionbench::SimulatedScene;
using visiontest::FramePair;
using visiontest::NextFrames;
using visiontest::SceneFile;

// Sets `a` and `b` in turn, as fast as it can, until the object goes.
class Client {
  public:
    // Starts a thread at once that writes b, then a, then b and so on with SetAll until the object
    // is destroyed; afterSet, if given, runs on that same thread straight after each write and
    // gets the set just written.
    Client(const ConfigurationStruct& a, const ConfigurationStruct& b,
           std::function<void(const ConfigurationStruct&)> afterSet = {})
        : thread_([this, a, b, afterSet] {
              Configuration* config = Configuration::getInstance();
              for (int i = 0; !stop_; ++i) {
                  const ConfigurationStruct& set = i % 2 ? a : b;
                  config->SetAll(set);
                  if (afterSet) {
                      afterSet(set);
                  }
              }
          }) {}
    // Setting stop_ before join lets the loop finish its current SetAll and stop, so no set is
    // written once the destructor returns.
    ~Client() {
        stop_ = true;
        thread_.join();
    }

  private:
    // Read by the client thread every turn and written by the destructor, hence atomic.
    std::atomic<bool> stop_{false};
    // Declared after stop_, so stop_ is already initialised when the thread starts reading it.
    std::thread thread_;
};

class ParameterChange : public ::testing::Test {
  protected:
    void SetUp() override {
        SKIP_WITHOUT_SIMULATED_CAMERA();
        visiontest::ResetSharedState();
        visiontest::StartAndCalibrate(vision, scene, SimulatedScene{});
    }

    SceneFile scene;
    visionmod::Vision vision;
    Measurement* record = Measurement::getInstance();
    Configuration* config = Configuration::getInstance();
};

using Outcome = std::tuple<float, float, float, bool>;

TEST_F(ParameterChange, DuringAMeasurementIsAppliedWholeOrNotAtAll) {
    SimulatedScene shown;
    shown.boxes.push_back(BoxOnFloor{400, 300, 200, 0, 0, 0});
    scene.Show(shown);
    const FramePair frames = NextFrames(vision);
    // Each call measures the same pair of frames, so the outcome can change only through the
    // parameters the measurement reads; the capture keeps its output quiet.
    const auto measure = [&] {
        testsupport::StdoutCapture quiet;
        EXPECT_FALSE(vision.Measure(frames.depth, frames.color, false, false));
        return Outcome{record->x, record->y, record->z, record->MEASURE_ERROR_HANDS_DETECTED};
    };

    // Every value the measurement reads differs between the two sets: another floor, and a
    // region that cuts the box.
    ConfigurationStruct a = visiontest::TestParameters();
    a.MAX_DEPTH = 1500;
    ConfigurationStruct b = a;
    b.MAX_DEPTH = 1600;
    b.REGION_WIDTH = 300;
    b.REGION_HEIGHT = 400;
    b.REGION_OFFSET_X = 8;
    b.REGION_OFFSET_Y = -40;
    b.FOW_WIDTH = 60;
    b.FOW_HEIGHT = 42;
    b.MIN_AREA = 1000;
    b.MAX_AREA = 150000;
    ASSERT_TRUE(config->SetAll(a));
    const Outcome withA = measure();
    ASSERT_TRUE(config->SetAll(b));
    const Outcome withB = measure();
    // All four values differ between the sets, so a measurement that read some values from a and
    // some from b would in general match neither outcome.
    ASSERT_NE(std::get<0>(withA), std::get<0>(withB));
    ASSERT_NE(std::get<1>(withA), std::get<1>(withB));
    ASSERT_NE(std::get<2>(withA), std::get<2>(withB));
    ASSERT_NE(std::get<3>(withA), std::get<3>(withB));

    // Counts outcomes equal to neither; the client's block closes before the check, so its thread
    // has been joined.
    int mixed = 0;
    {
        Client client(a, b);
        for (int i = 0; i < 120; ++i) {
            const Outcome seen = measure();
            mixed += seen == withA || seen == withB ? 0 : 1;
        }
    }
    EXPECT_EQ(mixed, 0);
}

TEST_F(ParameterChange, DuringCalibrationIsNeitherHalfAppliedNorLost) {
    vision.thrFilter.set_option(RS2_OPTION_MAX_DISTANCE, 16.0f);
    const rs2::depth_frame floor = NextFrames(vision).depth;
    ConfigurationStruct a = visiontest::TestParameters();
    a.MIN_DEPTH = 0.2f;
    a.VISUAL_PRESET = 1;
    a.REGION_OFFSET_X = 5;
    ConfigurationStruct b = a;
    b.MIN_DEPTH = 0.4f;
    b.VISUAL_PRESET = 2;
    b.REGION_OFFSET_X = -5;
    // True when every field the test changes matches the given set, with MAX_DEPTH either as set
    // or as the calibration writes it for the 1500 mm floor.
    const auto sameButFloor = [](const ConfigurationStruct& seen, const ConfigurationStruct& set) {
        return seen.MIN_DEPTH == set.MIN_DEPTH && seen.VISUAL_PRESET == set.VISUAL_PRESET &&
               seen.REGION_OFFSET_X == set.REGION_OFFSET_X &&
               (seen.MAX_DEPTH == set.MAX_DEPTH || seen.MAX_DEPTH == visiontest::ReportedMm(1500));
    };

    // The client reads back what it has just set: the calibration may have changed the floor
    // since, and nothing else.
    std::atomic<int> lost{0};
    int halfApplied = 0;
    ASSERT_TRUE(config->SetAll(a));
    {
        testsupport::StdoutCapture quiet;
        Client client(a, b, [&](const ConfigurationStruct& set) {
            // Runs on the client thread right after its SetAll: if a calibration wrote back an
            // older whole set, a field here would differ from the one just set.
            lost += sameButFloor(config->GetAll(), set) ? 0 : 1;
        });
        for (int i = 0; i < 3000; ++i) {
            ASSERT_TRUE(vision.FixMaxDistance(floor));
            const ConfigurationStruct seen = config->GetAll();
            // Read on the test thread after each calibration: a set that mixes fields of a and b
            // is counted as half applied.
            halfApplied += sameButFloor(seen, a) || sameButFloor(seen, b) ? 0 : 1;
        }
    }
    // Both counters are read only after the client's thread has been joined.
    EXPECT_EQ(lost, 0);
    EXPECT_EQ(halfApplied, 0);

    // With the client gone, one calibration from b alone must keep b's fields, change only
    // MAX_DEPTH and print the fixed distance.
    ASSERT_TRUE(config->SetAll(b));
    testsupport::StdoutCapture out;
    ASSERT_TRUE(vision.FixMaxDistance(floor));
    ConfigurationStruct expected = b;
    expected.MAX_DEPTH = visiontest::ReportedMm(1500);
    const ConfigurationStruct seen = config->GetAll();
    EXPECT_TRUE(sameButFloor(seen, expected));
    EXPECT_EQ(seen.MAX_DEPTH, visiontest::ReportedMm(1500));
    EXPECT_EQ(out.Text(), "Vision: Set MAX_DIST2 = 1.47\nMax distance fixed in 1500.000122 mm\n\n");
}

}  // namespace
