// The top-face method's edges: each side of the top found along many short lines of pixels
// across it, as the last pixel of the top and the first beyond it.
#pragma once

#include <array>
#include <optional>
#include <vector>

#include <opencv2/core.hpp>

#include "FloorGeometry.h"
#include "TopFaceRectangle.h"

namespace visionmod::topface {

// A run without depth next to an object is followed this many pixels further (some 60 mm on a
// top 1.3 m away): dark and shiny tops lose their depth in blotches of a few centimetres.
inline constexpr int kNoDepthReach = 48;

// The widest strip, in pixels, left of something at `nearMm` from the camera that the camera's
// second imager (to the image's right) cannot see on a surface at `farMm` behind it: a run without
// depth there may be that shadow. `fx`: the depth stream's focal length across the image.
double ShadowPixels(double fx, double nearMm, double farMm);

// What a pixel shows, measured against the top's height.
enum class Seen { kTop, kBetween, kFloor, kNone, kAbove };

// The depth, the floor, and the top once its height is known.
class EdgeScanner {
  public:
    // `fx`: the depth stream's focal length across the image, in pixels.
    EdgeScanner(const DepthValues& depth, const FloorFrame& floor, double fx)
        : depth_(depth), floor_(floor), fx_(fx) {}

    // The floor's tolerance follows from the top's: the noise of a stereo camera grows with the
    // square of the depth, and along any ray the floor is offset / (offset - height) times
    // farther than the top. A top so low that the two overlap is told from the floor at half
    // its height.
    void SetTop(double height, double tolerance);

    Seen Classify(cv::Point pixel) const;

    // The edge of the top crossed by a short line of pixels through `onEdge` (a point of the
    // estimated edge, floor position), in the image direction nearest to `outward`.
    //
    // Where the camera looks over the edge (`wallSide` false) the floor lies beyond it, and the
    // edge lies midway between the last pixel of the top and the first that shows the floor (or
    // no depth), both taken where their rays meet the plane of the top: so the half pixel at
    // each edge is accounted for, and the pair of pixels the camera mixes along such an edge
    // falls on either side of it. Where the camera looks at the wall below the edge, the wall's
    // pixels stand under the edge, and the first of them gives it by the floor position of its
    // point; a wall too narrow to show between the top and the floor is taken as above.
    //
    // Pixels without depth beyond the top are followed to what shows after them. A run no longer
    // than the shadow that the camera's second imager (to the image's right) could leave there
    // keeps the edge where the depth ended (censored). A longer one means the top lost its
    // depth: the edge is where the floor or the wall shows again, unless a shadow may also lie
    // in the run (doubtful). A top seen again after the run was a hole in it: the scan goes on.
    struct Scanned {
        std::optional<EdgePoint> point;
        // Something higher than the top stands at the edge: it hides the edge from the camera.
        bool hidden = false;
    };
    Scanned ScanEdge(cv::Point2d onEdge, const cv::Vec2d& outward, bool wallSide, int side,
                     double pixelMm) const;

  private:
    // Each edge is found along short lines of pixels across it, from this many pixels inside the
    // first estimate to this many beyond.
    static constexpr int kScanInside = 8;
    static constexpr int kScanOutside = 12;
    static constexpr int kWindow = kScanInside + kScanOutside + 1;

    // What a short line of pixels from the first estimate's inside shows, up to the image's edge.
    struct Window {
        std::array<Seen, kWindow> seen{};
        int length = 0;
        int lastTop = -1;  // the last pixel of the top in it; -1 for none
        bool above = false;
    };
    // A run of pixels without depth from `first` on: its length, and what shows after it; the
    // floor or a wall shows when one does within reach.
    struct Gap {
        int run = 1;
        Seen after = Seen::kNone;
        bool shows = false;
    };

    // A short line of pixels across the edge at `onEdge`, from `start` on by `step`; `towards`
    // is a pixel's outward move from the edge in the image.
    struct Line {
        cv::Point2d onEdge;
        cv::Point2d towards;
        cv::Point step;
        cv::Point start;
        bool wallSide;
        int side;

        cv::Point At(int index) const { return start + step * index; }
    };

    Line LineAcross(cv::Point2d onEdge, const cv::Vec2d& outward, bool wallSide, int side,
                    double pixelMm) const;
    Window ScanWindow(cv::Point start, cv::Point step) const;
    // The edge past the top's last pixel in the window, the line followed on over holes in the
    // top.
    Scanned PastTop(const Line& line, const Window& window) const;
    Gap FollowGap(cv::Point first, cv::Point step, bool wallSide) const;
    // The edge after a run of pixels without depth from `first` on that did not end on the top.
    Scanned AfterGap(const Line& line, const Gap& gap, cv::Point inner, cv::Point first) const;
    // Midway between two pixels' rays where they meet the plane of the top.
    cv::Point2d Midway(cv::Point inner, cv::Point outer) const {
        return (floor_.OnPlane(inner, top_) + floor_.OnPlane(outer, top_)) / 2;
    }
    double Height(int u, int v) const { return floor_.Height(u, v, depth_.Mm(u, v)); }
    cv::Point2d Position(int u, int v) const { return floor_.Position(u, v, depth_.Mm(u, v)); }
    bool Inside(cv::Point pixel) const {
        return pixel.x >= 0 && pixel.y >= 0 && pixel.x < depth_.width && pixel.y < depth_.height;
    }
    // The edge point past `run` pixels without depth from `first` on, after which the floor or a
    // wall shows again; nothing when a shadow may explain the run. `inner` is the top's last.
    std::optional<EdgePoint> PastNoDepth(const Line& line, cv::Point inner, cv::Point first,
                                         int run) const;

    const DepthValues& depth_;
    const FloorFrame& floor_;
    double fx_;
    double top_ = 0;
    double tolerance_ = 0;
    double floorTolerance_ = 0;
    // Heights above this are the top's, below it the floor's, for a top too low for the two
    // tolerances; 0 otherwise.
    double thinSplit_ = 0;
};

// The edge points of a top, and how many lines across each side were not hidden by something
// higher than the top.
struct EdgeScan {
    std::vector<EdgePoint> points;
    std::array<int, 4> lines{};
};

// Each side of `initial` scanned across lines of pixels a pixel apart, its corners left out. A
// side that something higher hides along most of its lines gives no points and no lines.
EdgeScan ScanEdges(const EdgeScanner& scanner, const Sides& initial, const cv::Point2d& cameraFoot,
                   double pixelMm);

// Too little of some side's edge was seen: its points where the floor, a wall or a shadow showed
// right beyond the top cover less than half of the lines across it that nothing higher hid.
// Points past a gap without depth help place a side, but a floor that lost its depth next to
// the box would put them too far out: they do not make a side seen.
bool EdgesTooLittleSeen(const EdgeScan& scan);

// A side whose edge was found only where the depth ended (in a shadow beside it, say) may be held
// in by a streak without depth along the top's rim: true when a tenth of its points lie more than
// `limitMm` beyond the side as fitted.
bool CensoredSideHeldIn(const EdgeScan& scan, const Sides& fitted, double limitMm);

}  // namespace visionmod::topface
