/*
 * Measures a box from the colourised depth picture alone. It turns the picture grey, masks it to
 * the measuring region, takes the largest contour within the area bounds and fits a rotated
 * rectangle around it. The rectangle's corners are deprojected at the depth of its centre to give
 * the two sides in millimetres, and the height is the floor distance minus that depth. With hands
 * checking on, the corners and a mask-cut test flag a box that is not wholly inside the region.
 * Console text and debug images go into the returned result; nothing is printed here.
 */
#include "OutlineMethod.h"

#include <librealsense2/rsutil.h>

#include <array>
#include <climits>

#include <opencv2/imgproc.hpp>

#include "FramePixels.h"
#include "ImageSteps.h"

namespace visionmod {

namespace {

cv::Point2f Deproject(const rs2_intrinsics& intrinsics, cv::Point2f pixel, float depth,
                      float* planarPoint3d) {
    const float coordinates[2] = {pixel.x, pixel.y};
    // rs2_deproject_pixel_to_point writes x, y and z, in the unit of depth, into planarPoint3d.
    // The caller later reads z back from that same buffer.
    rs2_deproject_pixel_to_point(planarPoint3d, &intrinsics, coordinates, depth);
    return cv::Point2f(planarPoint3d[0], planarPoint3d[1]);
}

// The contour alone, in the colour its index picks, for the debug window.
cv::Mat ContourView(cv::Size size, const std::vector<std::vector<cv::Point>>& contours,
                    int chosen) {
    cv::Mat view = cv::Mat::zeros(size, CV_8UC3);
    // With no chosen contour the view stays black; otherwise the colour follows only the contour's
    // index.
    if (chosen >= 0) {
        const cv::Scalar colors[3] = {cv::Scalar(255, 0, 0), cv::Scalar(0, 255, 0),
                                      cv::Scalar(0, 0, 255)};
        cv::drawContours(view, contours, chosen, colors[chosen % 3], 1, cv::LINE_8, cv::noArray(),
                         INT_MAX, cv::Point());
    }
    return view;
}

}  // namespace

MeasureResult MeasureByOutline(const MeasuringFrames& frames, const ConfigurationStruct& parameters,
                               const FloorModel& floor, const MethodSwitches& switches) {
    MeasureResult result;
    const cv::Mat colorized = WrapPixels(frames.colorizedDepth, FrameSize(frames.colorizedDepth));
    // An empty wrap ends the measurement as kNoPicture before any image work is done.
    if (colorized.empty()) {
        result.outcome = MeasureOutcome::kNoPicture;
        result.reason = Reason::kTooLittleDepth;
        result.detail = "the colourised depth has no pixels";
        result.console.push_back(kVisionTag + "Image file not found\n");
        return result;
    }

    // Pixels without depth are black and stay 0 in grey, so masking the grey image leaves
    // exactly the blobs that masking the colourised one would; the frame itself is not touched.
    cv::Mat unmasked;
    cv::cvtColor(colorized, unmasked, cv::COLOR_BGR2GRAY);
    // unmasked keeps the grey picture from before masking, because CutByRegion looks at pixels
    // beyond the kept ones; grey is then masked in place.
    cv::Mat grey = unmasked.clone();
    const std::pair<float, float> fow{parameters.FOW_WIDTH, parameters.FOW_HEIGHT};
    const std::pair<int, int> offset{parameters.REGION_OFFSET_X, parameters.REGION_OFFSET_Y};
    const RegionInPx region = MaskOutsideRegion(
        grey, parameters.REGION_WIDTH, parameters.REGION_HEIGHT, floor.distanceMm, fow, offset);
    std::vector<std::vector<cv::Point>> contours;
    // Every non-zero pixel is foreground. RETR_LIST returns all contours, holes included, with no
    // hierarchy, so an inner contour competes in ChooseBoxContour too.
    cv::findContours(grey, contours, cv::RETR_LIST, cv::CHAIN_APPROX_SIMPLE);
    const int chosen = ChooseBoxContour(contours, parameters.MIN_AREA, parameters.MAX_AREA);
    if (switches.debugViews) {
        result.debugViews.emplace_back("Input Image", grey);
        result.debugViews.emplace_back("Contours", ContourView(grey.size(), contours, chosen));
    }
    if (chosen < 0) {
        result.reason = Reason::kNothingInRegion;
        result.detail = "no outline with an area between MIN_AREA and MAX_AREA";
        return result;
    }

    std::array<cv::Point2f, 4> points;
    // minAreaRect gives the smallest rotated rectangle around the contour, and points() lists its
    // corners in order, so 0 and 2 are opposite corners.
    cv::minAreaRect(contours[chosen]).points(points.data());
    if (switches.handsChecking) {
        // The bounds use the colourised frame's size and the same region and offset as the mask.
        const HandsBounds bounds = RegionBoundsForHands(colorized.cols, colorized.rows,
                                                        region.width, region.height, offset);
        result.console.push_back(HandsDiagnosticLine(region.width, region.height, offset) + "\n");
        // A blob cut by the mask ends on whole pixels inside the bounds, so its corners alone
        // would pass a box that reaches over the border.
        const bool outside = FirstCornerOutside(points, bounds) >= 0 ||
                             CutByRegion(unmasked, contours, chosen,
                                         RegionKeptPixels(unmasked.size(), region, offset));
        if (outside) {
            result.handsDetected = true;
            result.reason = Reason::kNotWhollyInside;
            result.console.push_back(HandsDetectedLine(kVisionTag, bounds) + "\n");
            result.console.push_back(kVisionTag + "HANDS DETECTED\n");
        }
    }

    const rs2_intrinsics intrinsics =
        frames.depth.get_profile().as<rs2::video_stream_profile>().get_intrinsics();
    const cv::Point2f center = MiddlePoint(points[0], points[2]);
    // The centre is sampled at its truncated pixel coordinates. get_distance gives metres, and 0
    // where there is no depth.
    const float centerDepth =
        frames.depth.get_distance(static_cast<int>(center.x), static_cast<int>(center.y));
    std::array<cv::Point2f, 4> correctPoints;
    float planarPoint3d[3];
    // All four corners are deprojected at the one centre depth, as if the top face lay level at
    // that depth.
    for (size_t i = 0; i < points.size(); ++i) {
        correctPoints[i] = Deproject(intrinsics, points[i], centerDepth, planarPoint3d);
    }
    result.outcome = MeasureOutcome::kMeasured;
    // No depth at the centre deprojects every corner onto the axis: no sides.
    if (centerDepth == 0 && result.reason == Reason::kNone) {
        // This is set only when no earlier reason is present, so kNotWhollyInside takes
        // precedence.
        result.reason = Reason::kTooLittleDepth;
    }
    // Corners 1–2 and 2–3 are adjacent sides, and metres times 1000 gives millimetres: corners
    // 0.25 m apart give x = 250.
    result.x = static_cast<float>(cv::norm(correctPoints[1] - correctPoints[2]) * 1000.0);
    result.y = static_cast<float>(cv::norm(correctPoints[2] - correctPoints[3]) * 1000.0);
    Deproject(intrinsics, center, centerDepth, planarPoint3d);
    // The floor distance minus the centre depth in millimetres is the height: a 1500 mm floor and
    // a 1.2 m centre give 300. With no depth at the centre, z equals the floor distance.
    result.z = floor.distanceMm - planarPoint3d[2] * 1000;
    result.outline.assign(points.begin(), points.end());
    result.labelCentre = center;
    return result;
}

}  // namespace visionmod
