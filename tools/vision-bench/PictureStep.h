// The cost of the picture step of a measurement, on pictures that compress like a real camera's.
#pragma once

#include <string>

#include <opencv2/core.hpp>

namespace visionbench {

// Prints the time of writing the three pictures of a measurement as Measure writes them (each
// distinct picture encoded once, the encodings on separate threads) against three cv::imwrite
// calls one after another, with the default measuring region and with the full view. `color`
// (blue-green-red) and `depthPicture` are one measurement's pictures before masking; the
// colour picture gets a floor texture and sensor noise first. Files go to `directory`.
void PrintPictureStepFigures(const cv::Mat& color, const cv::Mat& depthPicture, double floorMm,
                             const std::string& directory);

}  // namespace visionbench
