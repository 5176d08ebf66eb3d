// Camera frames as images: the pixels of a frame wrapped without a copy, and the colour frame as
// a picture in OpenCV's channel order, whatever format the camera delivers.
#pragma once

#include <librealsense2/rs.hpp>

#include <string>

#include <opencv2/core.hpp>

namespace visionmod {

// The frame's width and height; an empty size for an empty frame.
cv::Size FrameSize(const rs2::video_frame& frame);

// An 8-bit 3-channel image of `size` over the frame's own pixels (no copy), or an empty image
// when the frame has no such pixels to offer; reading past a frame's buffer is never an option.
cv::Mat WrapPixels(const rs2::video_frame& frame, cv::Size size);

// `pixels` (8-bit, 3 channels for RGB8 and BGR8, 2 for YUYV) as a new blue-green-red picture
// with a buffer of its own; an empty image for a format it does not know or pixels that do
// not fit the format. A YUYV pixel of two zero bytes, which the alignment leaves where the
// colour camera sees nothing, comes out black.
cv::Mat BgrFromPixels(const cv::Mat& pixels, rs2_format format);

// The colour frame's top-left `size` as a new blue-green-red picture. When the frame cannot
// give one, `picture` is empty and `problem` says why in a few words.
struct ColorPicture {
    cv::Mat picture;
    std::string problem;
};

ColorPicture BgrPicture(const rs2::video_frame& color, cv::Size size);

}  // namespace visionmod
