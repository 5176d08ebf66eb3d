#include "FramePixels.h"

namespace visionmod {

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

}  // namespace visionmod
