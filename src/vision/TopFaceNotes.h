// What the top-face method tells of a measurement: the console lines that name an object's shape,
// and why its sizes are not to be billed.
#pragma once

#include <string>
#include <vector>

#include "Reason.h"

namespace visionmod::topface {

// What sets the object apart from one plain box.
struct Shape {
    double unevenShare = 0;    // of the top's interior off its height
    double tolerance = 0;      // of the top's height
    double offSidesShare = 0;  // of the top's edge off the fitted sides
    double aboveMm = 0;        // the highest part above the top
    double beyondMm = 0;       // the farthest part beyond the top's sides
};

// The lines naming what is not plain about the shape; none for a plain box.
void NoteShape(const Shape& shape, std::vector<std::string>& console);

// Why the sizes are not to be billed as they stand, with its console lines: not wholly inside the
// region, before several objects (`others` besides the box), before too little depth; kNone when
// nothing speaks against them.
Reason Flag(bool overBorder, size_t others, bool tooLittleDepth, std::vector<std::string>& console);

}  // namespace visionmod::topface
