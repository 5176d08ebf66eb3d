#include "Vision.h"

#include <unistd.h>

#include <cstdio>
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

constexpr useconds_t kLoopPause = 100 * 1000;
constexpr unsigned int kFrameTimeoutMs = 15000;
// During calibration the filter must let the floor through, wherever it is.
constexpr float kCalibrationFarLimit = 16.0f;
// The filter's far limit sits this far short of the floor, so the floor carries no depth.
constexpr float kFloorMarginMm = 30;
constexpr double kNearestFloorMm = 31.0;
constexpr float kMockX = 123000;
constexpr float kMockY = 456000;
constexpr float kMockZ = 789000;
const char* const kPictureDirectory = "/tmp/";

// After an error the operator at a console gets a chance to read it; without input it goes on.
void WaitForOperator() {
    const int ignored = std::scanf("a");
    (void)ignored;
}

}  // namespace

Vision::Vision()
    : errror_parser(::VISION),
      measurement(Measurement::getInstance()),
      coreParams(CoreParams::getInstance()),
      configuration(Configuration::getInstance()),
      measuringMethod(coreParams->MeasuringMethod) {}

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
        if (!device_with_streams({RS2_STREAM_COLOR, RS2_STREAM_DEPTH}, serial)) {
            return false;
        }
        if (!serial.empty()) {
            cfg.enable_device(serial);
        }
        cfg.enable_stream(RS2_STREAM_DEPTH, lidarResolutionWidth, lidarResolutionHeight,
                          RS2_FORMAT_Z16, 6);
        cfg.enable_stream(RS2_STREAM_COLOR, -1);
        rs2::pipeline_profile profile = pipe.start(cfg);
        rs2::device device = profile.get_device();
        // A camera without a serial number streams all the same; there is just none to show.
        const std::string lidarSerial = device.supports(RS2_CAMERA_INFO_SERIAL_NUMBER)
                                            ? device.get_info(RS2_CAMERA_INFO_SERIAL_NUMBER)
                                            : "";
        rs2::sensor sensor = device.query_sensors().at(0);
        PrintLine(VISION + "Lidar serial is " + lidarSerial);
        const ConfigurationStruct parameters = configuration->GetAll();
        sensor.set_option(RS2_OPTION_VISUAL_PRESET, static_cast<float>(parameters.VISUAL_PRESET));
        thrFilter.set_option(RS2_OPTION_MIN_DISTANCE, parameters.MIN_DEPTH);
        std::ostringstream line;
        line << VISION << "Set MAX_DIST1 = " << parameters.MAX_DEPTH;
        PrintLine(line.str());
        thrFilter.set_option(RS2_OPTION_MAX_DISTANCE, parameters.MAX_DEPTH);
        return true;
    } catch (const std::exception& error) {
        PrintLogLine(typeid(error).name());
        return false;
    } catch (...) {
        PrintLogLine("null");
        return false;
    }
}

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
                measurement->is_calibrated.store(true, std::memory_order_release);
            }
            usleep(kLoopPause);
        }
        if (measurement->is_measured.load(std::memory_order_acquire)) {
            continue;
        }
        rs2::frameset frames = alignToDepth.process(pipe.wait_for_frames(kFrameTimeoutMs));
        const rs2::video_frame color = frames.get_color_frame();
        const rs2::depth_frame depth =
            PolarToCartesian(thrFilter.process(frames.get_depth_frame()).as<rs2::depth_frame>());
        Measure(depth, color, false, true);
        measurement->MEASURE_ERROR_EMPTY_X = measurement->x == 0;
        measurement->MEASURE_ERROR_EMPTY_Y = measurement->y == 0;
        measurement->MEASURE_ERROR_EMPTY_Z = measurement->z == 0;
        measurement->is_measured.store(true, std::memory_order_release);
    }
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
            if (source.eof() && WriteFreshFile(coreParams->MockPngFile2, copy)) {
                PrintText(VISION + "Copy Finished \n");
            } else {
                WriteFreshFile(coreParams->MockPngFile2, "");
                PrintLine(VISION + "Cannot read mock file");
            }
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
    const double distance = GetMinDistanceMm(depth);
    if (distance < kNearestFloorMm) {
        PrintLine(VISION + "Distance <= 0");
        return false;
    }
    // A distance out of range is refused here and the floor stays where it was.
    float floor = 0;
    configuration->SetMaxDepth(static_cast<float>(distance), floor);
    ApplyFloor(floor, (floor - kFloorMarginMm) / 1000);
    return true;
}

bool Vision::FixFloorPlane(const rs2::depth_frame& depth) {
    const std::optional<FloorModel> fitted = FitFloorPlane(depth, configuration->GetAll());
    if (!fitted || fitted->distanceMm < kNearestFloorMm) {
        PrintLine(VISION + "Distance <= 0");
        return false;
    }
    float floor = 0;
    if (configuration->SetMaxDepth(fitted->distanceMm, floor)) {
        floorNormal_ = fitted->normal;
    }
    const rs2_intrinsics intrinsics =
        depth.get_profile().as<rs2::video_stream_profile>().get_intrinsics();
    ApplyFloor(floor, FloorFarLimit(FloorModel{floor, floorNormal_}, intrinsics));
    return true;
}

void Vision::ApplyFloor(float floor, float farLimit) {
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
    const float metres = depth.get_distance(depth.get_width() / 2, depth.get_height() / 2);
    return metres * 1000.0f;
}

rs2::depth_frame Vision::PolarToCartesian(const rs2::depth_frame& depth) {
    return depth;
}

bool Vision::Measure(const rs2::depth_frame& depth, const rs2::video_frame& color, bool debug,
                     bool printImage) {
    const ConfigurationStruct parameters = configuration->GetAll();
    const FloorModel floor{parameters.MAX_DEPTH, floorNormal_};
    const MeasuringFrames frames{depth, color, colorFilter.colorize(depth)};
    const MethodSwitches switches{handsCheckingEnabled, debug};
    MeasureResult result = measuringMethod == BoxMethod::kTopFace
                               ? MeasureByTopFace(frames, parameters, floor, switches)
                               : MeasureByOutline(frames, parameters, floor, switches);
    RefuseImpossibleHeight(result, floor.distanceMm);
    for (const std::string& text : result.console) {
        PrintText(text);
    }
    // A pass without pixels reports empty values too, so that it never repeats the last box.
    measurement->x = result.x;
    measurement->y = result.y;
    measurement->z = result.z;
    measurement->MEASURE_ERROR_HANDS_DETECTED = result.handsDetected;
    if (result.outcome == MeasureOutcome::kNoPicture) {
        return true;
    }
    if (!printImage && !debug) {
        return false;
    }

    const MeasurePictures pictures = DrawMeasurePictures(frames, result, parameters, floor);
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
        cv::waitKey(1);
    }
    return false;
}

cv::Mat Vision::IgnoreNotRegionArea(float regionWidthInMm, float regionHeightInMm, cv::Mat image,
                                    float distance) {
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
    if (problem != colorProblem_ && !problem.empty()) {
        PrintLine(VISION + "Colour picture drawn on black: " + problem);
    }
    colorProblem_ = problem;
}

}  // namespace visionmod
