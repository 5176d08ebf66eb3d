/*
 * Screens the scales' replies before their weights are used. Each reply is decoded alone, tested
 * for plausibility, and compared with the reply before it. ReplyFilter holds one reply back and
 * hands it out only when the next one agrees with it, so every accepted reply comes one call late.
 * An implausible reply, or forget, drops the held reply, so two fresh replies are needed again.
 */
#include "ReplyCheck.h"

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <utility>

#include "WeightningData.h"

namespace scalesmod {

namespace {

// A reply decoded on its own, with nothing carried over from an earlier one.
struct Decoded {
    WeightningData data;
    long signedCount = 0;
    // A zero weight carries no meaningful discreteness code.
    bool zero = true;
};

Decoded Decode(const Reply& reply) {
    Decoded decoded;
    // parse gets a pointer into a copy, so the caller's const reply is never handed to it.
    Reply bytes = reply;
    decoded.data.parse(bytes.data());
    decoded.zero = decoded.data.SourceWeight == 0;
    // The sign comes from the flag: a SourceWeight of 1234 with WeightNegative gives -1234.
    decoded.signedCount =
        decoded.data.WeightNegative ? -decoded.data.SourceWeight : decoded.data.SourceWeight;
    return decoded;
}

float Kilograms(const Decoded& decoded) {
    // The signed count is divided by the divisor for its discreteness code.
    return static_cast<float>(decoded.signedCount) /
           DiscretenessDivisor(decoded.data.WeightsDiscreteness);
}

}  // namespace

std::optional<std::string> ImplausibleReply(const Reply& reply, float capacityKg) {
    const Decoded decoded = Decode(reply);
    const WeightningData& data = decoded.data;
    std::ostringstream why;
    // The first matching test gives the reason. The code is checked only for a non-zero weight,
    // and before any test divides by its divisor.
    if (!decoded.zero && !IsKnownDiscreteness(data.WeightsDiscreteness)) {
        why << "discreteness code " << data.WeightsDiscreteness << " is not one the scales define";
    } else if (data.IsZeroIndication && data.IsWeightIndication) {
        why << "zero and weight indication both set";
    } else if (data.IsZeroIndication && !decoded.zero) {
        why << "zero indication with a weight of " << Kilograms(decoded) << " kg";
    } else if (std::fabs(Kilograms(decoded)) > capacityKg) {
        why << Kilograms(decoded) << " kg is beyond the capacity of " << capacityKg << " kg";
    } else {
        return std::nullopt;
    }
    return why.str();
}

std::optional<std::string> Disagreement(const Reply& earlier, const Reply& later) {
    const Decoded first = Decode(earlier);
    const Decoded second = Decode(later);
    std::ostringstream why;
    // Codes are compared only when both weights are non-zero.
    if (!first.zero && !second.zero &&
        first.data.WeightsDiscreteness != second.data.WeightsDiscreteness) {
        why << "discreteness code " << first.data.WeightsDiscreteness << " followed by "
            << second.data.WeightsDiscreteness;
        return why.str();
    }
    // Counts in one division, or one of them zero, which is zero in any.
    if (first.data.WeightningFinished &&
        std::labs(first.signedCount - second.signedCount) > kAgreeingDivisions) {
        // Drift is tested only when the earlier reply was settled, on raw counts, whatever the
        // later reply's state.
        why << "a settled " << Kilograms(first) << " kg followed by " << Kilograms(second) << " kg";
        return why.str();
    }
    return std::nullopt;
}

float ShownKilograms(const Reply& reply) {
    return Kilograms(Decode(reply));
}

ReplyFilter::ReplyFilter(float capacityKg_) : capacityKg(capacityKg_) {}

std::optional<Reply> ReplyFilter::take(const Reply& reply, std::string& refusal) {
    // Cleared first, so an empty refusal means no reply was refused.
    refusal.clear();
    if (auto why = ImplausibleReply(reply, capacityKg)) {
        refusal = std::move(*why);
        waiting.reset();
        return std::nullopt;
    }
    const std::optional<Reply> earlier = waiting;
    waiting = reply;
    // The first reply after start, forget or a refusal is held, with nothing returned and no
    // refusal.
    if (!earlier) {
        return std::nullopt;
    }
    if (auto why = Disagreement(*earlier, reply)) {
        // The later reply stays held, so it can still be handed out if the next reply agrees with
        // it.
        refusal = std::move(*why);
        return std::nullopt;
    }
    // The earlier reply is returned, not the current one, which now waits for its own
    // confirmation.
    return earlier;
}

void ReplyFilter::forget() {
    // Makes the next reply start over as if it were the first.
    waiting.reset();
}

}  // namespace scalesmod
