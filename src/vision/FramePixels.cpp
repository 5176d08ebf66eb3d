#include "FramePixels.h"

#include <opencv2/imgproc.hpp>

namespace visionmod {

namespace {

std::string SizeText(cv::Size size) {
    return std::to_string(size.width) + " x " + std::to_string(size.height);
}

// A YUYV pixel whose two bytes are zero has no colour: aligned to depth, the camera library
// fills every pixel the colour camera does not see with zero bytes, which decode as green. No
// camera delivers such a pixel (studio range puts black at brightness 16), so it is read as
// black, brightness 16 and neutral chroma; the other pixel of its pair then takes a neutral
// component from it instead of an extreme one. The pixels are copied only when there is one.
cv::Mat WithoutColourAsBlack(const cv::Mat& yuyv) {
    const cv::Vec2b black(16, 128);
    cv::Mat patched;
    for (int row = 0; row < yuyv.rows; ++row) {
        const auto* pixel = yuyv.ptr<cv::Vec2b>(row);
        for (int column = 0; column < yuyv.cols; ++column) {
            if (pixel[column][0] == 0 && pixel[column][1] == 0) {
                if (patched.empty()) {
                    patched = yuyv.clone();
                }
                patched.at<cv::Vec2b>(row, column) = black;
            }
        }
    }
    return patched.empty() ? yuyv : patched;
}

}  // namespace

cv::Size FrameSize(const rs2::video_frame& frame) {
    return frame ? cv::Size(frame.get_width(), frame.get_height()) : cv::Size();
}

cv::Mat WrapPixels(const rs2::video_frame& frame, cv::Size size) {
    if (!frame || frame.get_data() == nullptr || frame.get_bytes_per_pixel() != 3 ||
        frame.get_width() < size.width || frame.get_height() < size.height || size.area() == 0) {
        return cv::Mat();
    }
    return cv::Mat(size, CV_8UC3, const_cast<void*>(frame.get_data()),
                   static_cast<size_t>(frame.get_stride_in_bytes()));
}

cv::Mat BgrFromPixels(const cv::Mat& pixels, rs2_format format) {
    cv::Mat bgr;
    switch (format) {
        case RS2_FORMAT_BGR8:
            if (pixels.type() == CV_8UC3) {
                bgr = pixels.clone();
            }
            break;
        case RS2_FORMAT_RGB8:
            if (pixels.type() == CV_8UC3) {
                cv::cvtColor(pixels, bgr, cv::COLOR_RGB2BGR);
            }
            break;
        case RS2_FORMAT_YUYV:
            // Two pixels share one pair of chroma samples.
            if (pixels.type() == CV_8UC2 && pixels.cols % 2 == 0) {
                cv::cvtColor(WithoutColourAsBlack(pixels), bgr, cv::COLOR_YUV2BGR_YUYV);
            }
            break;
        default:
            break;
    }
    return bgr;
}

ColorPicture BgrPicture(const rs2::video_frame& color, cv::Size size) {
    if (!color || color.get_data() == nullptr) {
        return {cv::Mat(), "no colour frame"};
    }
    const cv::Size frameSize = FrameSize(color);
    if (frameSize.width < size.width || frameSize.height < size.height || size.area() == 0) {
        return {cv::Mat(), "a colour frame of " + SizeText(frameSize) +
                               " does not cover the depth image of " + SizeText(size)};
    }
    const rs2_format format = color.get_profile().format();
    const int bytesPerPixel = color.get_bytes_per_pixel();
    cv::Mat picture;
    if (bytesPerPixel == 2 || bytesPerPixel == 3) {
        const cv::Mat pixels(size, CV_8UC(bytesPerPixel), const_cast<void*>(color.get_data()),
                             static_cast<size_t>(color.get_stride_in_bytes()));
        picture = BgrFromPixels(pixels, format);
    }
    if (picture.empty()) {
        return {cv::Mat(), "colour format " + std::to_string(static_cast<int>(format)) + " with " +
                               std::to_string(bytesPerPixel) + " bytes per pixel is not shown"};
    }
    return {picture, ""};
}

}  // namespace visionmod
