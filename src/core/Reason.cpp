/*
 * Turns a Reason into words for documents and logs. ReasonText maps each enumerator to a fixed
 * phrase, and ReasonLine puts a caller's tag and the enumerator's integer value in front of that
 * phrase.
 */
#include "Reason.h"

const char* ReasonText(Reason reason) {
    // There is no default case, so the compiler can warn when an enumerator is added without a
    // phrase. A value outside the enumerators falls through to the line after the switch.
    switch (reason) {
        case Reason::kNone:
            return "none";
        case Reason::kNothingInRegion:
            return "nothing in the region";
        case Reason::kNotWhollyInside:
            return "not wholly inside the region";
        case Reason::kSeveralObjects:
            return "several objects in the region";
        case Reason::kTooLittleDepth:
            return "too little depth on the object";
        case Reason::kSceneKeepsChanging:
            return "the scene keeps changing";
        case Reason::kBelowSmallestSize:
            return "below the smallest size";
        case Reason::kAboveLargestSize:
            return "above the largest size";
        case Reason::kFloorNotFixed:
            return "the floor is not fixed";
        case Reason::kWeightNotSettled:
            return "the weight has not settled";
    }
    return "unknown reason";
}

std::string ReasonLine(const std::string& tag, Reason reason) {
    // The tag is joined straight to "Reason", so it must carry its own separator: the tag
    // "[vision] " gives "[vision] Reason N: too little depth on the object" for kTooLittleDepth.
    return tag + "Reason " + std::to_string(static_cast<int>(reason)) + ": " + ReasonText(reason);
}
