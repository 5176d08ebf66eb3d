/*
 * Turns the top-face method's findings into console lines. NoteShape writes at most one line on
 * flatness and one on the outline, each ending with the note that the enclosing box was measured.
 * Flag checks its doubts in a fixed order, writes the lines of the first that holds and returns
 * its Reason, so later doubts stay silent.
 */
#include "TopFaceNotes.h"

#include <cstdio>

#include "MeasuringMethod.h"
#include "TopFaceMethod.h"

namespace visionmod::topface {

namespace {

// More of the top's interior than this off its height makes it not flat.
constexpr double kUnevenShare = 0.1;
// More of the top's edge than this off the fitted sides makes its outline not a rectangle.
constexpr double kOffSidesShare = 0.2;

// Whole percent with no sign: a share of 0.137 prints as "14".
std::string Percent(double share) {
    char text[16];
    std::snprintf(text, sizeof text, "%.0f", share * 100);
    return text;
}

// One decimal: 12.34 prints as "12.3".
std::string Millimetres(double mm) {
    char text[16];
    std::snprintf(text, sizeof text, "%.1f", mm);
    return text;
}

const char* const kEnclosed = " Measured as the box that encloses it.\n";

}  // namespace

void NoteShape(const Shape& shape, std::vector<std::string>& console) {
    // A measured part above the top outranks the uneven share: when aboveMm is set, the share goes
    // unreported even if it exceeds 10 %.
    if (shape.aboveMm > 0) {
        console.push_back(kVisionTag + "The box's top is not flat: a part stands " +
                          Millimetres(shape.aboveMm) + " mm above it." + kEnclosed);
    } else if (shape.unevenShare > kUnevenShare) {
        console.push_back(kVisionTag + "The box's top is not flat: " + Percent(shape.unevenShare) +
                          " % of it lies more than " + Millimetres(shape.tolerance) +
                          " mm off its height." + kEnclosed);
    }
    // The outline follows the same precedence: a measured reach beyond the sides hides the
    // off-sides share.
    if (shape.beyondMm > 0) {
        console.push_back(kVisionTag + "The box's outline is not a rectangle: parts reach " +
                          Millimetres(shape.beyondMm) + " mm beyond its top." + kEnclosed);
    } else if (shape.offSidesShare > kOffSidesShare) {
        console.push_back(kVisionTag +
                          "The box's outline is not a rectangle: " + Percent(shape.offSidesShare) +
                          " % of its edge lies off the fitted sides." + kEnclosed);
    }
}

Reason Flag(const Doubts& doubts, std::vector<std::string>& console) {
    // The first check that holds returns, so a box over the border with other objects beside it
    // gets only the border lines.
    if (doubts.overBorder) {
        console.push_back(kVisionTag +
                          "The box is not wholly inside the measuring region. Try to "
                          "measure again.\n");
        console.push_back(kVisionTag + "HANDS DETECTED\n");
        return Reason::kNotWhollyInside;
    }
    if (doubts.others > 0) {
        // others counts only the objects besides the box, so the box is added back: two others
        // print as 3 objects.
        console.push_back(kVisionTag + std::to_string(doubts.others + 1) +
                          " objects stand in the measuring region: measured as the box that "
                          "encloses them all. Clear the area and measure again.\n");
        return Reason::kSeveralObjects;
    }
    if (doubts.tooLittleDepth) {
        console.push_back(kVisionTag +
                          "Too little depth on the box's top to see all of its edges (a dark or "
                          "shiny top?): its sizes are not to be billed.\n");
        return Reason::kTooLittleDepth;
    }
    // A top too far below the camera reuses kTooLittleDepth, so the Reason alone does not tell it
    // from missing depth.
    if (doubts.tooFarMm > 0) {
        console.push_back(kVisionTag + "The box's top lies " + Millimetres(doubts.tooFarMm) +
                          " mm below the camera: beyond " + Millimetres(kFarthestTopMm) +
                          " mm the camera's noise may hide a step or a flap of 5 mm in it, so its "
                          "sizes are not to be billed. Mount the camera lower.\n");
        return Reason::kTooLittleDepth;
    }
    return Reason::kNone;
}

}  // namespace visionmod::topface
