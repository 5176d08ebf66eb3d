// What every box-measuring method takes and gives: a method is a pure function of one frame pair,
// one snapshot of the measuring parameters and the floor model, and leaves every effect (the
// record, the console, the pictures) to its caller.
#pragma once

#include <librealsense2/rs.hpp>

#include <array>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "Reason.h"

namespace visionmod {

// The tag that starts the vision module's console lines.
inline const std::string kVisionTag = "Vision: ";

// One frame pair as the methods read it. Nothing here is ever written to.
struct MeasuringFrames {
    // After the threshold filter: the floor and whatever is lower than the cut have no depth.
    rs2::depth_frame depth;
    // Aligned to `depth`: same pixel grid. The methods measure on depth alone; the colour frame
    // is here for a method that wants it and for the pictures.
    rs2::video_frame color;
    // `depth` through the colouriser, 8-bit 3-channel: black exactly where there is no depth.
    // Empty where the method draws its own depth picture (the top-face method).
    rs2::video_frame colorizedDepth;
    // The depth frames taken just before `depth` for the same measurement, through the same
    // filter, oldest first; empty for a measurement on one frame. The top-face method takes
    // every pixel's height from the mean over all of them and `depth` when there are two or
    // more, which lets it see items too thin for one frame's noise.
    std::vector<rs2::depth_frame> earlierDepth{};
};

// What the calibration knows of the floor.
struct FloorModel {
    // Distance from the camera to the empty floor at the image centre, millimetres (MAX_DEPTH).
    // The outline method knows the floor by this alone.
    float distanceMm = 0;
    // The floor plane's unit normal in the depth camera's coordinates (x to the image's right, y
    // down the image, z along the optical axis), pointing away from the camera: along the axis
    // unless a plane was fitted to the floor. With `distanceMm` it fixes the plane: the one with
    // this normal that the ray through the image centre meets at depth `distanceMm`. So a
    // MAX_DEPTH that a client sets moves the fitted plane along its normal.
    std::array<double, 3> normal{0, 0, 1};
};

// Switches of the vision module itself, not measuring parameters.
struct MethodSwitches {
    // Check the outline against the measuring region: the hands flag and its console lines.
    bool handsChecking = true;
    // Keep the method's working images for the debug windows.
    bool debugViews = false;
};

enum class MeasureOutcome {
    kMeasured,      // sizes found (a hands flag may come with them)
    kNothingFound,  // no box: sizes 0
    kNoPicture,     // the frames carried no pixels to work on: sizes 0
};

struct MeasureResult {
    MeasureOutcome outcome = MeasureOutcome::kNothingFound;
    // Why the result is not to be billed as it stands (nothing found, or sizes with the hands
    // flag); kNone for a box measured unflagged.
    Reason reason = Reason::kNone;
    // Why nothing was measured, in words; empty when measured.
    std::string detail;
    // Millimetres: the two horizontal sides (in no particular order) and the height.
    float x = 0;
    float y = 0;
    float z = 0;
    // Not to be billed; clear the area and measure again: the box is not wholly inside the
    // measuring region (hands reaching in, or a box over the border), or (the top-face method)
    // several objects stand in it, or too little of the box showed depth.
    bool handsDetected = false;
    // The outline to draw, a closed polygon in depth-image pixels; empty when there is none.
    std::vector<cv::Point2f> outline;
    // The measuring region's border, a closed polygon in depth-image pixels, for a method whose
    // region is a rectangle on the floor: the pictures then show it instead of blacking out what
    // lies outside the outline method's rectangle in the image. Empty for the outline method.
    std::vector<cv::Point2f> regionOutline;
    // The point the size labels hang from.
    cv::Point2f labelCentre;
    // Console text in the order it is to be printed, each piece with its own line ends.
    std::vector<std::string> console;
    // Working images under their window titles, only with MethodSwitches::debugViews.
    std::vector<std::pair<std::string, cv::Mat>> debugViews;
};

}  // namespace visionmod
