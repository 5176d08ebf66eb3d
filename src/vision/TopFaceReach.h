// The top-face method's check on what missing depth may hide: dark and shiny surfaces lose their
// depth in blotches and streaks, and one over a part's far end cuts the part short, or one over a
// whole object hides it.
#pragma once

#include <vector>

#include "FloorGeometry.h"
#include "TopFaceBlobs.h"
#include "TopFaceParts.h"
#include "TopFaceRectangle.h"

namespace visionmod::topface {

// A shadow is looked for this many pixels to the right of a pixel without depth: wider than the
// shadow of anything 600 mm nearer than the floor.
inline constexpr int kShadowLook = 64;

// A pixel without depth lies in a shadow when something to its right, nearer to the camera than
// `nearerMm`, is near enough to hide its point from the second imager. Taking the floor, the
// farthest surface it may show, gives the widest shadow. What casts it is looked for in the
// pixel's row and the rows above and below.
bool InShadow(const DepthValues& depth, const FloorFrame& floor, double fx, cv::Point pixel,
              double nearerMm);

// How far beyond `enclosing` the parts could reach if the runs of pixels without depth that start
// at their rims (at most a pixel or two beyond them) were theirs, at the rim's height. Each run is
// followed across the image up to where depth shows again; where the part's own surface shows
// again there (within `tolerance` of the rim's height), it is followed on to the next run. A pixel
// of a run that something to its right hides from the camera's second imager is a shadow, not the
// part. `fx`: the depth stream's focal length across the image.
double ReachIntoNoDepth(const DepthValues& depth, const FloorFrame& floor, double fx,
                        const std::vector<RimPixel>& rim, const Sides& enclosing, double tolerance);

// Whether a patch of the region's floor without depth, apart from the box's blob and from the
// shadows, covers at least `areaMm2` with the bits above the floor that it borders and that are
// too small for objects: something the camera hardly sees (a dark box seen from straight above)
// may stand there.
bool UnseenInRegion(const CoarseGrid& grid, const Blob& box, const DepthValues& depth,
                    const FloorFrame& floor, const FloorRegion& region, double fx, double areaMm2);

}  // namespace visionmod::topface
