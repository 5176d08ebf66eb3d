/*
 * Runs every scene of the grid through both measuring methods. For each condition, RunGrid first
 * calls Calibrate on a rendered empty floor, which fixes each method's floor and far cutoff. It
 * then shares that Calibration read-only with worker threads, and each thread builds its own
 * Measurer. A Measurer renders a scene's frames once and passes the same depth through each
 * method's filter. Records come back grouped by condition, and within each condition in plan
 * order.
 */
#include "Runner.h"

#include <simcam/frames.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "Configuration.h"
#include "FloorGeometry.h"
#include "MeasuringMethod.h"
#include "OutlineMethod.h"
#include "TopFaceMethod.h"

namespace accuracymap {

namespace {

using visionmod::FloorModel;
using visionmod::MeasureResult;
using visionmod::MeasuringFrames;
using visionmod::MethodSwitches;

// As the service loop calibrates: the filter opened to 16 m; the outline method's floor is the
// centre pixel's distance with the far limit 30 mm short of it.
constexpr float kCalibrationFarLimit = 16.0f;
// The outline method's far limit is this far short of the floor.
constexpr float kFloorMarginMm = 30;
// A centre distance under 31 mm counts as no floor; this includes the 0 that get_distance gives
// for a pixel with no depth.
constexpr double kNearestFloorMm = 31;
// Seed of the empty floor scene; the scene plans' seeds start just above it.
constexpr unsigned kFloorSeed = 7;

// Built once per condition. Measurer keeps a reference to it, so it must outlive every thread that
// measures with it.
struct Calibration {
    simcam::Scene floorScene;
    ConfigurationStruct outlineParameters;
    FloorModel outlineFloor;
    float outlineFarLimit = 0;
    ConfigurationStruct topFaceParameters;
    FloorModel topFaceFloor;
    float topFaceFarLimit = 0;
};

// Only the region fields are set, and every other parameter keeps its default.
ConfigurationStruct ParametersFor(const RegionChoice& region) {
    ConfigurationStruct parameters;
    parameters.REGION_WIDTH = region.width;
    parameters.REGION_HEIGHT = region.height;
    parameters.REGION_OFFSET_X = region.offsetX;
    parameters.REGION_OFFSET_Y = region.offsetY;
    return parameters;
}

Calibration Calibrate(const Condition& condition) {
    Calibration calibration;
    calibration.floorScene =
        simcam::ParseScene(SceneText(condition, kFloorSeed), "the empty floor");
    const ConfigurationStruct parameters = ParametersFor(condition.region);
    // The threshold is opened far so that the floor is not cut away before it is measured.
    const rs2::threshold_filter open(parameters.MIN_DEPTH, kCalibrationFarLimit);
    const auto depth =
        open.process(simcam::FrameSource(calibration.floorScene, false).Render(1).get_depth_frame())
            .as<rs2::depth_frame>();

    // Distance in metres converted to mm: 1.2 m gives an outline MAX_DEPTH of 1200 and a far limit
    // of (1200 - 30) / 1000 = 1.17 m.
    const float centreMetres = depth.get_distance(depth.get_width() / 2, depth.get_height() / 2);
    const double centreMm = centreMetres * 1000.0f;
    if (centreMm < kNearestFloorMm) {
        throw std::runtime_error("the outline method's calibration found no floor");
    }
    calibration.outlineParameters = parameters;
    calibration.outlineParameters.MAX_DEPTH = static_cast<float>(centreMm);
    calibration.outlineFloor = FloorModel{calibration.outlineParameters.MAX_DEPTH};
    calibration.outlineFarLimit = (calibration.outlineParameters.MAX_DEPTH - kFloorMarginMm) / 1000;

    // The top-face method fits a plane to the same filtered frame instead of reading one pixel,
    // and takes its far limit from FloorFarLimit using the frame's intrinsics.
    const std::optional<FloorModel> plane = visionmod::FitFloorPlane(depth, parameters);
    if (!plane || plane->distanceMm < kNearestFloorMm) {
        throw std::runtime_error("the top-face method's calibration found no floor");
    }
    calibration.topFaceParameters = parameters;
    calibration.topFaceParameters.MAX_DEPTH = plane->distanceMm;
    calibration.topFaceFloor = *plane;
    calibration.topFaceFarLimit = visionmod::FloorFarLimit(
        *plane, depth.get_profile().as<rs2::video_stream_profile>().get_intrinsics());
    return calibration;
}

// Only the measure call sits between the two clock reads, so rendering and filtering are left out
// of ms.
MethodResult Timed(const std::function<MeasureResult()>& measure) {
    const auto start = std::chrono::steady_clock::now();
    const MeasureResult result = measure();
    const auto end = std::chrono::steady_clock::now();
    MethodResult out;
    out.x = result.x;
    out.y = result.y;
    out.z = result.z;
    // The result's hands flag becomes `flagged`; zero sizes are judged later, by Flagged.
    out.flagged = result.handsDetected;
    out.reason = result.reason;
    out.ms = std::chrono::duration<double, std::milli>(end - start).count();
    return out;
}

// One thread's measuring blocks, set as the calibration left the service loop's.
class Measurer {
  public:
    // The filters are built per Measurer, so threads never share filter or colorizer state.
    Measurer(const Calibration& calibration, int frames)
        : calibration_(calibration),
          frames_(frames),
          outlineFilter_(calibration.outlineParameters.MIN_DEPTH, calibration.outlineFarLimit),
          topFaceFilter_(calibration.topFaceParameters.MIN_DEPTH, calibration.topFaceFarLimit) {}

