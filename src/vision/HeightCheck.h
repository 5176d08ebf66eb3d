// The last word on a measured height, whichever method measured it.
#pragma once

#include "MeasuringMethod.h"

namespace visionmod {

// A height that no box on the floor can have is never answered as a size: one below the floor
// (the floor distance no longer fits the scene, after a MAX_DEPTH set by hand, say), one farther
// from the floor than the camera itself, or no number at all. It becomes 0, which the record
// flags as an empty height, and a console line says why. `floorMm` is the floor distance the
// height was measured from (MAX_DEPTH).
void RefuseImpossibleHeight(MeasureResult& result, float floorMm);

}  // namespace visionmod
