// Camera frames as images: the pixels of a frame wrapped without a copy.
#pragma once

#include <librealsense2/rs.hpp>

#include <opencv2/core.hpp>

namespace visionmod {

// The frame's width and height; an empty size for an empty frame.
cv::Size FrameSize(const rs2::video_frame& frame);

// An 8-bit 3-channel image of `size` over the frame's own pixels (no copy), or an empty image
// when the frame has no such pixels to offer; reading past a frame's buffer is never an option.
cv::Mat WrapPixels(const rs2::video_frame& frame, cv::Size size);

}  // namespace visionmod
