// Why a result should not be billed as it stands: one numbered table for the whole station. The
// numbers are part of the exchange (the optional "REASON" member) and of the results log, so a
// number once given keeps its meaning; new reasons are added at the end.
#pragma once

#include <string>

enum class Reason : int {
    kNone = 0,
    kNothingInRegion = 1,
    kNotWhollyInside = 2,
    kSeveralObjects = 3,
    kTooLittleDepth = 4,
    kSceneKeepsChanging = 5,
    kBelowSmallestSize = 6,
    kAboveLargestSize = 7,
    kFloorNotFixed = 8,
    kWeightNotSettled = 9,
};

// A short English phrase for consoles and pages, such as "several objects in the region".
const char* ReasonText(Reason reason);

// The console line that names a reason, after the module's tag: "Vision: Reason 5: the scene
// keeps changing".
std::string ReasonLine(const std::string& tag, Reason reason);
