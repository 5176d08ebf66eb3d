// Picture files: encoded as cv::imwrite encodes them (no encoder parameters) and put in place
// whole, so that a reader of the path always finds a complete picture, the old or the new.
#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace visionmod {

// Writes `bytes` to a fresh temporary file in the directory of `path` (created exclusively, so
// never through a link) and renames it onto `path`, replacing whatever stood there, a link
// included. False when it could not, with errno set; no temporary file is left behind then.
bool PublishFile(const std::string& path, const std::vector<uchar>& bytes);

// Encodes `picture` in the format named by the path's extension and publishes it. False when
// the file could not be written; an extension without an encoder throws, as the image library
// does.
bool WritePicture(const std::string& path, const cv::Mat& picture);

}  // namespace visionmod
