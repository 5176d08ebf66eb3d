/*
 * Decides whether an automeasure result differs enough from the last recorded one to be recorded,
 * comparing status, flags and reasons exactly, and the sizes and weight against the rule's
 * margins.
 */
#include "ResultNovelty.h"

#include <cmath>

namespace stationresults {

namespace {

bool Moved(const std::optional<double>& before, const std::optional<double>& after, double margin) {
    if (before.has_value() != after.has_value()) {
        return true;
    }
    // Two absent values count as unmoved, and two present ones move only beyond the margin. With
    // sizeMm 5, 300 to 305 is the same parcel, and 300 to 305.1 is new.
    return before && std::fabs(*after - *before) > margin;
}

}  // namespace

bool IsNewResult(const RecordContent* last, const RecordContent& now, const NoveltyRule& rule) {
    // This is tested before the nullptr check, so even a first result is not recorded while
    // unsettled.
    if (rule.settledOnly && now.reason == kUnsettledReason) {
        return false;
    }
    if (last == nullptr) {
        return true;
    }
    return now.status != last->status || now.flags != last->flags || now.reason != last->reason ||
           now.weightReason != last->weightReason || Moved(last->x, now.x, rule.sizeMm) ||
           Moved(last->y, now.y, rule.sizeMm) || Moved(last->z, now.z, rule.sizeMm) ||
           Moved(last->w, now.w, rule.weightG);
}

}  // namespace stationresults
