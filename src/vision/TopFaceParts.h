// The top-face method's enclosing box: what of the objects in the region the box's fitted top
// does not account for (parts standing above the top, parts reaching beyond its sides, other
// objects), told apart from the camera's noise and its flying pixels.
#pragma once

#include <vector>

#include <opencv2/core.hpp>

#include "FloorGeometry.h"
#include "TopFaceBlobs.h"
#include "TopFaceRectangle.h"

namespace visionmod::topface {

// The box's top as fitted: its sides in floor positions, its height and the tolerance of that
// height.
struct FittedTop {
    Sides sides;
    double height = 0;
    double tolerance = 0;
};

// A pixel on the rim of a part that stands above the top or reaches beyond its sides, and its
// height.
struct RimPixel {
    cv::Point pixel;
    double height;
};

struct Parts {
    // Floor positions of what lies beyond the top's sides.
    std::vector<cv::Point2f> beyond;
    // The rims of those parts.
    std::vector<RimPixel> rim;
    // The height of the highest part above the top; 0 when nothing stands above it.
    double highest = 0;
};

// The parts of `blobs` (the box's blob and the other objects) that the top does not account for,
// looked at pixel by pixel: those higher than the top, and those whose floor position lies
// beyond its sides. A part must cover some 100 mm^2 in one piece whose neighbouring pixels agree
// in height; one beyond the sides and not above the top must also be some pixels thick, which
// the flying pixels along an edge (a pixel or two wide, and each of its own height) never are.
Parts FindParts(const DepthValues& depth, const FloorFrame& floor, const rs2_intrinsics& optics,
                const CoarseGrid& grid, const std::vector<const Blob*>& blobs, const FittedTop& top,
                double blobHeightMm, double pixelMm);

}  // namespace visionmod::topface
