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

// What speaks against billing the sizes as they stand.
struct Doubts {
    bool overBorder = false;
    size_t others = 0;  // objects besides the box
    bool tooLittleDepth = false;
    // How far the top lies below the camera, when that is too far to show a step of 5 mm in it;
    // 0 otherwise.
    double tooFarMm = 0;
};

// Why the sizes are not to be billed, with its console lines: not wholly inside the region, before
// several objects, before too little depth (the top too far counts as such); kNone when nothing
// speaks against them.
Reason Flag(const Doubts& doubts, std::vector<std::string>& console);

}  // namespace visionmod::topface
