// The outline method of box measurement: the smallest rectangle around the largest blob that
// stands above the floor inside the measuring region, deprojected at the depth of its centre.
#pragma once

#include "Configuration.h"
#include "MeasuringMethod.h"

namespace visionmod {

MeasureResult MeasureByOutline(const MeasuringFrames& frames, const ConfigurationStruct& parameters,
                               const FloorModel& floor, const MethodSwitches& switches);

}  // namespace visionmod
