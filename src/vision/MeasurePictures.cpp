#include "MeasurePictures.h"

#include <opencv2/imgproc.hpp>

#include "FramePixels.h"

namespace visionmod {

namespace {

// The outline is red in blue-green-red order.
const cv::Scalar kOutlineColor(0, 0, 255);
constexpr int kOutlineThickness = 3;

// The region's border, thin and green, under the outline.
const cv::Scalar kRegionColor(0, 255, 0);
constexpr int kRegionThickness = 1;

void DrawClosed(cv::Mat& picture, const std::vector<cv::Point2f>& polygon, const cv::Scalar& color,
                int thickness) {
    for (size_t j = 0; j < polygon.size(); ++j) {
        const cv::Point from(polygon[j]);
        const cv::Point to(polygon[(j + 1) % polygon.size()]);
        cv::line(picture, from, to, color, thickness, cv::LINE_AA);
    }
}

void Annotate(cv::Mat& picture, const MeasureResult& result, bool drawSize) {
    DrawClosed(picture, result.outline, kOutlineColor, kOutlineThickness);
    if (drawSize && result.outcome == MeasureOutcome::kMeasured) {
        DrawSizeLabels(picture, result.labelCentre, result.x, result.y, result.z);
    }
}

}  // namespace

MeasurePictures DrawMeasurePictures(const MeasuringFrames& frames, const MeasureResult& result,
                                    const ConfigurationStruct& parameters,
                                    const FloorModel& floor) {
    MeasurePictures pictures;
    // The colouriser delivers RGB8; the picture files take OpenCV's blue-green-red order.
    pictures.depth = BgrPicture(frames.colorizedDepth, FrameSize(frames.colorizedDepth)).picture;
    ColorPicture color = BgrPicture(frames.color, pictures.depth.size());
    pictures.color =
        color.picture.empty() ? cv::Mat::zeros(pictures.depth.size(), CV_8UC3) : color.picture;
    pictures.colorProblem = color.problem;

    const std::pair<float, float> fow{parameters.FOW_WIDTH, parameters.FOW_HEIGHT};
    const std::pair<int, int> offset{parameters.REGION_OFFSET_X, parameters.REGION_OFFSET_Y};
    if (!result.regionOutline.empty()) {
        // A region on the floor: a box inside it may show beyond its border in the picture, so
        // nothing is blacked out and the border is drawn instead.
        pictures.region = RegionSizeInPx(pictures.depth.size(), parameters.REGION_WIDTH,
                                         parameters.REGION_HEIGHT, floor.distanceMm, fow);
        for (cv::Mat* picture : {&pictures.color, &pictures.depth}) {
            DrawClosed(*picture, result.regionOutline, kRegionColor, kRegionThickness);
            Annotate(*picture, result, parameters.DRAW_SIZE);
        }
        return pictures;
    }
    for (cv::Mat* picture : {&pictures.color, &pictures.depth}) {
        // Drawn before the masking, so that the outline is clipped to the region too.
        Annotate(*picture, result, parameters.DRAW_SIZE);
        pictures.region =
            MaskOutsideRegion(*picture, parameters.REGION_WIDTH, parameters.REGION_HEIGHT,
                              floor.distanceMm, fow, offset);
    }
    return pictures;
}

}  // namespace visionmod
