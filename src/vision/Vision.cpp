/*
 * Drives a depth camera through calibration and measurement, passing state through the shared
 * measurement object: is_calibrated gates measuring, is_measured marks a published answer, and
 * APPLICATION_STOP_REQUEST ends the loops. Calibration widens the threshold filter's far limit,
 * fixes the floor distance (from the centre pixel for the outline method, or a fitted plane for
 * the top-face method), then sets the far limit just short of the floor. Measuring runs the chosen
 * method on each counted frame of a window and publishes the window's agreed sizes with pictures.
 * A mock mode skips the camera, copies a stored picture to the photo path and reports fixed sizes.
 */
#include "Vision.h"

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <deque>
#include <exception>
#include <fstream>
#include <optional>
#include <sstream>
#include <typeinfo>

#include <opencv2/highgui.hpp>

#include "ConsoleLine.h"
#include "FloorGeometry.h"
#include "FreshFile.h"
#include "HeightCheck.h"
#include "ImageSteps.h"
#include "MeasurePictures.h"
#include "OutlineMethod.h"
#include "PictureFiles.h"
#include "TopFaceMethod.h"
#include "device_with_streams.h"

namespace visionmod {

namespace {

// usleep takes microseconds, so 100 * 1000 is a pause of 100 ms between passes.
constexpr useconds_t kLoopPause = 100 * 1000;
// wait_for_frames throws rs2::error when no frameset arrives within 15 s; Run catches it and
// returns 2.
constexpr unsigned int kFrameTimeoutMs = 15000;
// During calibration the filter must let the floor through, wherever it is.
constexpr float kCalibrationFarLimit = 16.0f;
// The filter's far limit sits this far short of the floor, so the floor carries no depth.
constexpr float kFloorMarginMm = 30;
// A floor nearer than this fails calibration, and the loop tries again on the next frame.
constexpr double kNearestFloorMm = 31.0;
// Items thinner than this are not measured reliably over any number of frames (8 mm ones now and
// then).
constexpr double kThinnestItemMm = 10;
// The top-face method gives up fixing the floor after this many frames (a second or two) and
// keeps the floor it had.
constexpr int kCalibrationAttempts = 5;
// The share of the measuring region that must show the floor for the top-face method to fix it:
// an object standing at calibration hides the floor under it, and a floor fixed from the rest
// would leave a client measuring over what it forgot in the region.
constexpr double kRegionShowingFloor = 0.8;
// Reported as they stand by the mock loop in place of measured sizes.
constexpr float kMockX = 123000;
constexpr float kMockY = 456000;
constexpr float kMockZ = 789000;
// Joined with a file name, as in "ColorImage.png", to give the full path a picture is written to.
const char* const kPictureDirectory = "/tmp/";

// The top-face method's answer while it has no floor: nothing measured, for want of a floor.
MeasureResult FloorNotFixed() {
    MeasureResult result;
    result.reason = Reason::kFloorNotFixed;
    result.detail = "no floor fixed";
    result.console.push_back(kVisionTag +
                             "No floor is fixed: clear the measuring region and calibrate.\n");
    return result;
}

// After an error the operator at a console gets a chance to read it; without input it goes on.
void WaitForOperator() {
    // The format's literal character makes scanf wait for input; the count it returns is
    // discarded, since only the pause matters.
    const int ignored = std::scanf("a");
    (void)ignored;
}

// Frame count and agreement set the window, which every measurement builds afresh from these
// settings.
WindowSettings WindowFrom(const CoreParams& params) {
    WindowSettings settings;
    settings.frames = params.MeasuringFrames;
    settings.agreementMm = params.AgreementMm;
    return settings;
}

// Only these fields take part in the window's vote; console lines and pictures stay with each
// frame's own result.
FrameSizes SizesOf(const MeasureResult& result) {
    FrameSizes sizes;
    sizes.x = result.x;
    sizes.y = result.y;
    sizes.z = result.z;
    sizes.handsDetected = result.handsDetected;
    sizes.reason = result.reason;
    return sizes;
}

}  // namespace

// sayReasons_ makes Publish print a reason line, on request, for the top-face method, and whenever
// more than one frame is measured.
Vision::Vision()
    : errror_parser(::VISION),
      measurement(Measurement::getInstance()),
      coreParams(CoreParams::getInstance()),
      configuration(Configuration::getInstance()),
      measuringMethod(coreParams->MeasuringMethod),
      windowSettings_(WindowFrom(*coreParams)),
      sayReasons_(coreParams->Reasons || measuringMethod == BoxMethod::kTopFace ||
                  coreParams->MeasuringFrames > 1),
      depthFps_(coreParams->DepthFps) {}

// Returns 0 on a stop request, 1 when the mock cannot rename its copy, and 2 on any error, after
// the operator's chance to read it.
int Vision::Run(bool disable_lidar) {
    try {
        if (disable_lidar) {
            return RunMock();
        }
        return RunLive();
    } catch (const rs2::error& error) {
        PrintErrorLine("RealSense error calling " + error.get_failed_function() + "(" +
                       error.get_failed_args() + "):\n    " + error.what());
        WaitForOperator();
        return 2;
    } catch (const std::exception& error) {
        PrintErrorLine(error.what());
        WaitForOperator();
        return 2;
    }
}

bool Vision::Init() {
    try {
        // Init fails before the pipeline starts when no device offers both colour and depth.
        if (!device_with_streams({RS2_STREAM_COLOR, RS2_STREAM_DEPTH}, serial)) {
            return false;
        }
        // With no serial the pipeline takes whatever device it finds.
        if (!serial.empty()) {
            cfg.enable_device(serial);
        }
        cfg.enable_stream(RS2_STREAM_DEPTH, lidarResolutionWidth, lidarResolutionHeight,
                          RS2_FORMAT_Z16, depthFps_);
        // Index -1 takes the colour stream at any index, with the pipeline's default resolution
        // and rate.
        cfg.enable_stream(RS2_STREAM_COLOR, -1);
        rs2::pipeline_profile profile = pipe.start(cfg);
        rs2::device device = profile.get_device();
        // A camera without a serial number streams all the same; there is just none to show.
        const std::string lidarSerial = device.supports(RS2_CAMERA_INFO_SERIAL_NUMBER)
                                            ? device.get_info(RS2_CAMERA_INFO_SERIAL_NUMBER)
                                            : "";
        // Only the first sensor gets the preset; at() throws when there is none, which the handler
        // below turns into false.
        rs2::sensor sensor = device.query_sensors().at(0);
        PrintLine(VISION + "Lidar serial is " + lidarSerial);
        measurement->SetCameraSerial(lidarSerial);
        const ConfigurationStruct parameters = configuration->GetAll();
        SetVisualPreset(sensor, parameters.VISUAL_PRESET);
        // These limits hold only until calibration replaces the far one with a value derived from
        // the floor.
        thrFilter.set_option(RS2_OPTION_MIN_DISTANCE, parameters.MIN_DEPTH);
        std::ostringstream line;
        line << VISION << "Set MAX_DIST1 = " << parameters.MAX_DEPTH;
        PrintLine(line.str());
        thrFilter.set_option(RS2_OPTION_MAX_DISTANCE, parameters.MAX_DEPTH);
        return true;
    } catch (const std::exception& error) {
        // Only the exception's type name is logged, not its message.
        PrintLogLine(typeid(error).name());
        return false;
    } catch (...) {
        PrintLogLine("null");
        return false;
    }
}

// Streams are aligned to depth, so colour pixels share the depth frame's coordinates for the
// methods.
int Vision::RunLive() {
    if (!Init()) {
        errror_parser.Print(1);
        return 2;
    }
    rs2::align alignToDepth(RS2_STREAM_DEPTH);
    while (true) {
        if (coreParams->APPLICATION_STOP_REQUEST) {
            return 0;
        }
        usleep(kLoopPause);
        int attempts = 0;
        // The far limit is widened on every pass, since an earlier ApplyFloor or KeepFloor may
        // have narrowed it to a previous floor.
        while (!measurement->is_calibrated.load(std::memory_order_acquire)) {
            if (coreParams->APPLICATION_STOP_REQUEST) {
                return 0;
            }
            thrFilter.set_option(RS2_OPTION_MAX_DISTANCE, kCalibrationFarLimit);
            rs2::frameset frames = alignToDepth.process(pipe.wait_for_frames(kFrameTimeoutMs));
            const auto depth = thrFilter.process(frames.get_depth_frame()).as<rs2::depth_frame>();
            PrintLine(VISION + "Calibrate 1 \n");
            if (FixMaxDistance(depth)) {
                PrintLine(VISION + "Calibrate 2 \n");
                measurement->calibrationReason.store(Reason::kNone);
                measurement->is_calibrated.store(true, std::memory_order_release);
            } else if (measuringMethod == BoxMethod::kTopFace &&
                       ++attempts >= kCalibrationAttempts) {
                KeepFloor();
                measurement->calibrationReason.store(Reason::kFloorNotFixed);
                measurement->is_calibrated.store(true, std::memory_order_release);
            }
            usleep(kLoopPause);
        }
        // An answer already published is left alone until is_measured is cleared again.
        if (measurement->is_measured.load(std::memory_order_acquire)) {
            continue;
        }
        // MeasureOverFrames returns false only on a stop request.
        if (!MeasureOverFrames(alignToDepth)) {
            return 0;
        }
        // By now Publish has stored the sizes; a zero size raises its own empty flag.
        measurement->MEASURE_ERROR_EMPTY_X = measurement->x == 0;
        measurement->MEASURE_ERROR_EMPTY_Y = measurement->y == 0;
        measurement->MEASURE_ERROR_EMPTY_Z = measurement->z == 0;
        measurement->is_measured.store(true, std::memory_order_release);
    }
}

// A camera outside its advanced mode does not offer the preset at all; it measures all the same.
void Vision::SetVisualPreset(const rs2::sensor& sensor, int preset) {
    // Without the option the sensor is left untouched rather than throwing from set_option.
    if (!sensor.supports(RS2_OPTION_VISUAL_PRESET)) {
        PrintLine(VISION + "The camera offers no visual preset, since its advanced mode is off: " +
                  "it keeps its own preset instead of VISUAL_PRESET " + std::to_string(preset) +
                  ". Turn the camera's advanced mode on to use VISUAL_PRESET.");
        return;
    }
    sensor.set_option(RS2_OPTION_VISUAL_PRESET, static_cast<float>(preset));
}

// Returns false only when a stop request arrives between frames; otherwise it publishes one answer
// from the whole window and returns true.
bool Vision::MeasureOverFrames(const rs2::align& alignToDepth) {
    // One snapshot of the parameters for every frame of the measurement, taken with the first.
    std::optional<ConfigurationStruct> parameters;
    FrameWindow window(windowSettings_);
    std::deque<CountedFrame> counted;
    for (bool first = true; window.State() == WindowState::kCollecting; first = false) {
        if (!first && coreParams->APPLICATION_STOP_REQUEST) {
            return false;
        }
        const rs2::frameset arrived = pipe.wait_for_frames(kFrameTimeoutMs);
        const rs2::depth_frame raw = arrived.get_depth_frame();
        // Frames the window does not count are skipped before alignment, which saves aligning
        // frames that would be dropped anyway.
        if (raw && !window.Counts(raw.get_frame_number())) {
            continue;
        }
        const rs2::frameset frames = alignToDepth.process(arrived);
        const rs2::video_frame color = frames.get_color_frame();
        const rs2::depth_frame depth =
            PolarToCartesian(thrFilter.process(frames.get_depth_frame()).as<rs2::depth_frame>());
        if (!parameters) {
            parameters = configuration->GetAll();
        }
        // The window of earlier depth frames is filled below; the result is left empty until the
        // method runs.
        CountedFrame taken{MeasuringFrames{depth, color, ColorizedFor(depth), {}}, {}};
        // The frames counted before, oldest first, as many as make up the window with this one.
        const size_t earlier =
            std::min(counted.size(), static_cast<size_t>(windowSettings_.frames - 1));
        // Takes the newest `earlier` entries in order; with a window of 3 frames and 5 counted,
        // earlier is 2 and the last two are taken.
        for (auto before = counted.end() - static_cast<std::ptrdiff_t>(earlier);
             before != counted.end(); ++before) {
            taken.frames.earlierDepth.push_back(before->frames.depth);
        }
        // Every frame uses the first frame's parameters and the floor normal current at the time.
        taken.result = RunMethod(taken.frames, *parameters,
                                 FloorModel{parameters->MAX_DEPTH, floorNormal_}, false);
        window.Add(raw.get_frame_number(), raw.get_timestamp(), SizesOf(taken.result));
        // Only the newest frame is drawn; the earlier ones keep their depth alone.
        if (!counted.empty()) {
            // Empty frames replace the colour and colorized views of the frame that was newest
            // until now, so only the newest in the deque keeps them.
            counted.back().frames.color = rs2::video_frame(rs2::frame());
            counted.back().frames.colorizedDepth = rs2::video_frame(rs2::frame());
        }
        counted.push_back(std::move(taken));
        // The deque is trimmed to the window's current size, so older entries drop off the front.
        while (counted.size() > window.Size()) {
            counted.pop_front();
        }
    }
    // The agreed sizes overwrite the newest frame's own ones, and the window's reason replaces the
    // newest frame's reason when publishing.
    const FrameSizes answer = window.Answer();
    CountedFrame& newest = counted.back();
    newest.result.x = answer.x;
    newest.result.y = answer.y;
    newest.result.z = answer.z;
    newest.result.handsDetected = answer.handsDetected;
    Publish(newest.frames, newest.result, answer.reason, *parameters,
            FloorModel{parameters->MAX_DEPTH, floorNormal_}, false, true);
    return true;
}

int Vision::RunMock() {
    PrintLine(VISION + "Start Mock Lidar");
    while (true) {
        if (coreParams->APPLICATION_STOP_REQUEST) {
            return 0;
        }
        if (!measurement->is_calibrated.load(std::memory_order_acquire)) {
            measurement->is_calibrated.store(true, std::memory_order_release);
        }
        if (!measurement->is_measured.load(std::memory_order_acquire)) {
            // The copy is made line by line, each line ended by "\n"; the stored picture's
            // last line thus gains a line end if it had none.
            std::ifstream source(coreParams->MockPngFile, std::ios::binary);
            std::string copy;
            for (std::string line; std::getline(source, line);) {
                copy += line;
                copy += '\n';
            }
            // eof() shows that reading stopped at the end of the file; a file that never opened
            // ends with a failure instead, and eof() stays false.
            if (source.eof() && WriteFreshFile(coreParams->MockPngFile2, copy)) {
                PrintText(VISION + "Copy Finished \n");
            } else {
                // An empty file still takes the copy's place, so the rename below has a file to
                // move.
                WriteFreshFile(coreParams->MockPngFile2, "");
                PrintLine(VISION + "Cannot read mock file");
            }
            // The rename puts the copy at the photo path in one step; on failure the mock loop
            // ends with 1.
            if (std::rename(coreParams->MockPngFile2.c_str(), coreParams->PhotoPath.c_str()) != 0) {
                PrintLine(VISION + "Error in renaming");
                return 1;
            }
            measurement->x = kMockX;
            measurement->y = kMockY;
            measurement->z = kMockZ;
            measurement->is_measured.store(true, std::memory_order_release);
        }
        usleep(kLoopPause);
    }
}

bool Vision::FixMaxDistance(const rs2::depth_frame& depth) {
    if (measuringMethod == BoxMethod::kTopFace) {
        return FixFloorPlane(depth);
    }
    // Despite its name, this reads the distance at the centre pixel.
    const double distance = GetMinDistanceMm(depth);
    if (distance < kNearestFloorMm) {
        PrintLine(VISION + "Distance <= 0");
        return false;
    }
    // A distance out of range is refused here and the floor stays where it was.
    float floor = 0;
    configuration->SetMaxDepth(static_cast<float>(distance), floor);
    // The far limit goes to the filter in metres: a floor at 1000 mm gives (1000 - 30) / 1000 =
    // 0.97.
    ApplyFloor(floor, (floor - kFloorMarginMm) / 1000);
    return true;
}

bool Vision::FixFloorPlane(const rs2::depth_frame& depth) {
    const ConfigurationStruct parameters = configuration->GetAll();
    // A missing fit and one nearer than 31 mm both store "no floor in view" for KeepFloor to
    // print.
    const std::optional<FloorModel> fitted = FitFloorPlane(depth, parameters);
    if (!fitted || fitted->distanceMm < kNearestFloorMm) {
        PrintLine(VISION + "Distance <= 0");
        floorProblem_ = "no floor in view";
        return false;
    }
    const double shown = RegionShowingFloor(depth, parameters, *fitted);
    // With 65 % of the region showing the floor, the problem reads "only 65 % ..." and this pass
    // fails.
    if (shown < kRegionShowingFloor) {
        char problem[160];
        std::snprintf(problem, sizeof problem,
                      "only %.0f %% of the measuring region shows the floor, %.0f mm away (at "
                      "least %.0f %% must)",
                      shown * 100, fitted->distanceMm, kRegionShowingFloor * 100);
        floorProblem_ = problem;
        return false;
    }
    float floor = 0;
    // The normal and floorFixed_ change only when the configuration accepts the distance; the
    // filter is applied and true returned either way.
    if (configuration->SetMaxDepth(fitted->distanceMm, floor)) {
        floorNormal_ = fitted->normal;
        floorFixed_ = true;
        SayHowHigh(fitted->distanceMm * fitted->normal[2]);
    }
    const rs2_intrinsics intrinsics =
        depth.get_profile().as<rs2::video_stream_profile>().get_intrinsics();
    // FloorFarLimit gets the plane model and the depth stream's intrinsics in place of the fixed
    // margin used by the outline method.
    ApplyFloor(floor, FloorFarLimit(FloorModel{floor, floorNormal_}, intrinsics));
    return true;
}

// Mounted too high for every box: the installer hears it at calibration, before the first flagged
// answer.
void Vision::SayHowHigh(double floorBelowCamera) const {
    // A floor fitted a few millimetres beyond the bound flags only items thinner than any that is
    // measured reliably.
    if (floorBelowCamera < kFarthestTopMm + kThinnestItemMm) {
        // Below the bound plus the thinnest reliable item, nothing is said.
        return;
    }
    char line[320];
    std::snprintf(line, sizeof line,
                  "The floor lies %.0f mm below the camera: boxes lower than %.0f mm will be "
                  "flagged, as the camera's noise may hide a step or a flap of 5 mm in a top more "
                  "than %.0f mm below it. Mount the camera at most %.0f mm above the floor.",
                  floorBelowCamera, floorBelowCamera - kFarthestTopMm, kFarthestTopMm,
                  kFarthestTopMm);
    PrintLine(VISION + line);
}

void Vision::KeepFloor() {
    // farLimit_ holds the limit from the last ApplyFloor, undoing the wide calibration limit.
    thrFilter.set_option(RS2_OPTION_MAX_DISTANCE, farLimit_);
    char kept[96];
    if (floorFixed_) {
        // GetDepth().second is printed as the floor distance that is kept.
        std::snprintf(kept, sizeof kept, "the floor stays %.1f mm away",
                      configuration->GetDepth().second);
    } else {
        std::snprintf(kept, sizeof kept, "no floor is fixed yet");
    }
    PrintLine(VISION + "The floor was not fixed: " + floorProblem_ + "; " + kept +
              ". Clear the measuring region and calibrate again.");
}

void Vision::ApplyFloor(float floor, float farLimit) {
    // Stored so KeepFloor can restore this limit after a failed calibration has widened the
    // filter.
    farLimit_ = farLimit;
    std::ostringstream line;
    line << VISION << "Set MAX_DIST2 = " << farLimit;
    PrintLine(line.str());
    thrFilter.set_option(RS2_OPTION_MAX_DISTANCE, farLimit);
    char fixed[64];
    std::snprintf(fixed, sizeof fixed, "Max distance fixed in %f mm", floor);
    PrintLine(fixed + std::string("\n"));
}

double Vision::GetMinDistanceMm(const rs2::depth_frame& depth) {
    return GetCenterDistanceMm(depth);
}

double Vision::GetCenterDistanceMm(const rs2::depth_frame& depth) {
    // get_distance gives metres at the centre pixel; on a 640 x 480 frame that is pixel (320,
    // 240).
    const float metres = depth.get_distance(depth.get_width() / 2, depth.get_height() / 2);
    return metres * 1000.0f;
}

rs2::depth_frame Vision::PolarToCartesian(const rs2::depth_frame& depth) {
    // The depth frame passes through as it came.
    return depth;
}

// A single-frame measurement: the reason comes from its own result rather than from a window.
bool Vision::Measure(const rs2::depth_frame& depth, const rs2::video_frame& color, bool debug,
                     bool printImage) {
    const ConfigurationStruct parameters = configuration->GetAll();
    const FloorModel floor{parameters.MAX_DEPTH, floorNormal_};
    const MeasuringFrames frames{depth, color, ColorizedFor(depth)};
    const MeasureResult result = RunMethod(frames, parameters, floor, debug);
    return Publish(frames, result, SizesOf(result).reason, parameters, floor, debug, printImage);
}

// The top-face method draws its own depth picture, of what stands above the floor alone.
rs2::video_frame Vision::ColorizedFor(const rs2::depth_frame& depth) {
    // An empty frame stands for "no picture", and the top-face method draws its own in its place.
    return measuringMethod == BoxMethod::kTopFace ? rs2::video_frame(rs2::frame())
                                                  : colorFilter.colorize(depth);
}

MeasureResult Vision::RunMethod(const MeasuringFrames& frames,
                                const ConfigurationStruct& parameters, const FloorModel& floor,
                                bool debug) const {
    const MethodSwitches switches{handsCheckingEnabled, debug};
    // The top-face method without a fixed floor measures nothing and reports kFloorNotFixed.
    MeasureResult result = measuringMethod != BoxMethod::kTopFace
                               ? MeasureByOutline(frames, parameters, floor, switches)
                           : floorFixed_ ? MeasureByTopFace(frames, parameters, floor, switches)
                                         : FloorNotFixed();
    // The height check runs on every method's result, against the floor distance in use.
    RefuseImpossibleHeight(result, floor.distanceMm);
    return result;
}

// Returns true only for a result without a picture; every other path returns false, whether or not
// pictures were drawn.
bool Vision::Publish(const MeasuringFrames& frames, const MeasureResult& result, Reason reason,
                     const ConfigurationStruct& parameters, const FloorModel& floor, bool debug,
                     bool printImage) {
    for (const std::string& text : result.console) {
        PrintText(text);
    }
    if (sayReasons_ && reason != Reason::kNone) {
        PrintLine(ReasonLine(VISION, reason));
    }
    // A pass without pixels reports empty values too, so that it never repeats the last box.
    measurement->x = result.x;
    measurement->y = result.y;
    measurement->z = result.z;
    measurement->MEASURE_ERROR_HANDS_DETECTED = result.handsDetected;
    measurement->reason = reason;
    // Sizes are stored before this check, so a result without a picture still replaces the
    // previous box.
    if (result.outcome == MeasureOutcome::kNoPicture) {
        return true;
    }
    // Pictures are drawn only when they are written or shown.
    if (!printImage && !debug) {
        return false;
    }

    const MeasurePictures pictures = DrawMeasurePictures(frames, result, parameters, floor);
    // The region size from the drawn pictures is kept on the object for later use.
    regionWidthInPx = pictures.region.width;
    regionHeightInPx = pictures.region.height;
    ReportColorProblem(pictures.colorProblem);
    if (printImage) {
        // A picture that cannot be written is skipped; the measurement stands.
        WritePictures({{kPictureDirectory + std::string("ColorImage.png"), &pictures.color},
                       {kPictureDirectory + std::string("DepthImage.png"), &pictures.depth},
                       {coreParams->PhotoPath, &pictures.color}});
    }
    if (debug) {
        for (const auto& [title, view] : result.debugViews) {
            cv::imshow(title, view);
        }
        cv::imshow("Boxes", pictures.color);
        // waitKey(1) gives HighGUI the moment it needs to draw the windows.
        cv::waitKey(1);
    }
    return false;
}

cv::Mat Vision::IgnoreNotRegionArea(float regionWidthInMm, float regionHeightInMm, cv::Mat image,
                                    float distance) {
    // Pixels outside the region are masked in the given Mat, whose data the returned header
    // shares.
    const RegionInPx region =
        MaskOutsideRegion(image, regionWidthInMm, regionHeightInMm, distance,
                          configuration->GetFow(), configuration->GetRegionOffset());
    regionWidthInPx = region.width;
    regionHeightInPx = region.height;
    return image;
}

double Vision::GetPxmmWidth(int widthPx, double distance, double angle) {
    return PxmmAcross(widthPx, distance, angle);
}

double Vision::GetPxmmHeight(int heightPx, double distance, double angle) {
    return PxmmAcross(heightPx, distance, angle);
}

cv::Point2f Vision::GetMiddlePoint(cv::Point2f a, cv::Point2f b) {
    return MiddlePoint(a, b);
}

void Vision::SavePicture(const cv::Mat& picture) {
    WritePicture(coreParams->PhotoPath, picture);
}

bool Vision::CheckHands(const std::array<cv::Point2f, 4>& Points, float xMin, float yMin,
                        float xMax, float yMax) {
    return CornersLeaveRegion(Points, xMin, yMin, xMax, yMax, VISION);
}

void Vision::ReportColorProblem(const std::string& problem) {
    // A problem is printed once when it first appears or changes; an empty one clears the memory,
    // so a problem that returns is printed again.
    if (problem != colorProblem_ && !problem.empty()) {
        PrintLine(VISION + "Colour picture drawn on black: " + problem);
    }
    colorProblem_ = problem;
}

}  // namespace visionmod
