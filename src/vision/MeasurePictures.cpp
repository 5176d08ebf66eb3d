#include "MeasurePictures.h"

#include <opencv2/imgproc.hpp>

#include "FramePixels.h"

namespace visionmod {

namespace {

// The outline is red in blue-green-red order.
const cv::Scalar kOutlineColor(0, 0, 255);
constexpr int kOutlineThickness = 3;

void Annotate(cv::Mat& picture, const MeasureResult& result, bool drawSize) {
    const std::vector<cv::Point2f>& outline = result.outline;
    for (size_t j = 0; j < outline.size(); ++j) {
        const cv::Point from(outline[j]);
        const cv::Point to(outline[(j + 1) % outline.size()]);
        cv::line(picture, from, to, kOutlineColor, kOutlineThickness, cv::LINE_AA);
    }
    if (drawSize && result.outcome == MeasureOutcome::kMeasured) {
        DrawSizeLabels(picture, result.labelCentre, result.x, result.y, result.z);
    }
}

}  // namespace

MeasurePictures DrawMeasurePictures(const MeasuringFrames& frames, const MeasureResult& result,
                                    const ConfigurationStruct& parameters,
                                    const FloorModel& floor) {
    MeasurePictures pictures;
    pictures.depth = WrapPixels(frames.colorizedDepth, FrameSize(frames.colorizedDepth)).clone();
    ColorPicture color = BgrPicture(frames.color, pictures.depth.size());
    pictures.color =
        color.picture.empty() ? cv::Mat::zeros(pictures.depth.size(), CV_8UC3) : color.picture;
    pictures.colorProblem = color.problem;

    const std::pair<float, float> fow{parameters.FOW_WIDTH, parameters.FOW_HEIGHT};
    const std::pair<int, int> offset{parameters.REGION_OFFSET_X, parameters.REGION_OFFSET_Y};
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
