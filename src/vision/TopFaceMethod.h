// The top-face method of box measurement: the box's top face found by its height above the
// fitted floor plane, and its edges fitted in millimetres on the plane of the top.
#pragma once

#include "Configuration.h"
#include "MeasuringMethod.h"

namespace visionmod {

// A top lower than this below the camera shows its depth too noisily for a step or a flap of 5 mm
// in it (a lid's flap standing up, a lip, an item lying on it) to be told from the noise: such a
// box's sizes are flagged. Boxes a camera 1.5 m above the floor sees are all nearer.
constexpr double kFarthestTopMm = 1500;

// Needs a depth frame through a filter that lets the floor through. The measuring region is the
// rectangle REGION_WIDTH x REGION_HEIGHT mm on the floor about the floor point seen at the pixel
// REGION_OFFSET_X, REGION_OFFSET_Y from the image centre; a box belongs to it by its footprint.
MeasureResult MeasureByTopFace(const MeasuringFrames& frames, const ConfigurationStruct& parameters,
                               const FloorModel& floor, const MethodSwitches& switches);

}  // namespace visionmod
