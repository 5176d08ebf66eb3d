// Fuzz target: a run of scales replies decoded one after another, with zeroing and weighing in
// between, as the reader thread and the service loop use the record, and passed through the
// filter that decides which replies count.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ReplyCheck.h"
#include "WeightningData.h"

namespace {

constexpr size_t kReplySize = 5;
constexpr int kLargestCount = 0x7FFFFF;
constexpr float kCapacityKg = 300;

// A broken promise of the decoding ends the run, so that the fuzzer keeps the input.
void Check(bool promise) {
    if (!promise) {
        std::abort();
    }
}

}  // namespace

// Each step is one byte saying what to do after decoding, then the five bytes of a reply.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    scalesmod::WeightningData record;
    scalesmod::ReplyFilter filter(kCapacityKg);
    std::string refusal;
    for (size_t at = 0; at + 1 + kReplySize <= size; at += 1 + kReplySize) {
        const uint8_t action = data[at];
        unsigned char reply[kReplySize];
        for (size_t i = 0; i < kReplySize; ++i) {
            reply[i] = data[at + 1 + i];
        }
        scalesmod::Reply whole;
        std::copy(reply, reply + kReplySize, whole.begin());
        // Whatever counts is plausible and within the capacity.
        if (const auto counted = filter.take(whole, refusal)) {
            Check(!scalesmod::ImplausibleReply(*counted, kCapacityKg));
            Check(std::fabs(scalesmod::ShownKilograms(*counted)) <= kCapacityKg);
        }
        record.parse(reply);
        Check(record.SourceWeight >= 0 && record.SourceWeight <= kLargestCount);
        Check(record.WeightningFinished == ((reply[0] & 0x80) != 0));

        const float weight = record.countRealWeight();
        Check(std::isfinite(weight) && std::fabs(weight) <= kLargestCount);
        Check(record.WeightningFinished || weight == 0);
        if (action & 1) {
            Check(record.setZero() == record.WeightningFinished);
            Check(std::isfinite(record.CalibrationDifference));
        }
        if (action & 2) {
            const float corrected = record.getRealWeight();
            Check(std::isfinite(corrected));
            Check(record.WeightningFinished ? corrected == weight - record.CalibrationDifference
                                            : corrected == 0);
        }
    }
    return 0;
}
