#include "TopFaceBlotches.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include <opencv2/imgproc.hpp>

#include "TopFaceEdges.h"
#include "TopFaceReach.h"

namespace visionmod::topface {

namespace {

// The shadow of a box's corner on a tilted camera slants across the rows: the run that leads from
// a pixel of its tip to the box may lie up to this many rows above or below it.
constexpr int kCornerRows = 2;

// The enclosing box as the camera sees it, from the floor up to its height: `inside` marks its
// pixels within `area`, the box's pixels and a run's reach about them.
struct BoxPicture {
    cv::Rect area;
    cv::Mat inside;
};

BoxPicture PictureOf(const DepthValues& depth, const FloorFrame& floor, const Sides& enclosing,
                     double height) {
    std::vector<cv::Point2f> corners;
    for (const cv::Point2d& corner : enclosing.Corners()) {
        corners.emplace_back(floor.PixelOf(corner, 0));
        corners.emplace_back(floor.PixelOf(corner, height));
    }
    std::vector<cv::Point2f> hull;
    cv::convexHull(corners, hull);
    const cv::Rect box = cv::boundingRect(hull);
    BoxPicture picture;
    picture.area = cv::Rect(box.x - kNoDepthReach, box.y - kNoDepthReach,
                            box.width + 2 * kNoDepthReach, box.height + 2 * kNoDepthReach) &
                   cv::Rect(0, 0, depth.width, depth.height);
    picture.inside = cv::Mat::zeros(picture.area.size(), CV_8U);
    std::vector<cv::Point> polygon;
    polygon.reserve(hull.size());
    for (const cv::Point2f& corner : hull) {
        polygon.emplace_back(cvRound(corner.x) - picture.area.x,
                             cvRound(corner.y) - picture.area.y);
    }
    cv::fillConvexPoly(picture.inside, polygon, cv::Scalar(255));
    return picture;
}

// The pixels without depth in the picture's area.
cv::Mat NoDepthIn(const DepthValues& depth, const cv::Rect& area) {
    cv::Mat noDepth(area.size(), CV_8U);
    for (int y = 0; y < area.height; ++y) {
        const std::uint16_t* values =
            depth.values + static_cast<size_t>(area.y + y) * static_cast<size_t>(depth.width);
        auto* row = noDepth.ptr<uchar>(y);
        for (int x = 0; x < area.width; ++x) {
            row[x] = values[area.x + x] == 0 ? 255 : 0;
        }
    }
    return noDepth;
}

// Whether any of `pixels` (in the area) belongs to a blotch that reaches inside the picture.
bool AnyAttached(const cv::Mat& noDepth, const BoxPicture& picture,
                 const std::vector<cv::Point>& pixels) {
    cv::Mat labels;
    const int count = cv::connectedComponents(noDepth, labels, 8, CV_32S);
    std::vector<bool> attached(static_cast<size_t>(count), false);
    for (int y = 0; y < labels.rows; ++y) {
        const auto* label = labels.ptr<int>(y);
        const auto* inside = picture.inside.ptr<uchar>(y);
        for (int x = 0; x < labels.cols; ++x) {
            if (inside[x] != 0 && label[x] != 0) {
                attached[static_cast<size_t>(label[x])] = true;
            }
        }
    }
    return std::any_of(pixels.begin(), pixels.end(), [&](cv::Point pixel) {
        return attached[static_cast<size_t>(labels.at<int>(pixel))];
    });
}

// Whether a run without depth leads from `pixel` along `row` into the enclosing box's picture,
// near enough for the box's top at `height`, the nearest the box may be, to hide `pixel` from the
// second imager.
bool RunIntoPicture(const DepthValues& depth, const FloorFrame& floor, double fx, cv::Point pixel,
                    int row, const BoxPicture& picture, double height) {
    const double farMm = floor.FloorDepth(cv::Point2d(pixel.x, pixel.y));
    const cv::Point origin = picture.area.tl();
    for (int k = 1; k <= kShadowLook && pixel.x + k - origin.x < picture.inside.cols; ++k) {
        const cv::Point at(pixel.x + k, row);
        if (picture.inside.at<uchar>(row - origin.y, at.x - origin.x) != 0) {
            const double nearMm =
                floor.DepthOf(floor.OnPlane(cv::Point2d(at.x, at.y), height), height);
            return ShadowPixels(fx, nearMm, farMm) + 1 >= k;
        }
        if (depth.Raw(at.x, at.y) != 0) {
            return false;
        }
    }
    return false;
}

// A pixel left of the enclosing box's picture may lie in the shadow of the box's own edge where
// a blotch hides that edge, or at the tip of the slanting shadow of its corner: a run without
// depth from it into the picture, in its row or one near, is taken for such a shadow.
bool BlotchInShadow(const DepthValues& depth, const FloorFrame& floor, double fx, cv::Point pixel,
                    const BoxPicture& picture, double height) {
    if (InShadow(depth, floor, fx, pixel, std::numeric_limits<double>::infinity())) {
        return true;
    }
    const cv::Rect& area = picture.area;
    for (int row = std::max(pixel.y - kCornerRows, area.y);
         row <= std::min(pixel.y + kCornerRows, area.br().y - 1); ++row) {
        if (RunIntoPicture(depth, floor, fx, pixel, row, picture, height)) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool BlotchReachesBeyond(const DepthValues& depth, const FloorFrame& floor, double fx,
                         const Sides& enclosing, double height, const std::vector<double>& heights,
                         double limitMm) {
    const BoxPicture picture = PictureOf(depth, floor, enclosing, height);
    if (picture.area.empty()) {
        return false;
    }
    // Whether a pixel belongs to a blotch that reaches inside is asked last, of the few pixels
    // that no shadow explains: telling the blotches apart costs more than the rest.
    const cv::Mat noDepth = NoDepthIn(depth, picture.area);
    std::vector<double> levels{0, height};
    levels.insert(levels.end(), heights.begin(), heights.end());
    std::vector<cv::Point> unexplained;
    for (int y = 0; y < noDepth.rows; ++y) {
        for (int x = 0; x < noDepth.cols; ++x) {
            if (noDepth.at<uchar>(y, x) == 0 || picture.inside.at<uchar>(y, x) != 0) {
                continue;
            }
            const cv::Point pixel = picture.area.tl() + cv::Point(x, y);
            double reach = std::numeric_limits<double>::infinity();
            for (const double level : levels) {
                reach = std::min(
                    reach, enclosing.Beyond(floor.OnPlane(cv::Point2d(pixel.x, pixel.y), level)));
            }
            if (reach > limitMm && !BlotchInShadow(depth, floor, fx, pixel, picture, height)) {
                unexplained.emplace_back(x, y);
            }
        }
    }
    return !unexplained.empty() && AnyAttached(noDepth, picture, unexplained);
}

}  // namespace visionmod::topface
