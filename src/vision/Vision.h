// The vision module: owns the depth camera, fixes the floor distance and measures boxes.
#pragma once

#include <librealsense2/rs.hpp>

#include <array>
#include <string>

#include <opencv2/core.hpp>

#include "Configuration.h"
#include "CoreParams.h"
#include "ErrorParser.h"
#include "FrameWindow.h"
#include "Measurement.h"
#include "MeasuringMethod.h"

namespace visionmod {

class Vision {
  public:
    Vision();

    // Serves calibration and measurement requests until the application stops.
    // 0: stopped on request; 1: the mock picture could not be put in place; 2: an error (the
    // camera could not be started, or an exception ended the loop).
    int Run(bool disable_lidar);

    // Starts the camera: depth 1280 × 720 Z16 at 6 fps (or the rate the settings file gives) and
    // the default colour stream, with the preset and the depth limits of the measuring
    // parameters. A camera that does not offer the preset (outside its advanced mode) keeps its
    // own, with a console line that says so. False when it cannot start.
    bool Init();

    // The outline method: takes the distance at the centre of `depth` as the floor: MAX_DEPTH
    // (alone, in one step) and the filter's far limit 30 mm short of it. False when the centre is
    // nearer than 31 mm or has no depth.
    // The top-face method: fits the floor as a plane to `depth` (which must show it): the
    // farthest large plane in view. MAX_DEPTH becomes the plane's distance at the image centre,
    // and the far limit lets the whole floor through, since this method measures heights above
    // it. False when no floor plane nearer than 31 mm at the centre is found, or when less than
    // four fifths of the measuring region show it (an object stands in the region). The console
    // lines are the same for both; the service loop gives the top-face method five frames and
    // then keeps the floor it had, with a line saying why.
    bool FixMaxDistance(const rs2::depth_frame& depth);
    double GetMinDistanceMm(const rs2::depth_frame& depth);
    double GetCenterDistanceMm(const rs2::depth_frame& depth);
    rs2::depth_frame PolarToCartesian(const rs2::depth_frame& depth);

    // Measures the box in one depth frame and the colour frame aligned to it, with one snapshot
    // of the measuring parameters, then writes x, y, z, the hands flag and the reason, the console
    // lines and (with `printImage`) the pictures; a height that no box can have is written as 0
    // (see RefuseImpossibleHeight). True only when the frame had no pixels to measure on. The
    // top-face method measures nothing (reason: floor not fixed) until its calibration has fixed
    // a floor.
    bool Measure(const rs2::depth_frame& depth, const rs2::video_frame& color, bool debug,
                 bool printImage);
    // Blacks out `image` outside the measuring region; the result shares its pixels.
    cv::Mat IgnoreNotRegionArea(float regionWidthInMm, float regionHeightInMm, cv::Mat image,
                                float distance);
    double GetPxmmWidth(int widthPx, double distance, double angle);
    double GetPxmmHeight(int heightPx, double distance, double angle);
    cv::Point2f GetMiddlePoint(cv::Point2f a, cv::Point2f b);
    void SavePicture(const cv::Mat& picture);
    bool CheckHands(const std::array<cv::Point2f, 4>& Points, float xMin, float yMin, float xMax,
                    float yMax);

    ErrorParser errror_parser;
    bool handsCheckingEnabled = true;
    std::string VISION = "Vision: ";
    Measurement* measurement;
    CoreParams* coreParams;
    Configuration* configuration;
    int lidarResolutionWidth = 1280;
    int lidarResolutionHeight = 720;
    double regionWidthInPx = 0;
    double regionHeightInPx = 0;
    rs2::pipeline pipe{rs2::context()};
    rs2::config cfg;
    std::string serial;
    rs2::threshold_filter thrFilter{0.15f, 4.0f};
    rs2::colorizer colorFilter;
    // The box measurement, as the settings file chose it.
    BoxMethod measuringMethod;

  private:
    // What the window keeps of a frame it counted: the frames the method read and its result.
    struct CountedFrame {
        MeasuringFrames frames;
        MeasureResult result;
    };

    int RunLive();
    int RunMock();
    void SetVisualPreset(const rs2::sensor& sensor, int preset);
    // One measurement in live mode: distinct depth frames, as many as the settings ask for,
    // until their sizes agree or the time limit has passed; then the answer is written as
    // Measure writes its own. False when the stop request came between two frames.
    bool MeasureOverFrames(const rs2::align& alignToDepth);
    // Without colours for the top-face method, which draws its own depth picture.
    rs2::video_frame ColorizedFor(const rs2::depth_frame& depth);
    MeasureResult RunMethod(const MeasuringFrames& frames, const ConfigurationStruct& parameters,
                            const FloorModel& floor, bool debug) const;
    // Writes a result: console lines (with the reason's, if any), the record, the pictures.
    // True only when the colourised depth has no pixel data.
    bool Publish(const MeasuringFrames& frames, const MeasureResult& result, Reason reason,
                 const ConfigurationStruct& parameters, const FloorModel& floor, bool debug,
                 bool printImage);
    bool FixFloorPlane(const rs2::depth_frame& depth);
    // One line when the floor lies so far below the camera that low boxes will be flagged.
    void SayHowHigh(double floorBelowCamera) const;
    // The top-face method's calibration gave up: the filter's far limit back to the floor kept,
    // and one console line saying why.
    void KeepFloor();
    // Prints the calibration's result and sets the filter's far limit (metres).
    void ApplyFloor(float floor, float farLimit);
    // Prints why the colour picture is black, once for as long as the reason stays the same.
    void ReportColorProblem(const std::string& problem);

    std::string colorProblem_;
    // How many distinct depth frames a measurement takes, and how they must agree.
    WindowSettings windowSettings_;
    // The console names the reason not to bill a result once the settings ask for anything
    // beyond the outline method on one frame; a station set up before keeps its console as it was.
    bool sayReasons_;
    int depthFps_;
    // The floor plane's normal from the last calibration of the top-face method; MAX_DEPTH places
    // the plane along it.
    std::array<double, 3> floorNormal_{0, 0, 1};
    // The top-face method has fixed a floor since the start; it measures nothing until it has.
    bool floorFixed_ = false;
    // Why the last attempt of the top-face method's calibration fixed no floor.
    std::string floorProblem_;
    // The filter's far limit (metres) that the last calibration set.
    float farLimit_ = 16.0f;
};

}  // namespace visionmod
