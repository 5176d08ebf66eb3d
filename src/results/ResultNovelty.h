// Which automeasure results go on record: one record per parcel placed or taken away, not one per
// pass of the loop. Pure.
#pragma once

#include "ResultRecord.h"

namespace stationresults {

struct NoveltyRule {
    // A side or the height that moved by more than this (mm), or the weight by more than this
    // (g), is a new result; less is the same parcel measured again.
    double sizeMm = 5;
    double weightG = 20;
    // With several frames per result, only settled results count: one flagged because the scene
    // kept changing is the parcel still being placed.
    bool settledOnly = false;
};

// The reason number of a result that did not settle (Reason::kSceneKeepsChanging).
inline constexpr int kUnsettledReason = 5;

// Whether `now` is to be recorded after `last` (the last automeasure result recorded, none at
// first): it differs in STATUS, a flag or a reason, or by more than the rule's margins in a size
// or the weight (a value present in one and absent in the other differs). An emptied area is
// such a difference.
bool IsNewResult(const RecordContent* last, const RecordContent& now, const NoveltyRule& rule);

}  // namespace stationresults