    Record Measure(const ScenePlan& plan) const {
        Record record{plan, Place(plan, calibration_.floorScene), {}, {}};
        const simcam::Scene scene = simcam::ParseScene(
            SceneText(plan.condition, plan.seed, &plan, &record.truth), "grid scene");
        const simcam::FrameSource source(scene, false);
        // Frame number frames_ is the current frame for both methods.
        const rs2::frame depth =
            source.Render(static_cast<unsigned long long>(frames_)).get_depth_frame();
        const MethodSwitches switches{true, false};
        const rs2::video_frame noColor{rs2::frame()};

        const auto outlineDepth = outlineFilter_.process(depth).as<rs2::depth_frame>();
        // The colourised depth is made for the pictures whichever method measures, so it is not
        // part of the outline method's time.
        const MeasuringFrames outlineFrames{outlineDepth, noColor,
                                            colorizer_.colorize(outlineDepth)};
        record.outline = Timed([&] {
            return visionmod::MeasureByOutline(outlineFrames, calibration_.outlineParameters,
                                               calibration_.outlineFloor, switches);
        });

        MeasuringFrames topFaceFrames{topFaceFilter_.process(depth).as<rs2::depth_frame>(), noColor,
                                      noColor};
        // Frames 1 to frames_ - 1 are rendered again and filtered as earlier frames, for the
        // top-face method only; when frames_ is 1 there are none. This happens outside the timed
        // call.
        for (int frame = 1; frame < frames_; ++frame) {
            topFaceFrames.earlierDepth.push_back(
                topFaceFilter_
                    .process(
                        source.Render(static_cast<unsigned long long>(frame)).get_depth_frame())
                    .as<rs2::depth_frame>());
        }
        record.topFace = Timed([&] {
            return visionmod::MeasureByTopFace(topFaceFrames, calibration_.topFaceParameters,
                                               calibration_.topFaceFloor, switches);
        });
        return record;
    }

  private:
    const Calibration& calibration_;
    int frames_;
    rs2::threshold_filter outlineFilter_;
    rs2::threshold_filter topFaceFilter_;
    rs2::colorizer colorizer_;
};

}  // namespace

// Any method other than kOutline is named "top-face".
std::string NameOf(Method method) {
    return method == Method::kOutline ? "outline" : "top-face";
}

std::vector<Record> RunGrid(const GridOptions& options, int jobs,
                            const std::function<void(size_t, size_t)>& progress) {
    unsigned seed = kFloorSeed + 1;
    std::vector<std::pair<Condition, std::vector<ScenePlan>>> work;
    size_t total = 0;
    // All plans are built before any measuring, so the total is known for progress reports.
    for (const Condition& condition : Conditions(options)) {
        work.emplace_back(condition, Plans(options, condition, seed));
        total += work.back().second.size();
    }
    std::vector<Record> records;
    records.reserve(total);
    std::atomic<size_t> done{0};
    std::mutex reporting;
    for (const auto& item : work) {
        const Condition& condition = item.first;
        const std::vector<ScenePlan>& plans = item.second;
        const Calibration calibration = Calibrate(condition);
        // Each result lands at its plan's index, so record order does not depend on which thread
        // measured it.
        std::vector<std::optional<Record>> measured(plans.size());
        std::atomic<size_t> next{0};
        const auto worker = [&] {
            const Measurer measurer(calibration, options.frames);
            // Each thread claims the next unclaimed index from the shared counter, so every plan
            // is measured once; a thread stops at the first index it claims past the end.
            for (size_t i = next++; i < plans.size(); i = next++) {
                measured[i] = measurer.Measure(plans[i]);
                const size_t count = ++done;
                // Reports every 50 records and at the last one. The mutex keeps calls from
                // overlapping, but since the count is taken before the lock, calls can arrive out
                // of order.
                if (count % 50 == 0 || count == total) {
                    const std::lock_guard<std::mutex> lock(reporting);
                    progress(count, total);
                }
            }
        };
        std::vector<std::thread> threads;
        // Starts jobs - 1 extra threads and also works on the calling thread; with jobs of 1 or
        // less the calling thread measures alone.
        for (int j = 1; j < jobs; ++j) {
            threads.emplace_back(worker);
        }
        worker();
        for (std::thread& thread : threads) {
            thread.join();
        }
        // Once all threads are joined, every slot holds a record.
        for (std::optional<Record>& record : measured) {
            records.push_back(std::move(*record));
        }
    }
    return records;
}

}  // namespace accuracymap
