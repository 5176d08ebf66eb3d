// The top-face method's check on blotches without depth that reach out of the enclosing box's
// picture: over a part's far end they may hide how far it goes.
#pragma once

#include <vector>

#include "FloorGeometry.h"
#include "TopFaceRectangle.h"

namespace visionmod::topface {

// Whether a blotch without depth could hide something more than `limitMm` beyond `enclosing`,
// where it reaches out of the picture of the enclosing box (its floor and the top at `height`)
// from inside it: beyond the box's edge a blotch can only be more of a dark surface, unless a
// shadow explains it. A pixel counts by the least it could reach at any height up to `height`,
// with `heights` (those of the top and its parts) sampled besides the floor and `height`.
bool BlotchReachesBeyond(const DepthValues& depth, const FloorFrame& floor, double fx,
                         const Sides& enclosing, double height, const std::vector<double>& heights,
                         double limitMm);

}  // namespace visionmod::topface
