#include "MeasurePictures.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include <opencv2/imgproc.hpp>

#include "FloorGeometry.h"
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

// The top-face method's pictures show what stands this high above the floor, as its blobs do.
constexpr float kPictureCutMm = 20;
// Heights are coloured from blue at the floor to red at this share above the box's height.
constexpr double kHeightScaleShare = 1.1;
constexpr double kLeastHeightScaleMm = 100;

// The colours of a blue-to-red scale, in blue-green-red order.
const cv::Mat& HeightColours() {
    static const cv::Mat colours = [] {
        cv::Mat ramp(1, 256, CV_8UC1);
        for (int i = 0; i < 256; ++i) {
            ramp.at<uchar>(0, i) = static_cast<uchar>(i);
        }
        cv::Mat mapped;
        cv::applyColorMap(ramp, mapped, cv::COLORMAP_JET);
        return mapped;
    }();
    return colours;
}

// The pictures of a method that sees the floor: in both, what stands above the floor and black
// elsewhere, so that they cost what the outline method's do; the depth picture colours heights.
// Empty pictures when the depth frame has no pixels.
void DrawAboveFloor(const MeasuringFrames& frames, const MeasureResult& result,
                    const ConfigurationStruct& parameters, const FloorModel& floor,
                    MeasurePictures& pictures) {
    const std::optional<DepthValues> depth = ReadDepth(frames.depth);
    if (!depth) {
        return;
    }
    const cv::Size size(depth->width, depth->height);
    const FloorFrame floorFrame(
        frames.depth.get_profile().as<rs2::video_stream_profile>().get_intrinsics(), floor,
        {parameters.REGION_OFFSET_X, parameters.REGION_OFFSET_Y});
    ColorPicture color = BgrPicture(frames.color, size);
    pictures.colorProblem = color.problem;
    pictures.color = color.picture.empty() ? cv::Mat::zeros(size, CV_8UC3) : color.picture;
    pictures.depth = cv::Mat::zeros(size, CV_8UC3);
    const auto scale = static_cast<float>(depth->mmPerUnit);
    const auto offset = static_cast<float>(floorFrame.PlaneOffset());
    const float levels =
        255.0f /
        static_cast<float>(kHeightScaleShare * std::max<double>(result.z, kLeastHeightScaleMm));
    const auto* colours = HeightColours().ptr<cv::Vec3b>(0);
    const float* normalColumns = floorFrame.NormalColumns().data();
    for (int v = 0; v < size.height; ++v) {
        const std::uint16_t* values = depth->values + static_cast<size_t>(v) * size.width;
        const float normalRow = floorFrame.NormalRows()[static_cast<size_t>(v)];
        auto* colourRow = pictures.color.ptr<cv::Vec3b>(v);
        auto* depthRow = pictures.depth.ptr<cv::Vec3b>(v);
        for (int u = 0; u < size.width; ++u) {
            const float height =
                offset - static_cast<float>(values[u]) * scale * (normalColumns[u] + normalRow);
            if (values[u] == 0 || height <= kPictureCutMm) {
                colourRow[u] = cv::Vec3b(0, 0, 0);
                continue;
            }
            depthRow[u] = colours[static_cast<int>(std::min(height * levels, 255.0f))];
        }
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
    if (!frames.colorizedDepth) {
        DrawAboveFloor(frames, result, parameters, floor, pictures);
        pictures.region =
            RegionSizeInPx(pictures.depth.size(), parameters.REGION_WIDTH, parameters.REGION_HEIGHT,
                           floor.distanceMm, {parameters.FOW_WIDTH, parameters.FOW_HEIGHT});
        for (cv::Mat* picture : {&pictures.color, &pictures.depth}) {
            if (!picture->empty()) {
                DrawClosed(*picture, result.regionOutline, kRegionColor, kRegionThickness);
                Annotate(*picture, result, parameters.DRAW_SIZE);
            }
        }
        return pictures;
    }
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
