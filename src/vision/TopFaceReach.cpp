#include "TopFaceReach.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include <opencv2/imgproc.hpp>

#include "TopFaceEdges.h"

namespace visionmod::topface {

namespace {

// The rim's pixels stand up to this many pixels inside a part's outermost ones.
constexpr int kOuterPixels = 2;
// Runs without depth followed across from one rim pixel, the part showing between them.
constexpr int kRunsFollowed = 3;
// Something casting a shadow over the pixels right of a part stands at least this much nearer
// than the part.
constexpr double kNearerMm = 20;
// Neighbouring pixels of one surface agree within this, well above the camera's noise.
constexpr double kSolidMm = 8;
// A shadow narrower than this is none: what casts it stands hardly nearer than the floor.
constexpr double kMinShadowPixels = 0.5;

bool Inside(const DepthValues& depth, cv::Point pixel) {
    return pixel.x >= 0 && pixel.y >= 0 && pixel.x < depth.width && pixel.y < depth.height;
}

bool HasDepth(const DepthValues& depth, cv::Point pixel) {
    return depth.Raw(pixel.x, pixel.y) != 0;
}

// Whether a pixel with depth `mm` shows a surface: a neighbour agrees with it. A flying pixel,
// one the camera mixes along an edge with the surface next to it, has a depth of its own.
bool Solid(const DepthValues& depth, cv::Point pixel, double mm) {
    const std::array<cv::Point, 4> steps{cv::Point(-1, 0), cv::Point(1, 0), cv::Point(0, -1),
                                         cv::Point(0, 1)};
    return std::any_of(steps.begin(), steps.end(), [&](cv::Point step) {
        const cv::Point next = pixel + step;
        return Inside(depth, next) && HasDepth(depth, next) &&
               std::abs(depth.Mm(next.x, next.y) - mm) <= kSolidMm;
    });
}

// The nearest depth of a pixel and those above and below it; `farMm` where none is nearer. The
// edge of something thin (a flap standing up) shows only in pixels the camera mixes with what
// lies behind, a row away from its own. Right next to a pixel without depth, though, a flying
// pixel may be the floor mixed with that very pixel (a dark part whose depth was lost), which it
// would then wrongly explain as a shadow: there only a surface's pixels count (`solidOnly`).
double NearestAbout(const DepthValues& depth, cv::Point pixel, double farMm, bool solidOnly) {
    double nearest = farMm;
    for (int v = std::max(pixel.y - 1, 0); v <= std::min(pixel.y + 1, depth.height - 1); ++v) {
        const double mm = depth.Mm(pixel.x, v);
        if (mm > 0 && mm < nearest && (!solidOnly || Solid(depth, {pixel.x, v}, mm))) {
            nearest = mm;
        }
    }
    return nearest;
}

// From `from` on along `step`, past at most `most` pixels with depth (`withDepth`) or without:
// the first pixel that is not one.
cv::Point Past(const DepthValues& depth, cv::Point from, cv::Point step, int most, bool withDepth) {
    cv::Point at = from;
    for (int i = 0; i < most && Inside(depth, at) && HasDepth(depth, at) == withDepth; ++i) {
        at += step;
    }
    return at;
}

// How far beyond the enclosing box one rim pixel's part could reach along one direction.
class Reach {
  public:
    Reach(const DepthValues& depth, const FloorFrame& floor, double fx, const Sides& enclosing,
          double tolerance)
        : depth_(depth), floor_(floor), fx_(fx), enclosing_(enclosing), tolerance_(tolerance) {}

    double Along(const RimPixel& part, cv::Point step) const {
        double reach = 0;
        cv::Point at = Past(depth_, part.pixel + step, step, kOuterPixels, true);
        for (int crossed = 0; crossed < kRunsFollowed; ++crossed) {
            const cv::Point after = Past(depth_, at, step, kNoDepthReach, false);
            const int run = std::max(std::abs(after.x - at.x), std::abs(after.y - at.y));
            if (run == 0) {
                break;
            }
            reach = std::max(reach, AcrossRun(at, step, run, part));
            at = after;
            if (!ShowsAgain(at, step, part.height, reach)) {
                break;
            }
        }
        return reach;
    }

  private:
    double Beyond(cv::Point pixel, double height) const {
        return enclosing_.Beyond(floor_.OnPlane(cv::Point2d(pixel.x, pixel.y), height));
    }

    // The reach of the farthest pixel of the run that no shadow explains. A run to the right of
    // the part is no shadow of the part itself, which would lie to its left: there the part's own
    // pixels (beyond a blotch over its far end, say) explain nothing, only something nearer.
    double AcrossRun(cv::Point first, cv::Point step, int run, const RimPixel& part) const {
        const double nearerMm = step.x > 0 ? depth_.Mm(part.pixel.x, part.pixel.y) - kNearerMm
                                           : std::numeric_limits<double>::infinity();
        for (int i = run - 1; i >= 0; --i) {
            if (!InShadow(depth_, floor_, fx_, first + step * i, nearerMm)) {
                return Beyond(first + step * i, part.height);
            }
        }
        return 0;
    }

