/*
 * Decodes a five-byte scales reply into flags, sign, count and discreteness code, and turns the
 * count into kilograms less a zero offset. parse must run first: countRealWeight, getRealWeight
 * and setZero read the fields it sets and give 0 or false while the reply is unsettled. setZero
 * stores the current settled weight as CalibrationDifference, which getRealWeight then subtracts.
 */
#include "WeightningData.h"

#include <sstream>
#include "ConsoleLine.h"

namespace scalesmod {

namespace {

constexpr unsigned char kFinishedBit = 0x80;
constexpr unsigned char kZeroIndicationBit = 0x40;
constexpr unsigned char kWeightIndicationBit = 0x20;
constexpr unsigned char kSignBit = 0x80;

}  // namespace

// The discreteness code names the power of ten that turns the count into kilograms; codes
// the scales do not define leave the count undivided.
float DiscretenessDivisor(int discreteness) {
    switch (discreteness) {
        case 0:
            return 1000;
        case 1:
            return 10000;
        case 4:
            return 100;
        case 5:
        case 6:
            return 10;
        default:
            return 1;
    }
}

bool IsKnownDiscreteness(int discreteness) {
    switch (discreteness) {
        case 0:
        case 1:
        case 4:
        case 5:
        case 6:
            return true;
        default:
            return false;
    }
}

WeightningData::WeightningData() = default;

void WeightningData::parse(unsigned char* received) {
    WeightningFinished = (received[0] & kFinishedBit) != 0;
    IsZeroIndication = (received[0] & kZeroIndicationBit) != 0;
    IsWeightIndication = (received[0] & kWeightIndicationBit) != 0;
    if (received[2] == 0 && received[3] == 0 && received[4] == 0) {
        // A zero weight carries no meaningful discreteness code: the last one is kept.
        WeightNegative = false;
        SourceWeight = 0;
        return;
    }
    WeightNegative = (received[4] & kSignBit) != 0;
    WeightsDiscreteness = received[1];
    // Little-endian count over bytes 2 to 4, without the sign bit. For example, bytes 0x10, 0x27,
    // 0x00 give 16 + 256 * 39 = 10000, and discreteness code 0 makes that 10000 / 1000 = 10 kg.
    SourceWeight = received[2] + 256 * received[3] + 65536 * (received[4] & ~kSignBit);
}

float WeightningData::countRealWeight() {
    if (!WeightningFinished) {
        return 0;
    }
    auto weight = static_cast<float>(SourceWeight);
    if (WeightNegative) {
        weight = -weight;
    }
    return weight / DiscretenessDivisor(WeightsDiscreteness);
}

float WeightningData::getRealWeight() {
    if (!WeightningFinished) {
        return 0;
    }
    const float weight = countRealWeight();
    std::ostringstream line;
    line << "Scales real weight: " << weight << " with calibration: " << CalibrationDifference;
    PrintLine(line.str());
    // A reading equal to the offset gives 0 kg, so the load present at zeroing counts as empty.
    return weight - CalibrationDifference;
}

bool WeightningData::setZero() {
    if (!WeightningFinished) {
        return false;
    }
    const float weight = countRealWeight();
    // The raw weight, not the weight less the old offset: a second zeroing replaces the offset
    // rather than adding to it.
    CalibrationDifference = weight;
    ZeroInDoubt = false;
    std::ostringstream line;
    line << "Calibrating scales with new coeff: " << CalibrationDifference << " on weight "
         << weight;
    PrintLine(line.str());
    return true;
}

}  // namespace scalesmod
