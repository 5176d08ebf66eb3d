// The annotated pictures of one measurement, drawn from the frames and the method's result.
#pragma once

#include <opencv2/core.hpp>

#include "Configuration.h"
#include "ImageSteps.h"
#include "MeasuringMethod.h"

namespace visionmod {

struct MeasurePictures {
    // The colour frame (black when it does not cover the depth image) and the colourised depth,
    // each with the outline and the size labels, masked to the measuring region.
    cv::Mat color;
    cv::Mat depth;
    // The measuring region in pixels, as the masking computed it.
    RegionInPx region;
};

MeasurePictures DrawMeasurePictures(const MeasuringFrames& frames, const MeasureResult& result,
                                    const ConfigurationStruct& parameters, const FloorModel& floor);

}  // namespace visionmod