    // Past the run the part may show again, in a piece too small to count as one (the far corner
    // of a dark item beyond a streak): its pixels from `at` on are followed while they lie on the
    // part's surface, and `at` ends past them. Flying pixels along an edge mix it with what lies
    // behind: only the rim's own surface is taken.
    bool ShowsAgain(cv::Point& at, cv::Point step, double height, double& reach) const {
        bool again = false;
        for (; Inside(depth_, at) && HasDepth(depth_, at); at += step) {
            const double seen = floor_.Height(at.x, at.y, depth_.Mm(at.x, at.y));
            if (std::abs(seen - height) > tolerance_) {
                break;
            }
            again = true;
            reach = std::max(reach, Beyond(at, seen));
        }
        return again;
    }

    const DepthValues& depth_;
    const FloorFrame& floor_;
    double fx_;
    const Sides& enclosing_;
    double tolerance_;
};

}  // namespace

bool InShadow(const DepthValues& depth, const FloorFrame& floor, double fx, cv::Point pixel,
              double nearerMm) {
    const double farMm = floor.FloorDepth(cv::Point2d(pixel.x, pixel.y));
    if (farMm <= 0) {
        return false;
    }
    for (int k = 1; k <= kShadowLook && pixel.x + k < depth.width; ++k) {
        const double nearest = NearestAbout(depth, {pixel.x + k, pixel.y}, farMm, k == 1);
        const double shadow = nearest < nearerMm ? ShadowPixels(fx, nearest, farMm) : 0;
        if (shadow > kMinShadowPixels && shadow + 1 >= k) {
            return true;
        }
    }
    return false;
}

double ReachIntoNoDepth(const DepthValues& depth, const FloorFrame& floor, double fx,
                        const std::vector<RimPixel>& rim, const Sides& enclosing,
                        double tolerance) {
    const std::array<cv::Point, 4> steps{cv::Point(-1, 0), cv::Point(1, 0), cv::Point(0, -1),
                                         cv::Point(0, 1)};
    const Reach reach{depth, floor, fx, enclosing, tolerance};
    double farthest = 0;
    for (const RimPixel& part : rim) {
        for (const cv::Point& step : steps) {
            farthest = std::max(farthest, reach.Along(part, step));
        }
    }
    return farthest;
}

bool UnseenInRegion(const CoarseGrid& grid, const Blob& box, const DepthValues& depth,
                    const FloorFrame& floor, const FloorRegion& region, double fx, double areaMm2) {
    cv::Mat boxCells = cv::Mat::zeros(grid.noDepth.size(), CV_8U);
    boxCells(box.cells) |= box.mask;
    cv::Mat nearBox;
    cv::dilate(boxCells, nearBox, cv::Mat::ones(3, 3, CV_8U));
    cv::Mat unseen = cv::Mat::zeros(grid.noDepth.size(), CV_8U);
    cv::Mat cellMm2(grid.noDepth.size(), CV_64F, cv::Scalar(0));
    for (int row = 0; row < unseen.rows; ++row) {
        for (int column = 0; column < unseen.cols; ++column) {
            // What little of such a thing shows (a wall, a corner of its top) is too small to be
            // an object of its own: it counts with the patch it borders.
            const bool small =
                grid.elevated.at<uchar>(row, column) != 0 && boxCells.at<uchar>(row, column) == 0;
            if (grid.noDepth.at<uchar>(row, column) == 0 && !small) {
                continue;
            }
            const cv::Point pixel = grid.Pixel(column, row);
            const cv::Point2d at(pixel.x, pixel.y);
            const double floorMm = floor.FloorDepth(at);
            if (floorMm > 0 && region.Holds(floor.OnPlane(at, 0)) &&
                (small ||
                 !InShadow(depth, floor, fx, pixel, std::numeric_limits<double>::infinity()))) {
                unseen.at<uchar>(row, column) = 255;
                const double side = grid.step * floorMm / fx;
                cellMm2.at<double>(row, column) = side * side;
            }
        }
    }
    cv::Mat labels;
    const int count = cv::connectedComponents(unseen, labels, 4, CV_32S);
    std::vector<double> area(static_cast<size_t>(count), 0);
    std::vector<bool> touches(static_cast<size_t>(count), false);
    for (int row = 0; row < labels.rows; ++row) {
        for (int column = 0; column < labels.cols; ++column) {
            const auto label = static_cast<size_t>(labels.at<int>(row, column));
            if (label == 0) {
                continue;
            }
            area[label] += cellMm2.at<double>(row, column);
            touches[label] = touches[label] || nearBox.at<uchar>(row, column) != 0;
        }
    }
    for (size_t label = 1; label < area.size(); ++label) {
        if (!touches[label] && area[label] >= areaMm2) {
            return true;
        }
    }
    return false;
}

}  // namespace visionmod::topface
