// One decoded scales reply: settled flag, sign, magnitude and discreteness, plus the zero offset.
#pragma once

namespace scalesmod {

// What the discreteness code divides the count by to give kilograms; 1 for a code the scales do
// not define.
float DiscretenessDivisor(int discreteness);
// Whether the scales define the code (0, 1, 4, 5 and 6).
bool IsKnownDiscreteness(int discreteness);

// Not locked: its owner makes decoding, zeroing and reading mutually exclusive.
class WeightningData {
  public:
    WeightningData();
    WeightningData(const WeightningData& other) = default;
    WeightningData& operator=(const WeightningData& other) = default;

    // Decodes the five bytes at `received`.
    void parse(unsigned char* received);
    // Kilograms of the last reply, or 0 when it is not settled.
    float countRealWeight();
    // Kilograms less the zero offset, or 0 when the last reply is not settled; logs one line.
    float getRealWeight();
    // Makes the current settled reading the zero, which then holds again; false when the last
    // reply is not settled.
    bool setZero();

    bool WeightningFinished = false;
    float CalibrationDifference = 0;
    int WeightsDiscreteness = 0;
    bool WeightNegative = false;
    int SourceWeight = 0;
    bool IsZeroIndication = false;
    bool IsWeightIndication = false;
    // The scales came back from a loss reading otherwise than before it: they may be other scales,
    // or carry another load, and CalibrationDifference may not be their zero. Until the next
    // zeroing no weight is taken against it.
    bool ZeroInDoubt = false;
};

}  // namespace scalesmod
