// The annotated pictures of one measurement, drawn from the frames and the method's result.
#pragma once

#include <string>

#include <opencv2/core.hpp>

#include "Configuration.h"
#include "ImageSteps.h"
#include "MeasuringMethod.h"

namespace visionmod {

struct MeasurePictures {
    // The colour frame in its true colours (black when it cannot be shown) and the colourised
    // depth, each with the outline and the size labels, masked to the measuring region. Without
    // a colourised depth (the top-face method) both show what stands above the floor, black
    // elsewhere, the depth picture its height in colours, with the region's border drawn.
    cv::Mat color;
    cv::Mat depth;
    // Why the colour picture is black; empty when it shows the colour frame.
    std::string colorProblem;
    // The measuring region in pixels, as the masking computed it.
    RegionInPx region;
};

MeasurePictures DrawMeasurePictures(const MeasuringFrames& frames, const MeasureResult& result,
                                    const ConfigurationStruct& parameters, const FloorModel& floor);

}  // namespace visionmod
