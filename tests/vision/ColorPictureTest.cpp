// The colour frame's pixels turned into a picture in OpenCV's channel order, for each format a
// camera may deliver.
#include <gtest/gtest.h>

#include <algorithm>

#include <opencv2/imgproc.hpp>

#include "FramePixels.h"

namespace {

using visionmod::BgrFromPixels;

// Colour patches two pixels wide, so that the chroma that YUYV shares between two pixels is
// theirs alone; blue-green-red order.
cv::Mat Patches() {
    const cv::Vec3b colours[] = {{0, 0, 255},     {0, 255, 0},   {255, 0, 0},     {108, 154, 196},
                                 {118, 118, 118}, {20, 40, 230}, {250, 250, 250}, {5, 5, 5}};
    cv::Mat picture(4, 16, CV_8UC3);
    for (int column = 0; column < picture.cols; ++column) {
        for (int row = 0; row < picture.rows; ++row) {
            picture.at<cv::Vec3b>(row, column) = colours[(column / 2 + row) % 8];
        }
    }
    return picture;
}

uchar Clamp(double value) {
    return static_cast<uchar>(std::clamp(value + 0.5, 0.0, 255.0));
}

// YUYV as a camera's sensor delivers it: studio-range BT.601, Y0 U Y1 V for each pixel pair.
cv::Mat Yuyv(const cv::Mat& bgr) {
    cv::Mat yuyv(bgr.size(), CV_8UC2);
    for (int row = 0; row < bgr.rows; ++row) {
        for (int column = 0; column < bgr.cols; column += 2) {
            for (int k = 0; k < 2; ++k) {
                const cv::Vec3b p = bgr.at<cv::Vec3b>(row, column + k);
                const double b = p[0], g = p[1], r = p[2];
                yuyv.at<cv::Vec2b>(row, column + k)[0] =
                    Clamp(16 + 0.257 * r + 0.504 * g + 0.098 * b);
                yuyv.at<cv::Vec2b>(row, column + k)[1] =
                    k == 0 ? Clamp(128 - 0.148 * r - 0.291 * g + 0.439 * b)
                           : Clamp(128 + 0.439 * r - 0.368 * g - 0.071 * b);
            }
        }
    }
    return yuyv;
}

TEST(ColorPicture, RgbAndBgrFramesOfOneSceneGiveOnePicture) {
    const cv::Mat bgr = Patches();
    cv::Mat rgb;
    cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
    const cv::Mat fromBgr = BgrFromPixels(bgr, RS2_FORMAT_BGR8);
    const cv::Mat fromRgb = BgrFromPixels(rgb, RS2_FORMAT_RGB8);
    ASSERT_EQ(fromBgr.type(), CV_8UC3);
    EXPECT_EQ(cv::norm(fromBgr, bgr, cv::NORM_INF), 0);
    EXPECT_EQ(cv::norm(fromRgb, bgr, cv::NORM_INF), 0);
    // A picture of its own: drawing on it leaves the frame's pixels alone.
    EXPECT_NE(fromBgr.data, bgr.data);
}

TEST(ColorPicture, YuyvIsConvertedToTheTrueColours) {
    const cv::Mat bgr = Patches();
    const cv::Mat converted = BgrFromPixels(Yuyv(bgr), RS2_FORMAT_YUYV);
    ASSERT_EQ(converted.type(), CV_8UC3);
    ASSERT_EQ(converted.size(), bgr.size());
    // Studio range rounds twice: a few levels off at most.
    EXPECT_LE(cv::norm(converted, bgr, cv::NORM_INF), 3);
}

// Aligned to depth, a YUYV frame holds zero bytes where the colour camera sees nothing; they
// decode as green. They are shown black, and a pixel that shares its chroma with one of them keeps
// its own colour's component and a neutral one instead of a zero.
TEST(ColorPicture, YuyvPixelsWithoutColourAreBlack) {
    const cv::Vec3b grey(118, 118, 118);
    const cv::Vec3b black(0, 0, 0);
    cv::Mat bgr(1, 6, CV_8UC3, grey);
    cv::Mat yuyv = Yuyv(bgr);
    // Unseen: the second pixel of the first pair, the whole second pair.
    for (const int column : {1, 2, 3}) {
        yuyv.at<cv::Vec2b>(0, column) = cv::Vec2b(0, 0);
    }
    const cv::Mat converted = BgrFromPixels(yuyv, RS2_FORMAT_YUYV);
    ASSERT_EQ(converted.size(), bgr.size());
    const cv::Vec3b expected[] = {grey, black, black, black, grey, grey};
    for (int column = 0; column < 6; ++column) {
        EXPECT_LE(cv::norm(converted.at<cv::Vec3b>(0, column), expected[column], cv::NORM_INF), 3)
            << "column " << column << ": " << converted.at<cv::Vec3b>(0, column);
    }
}

TEST(ColorPicture, PixelsThatDoNotFitTheFormatGiveNoPicture) {
    const cv::Mat threeChannels = Patches();
    const cv::Mat twoChannels = Yuyv(threeChannels);
    struct Case {
        const char* name;
        cv::Mat pixels;
        rs2_format format;
    };
    const Case cases[] = {
        {"depth format", threeChannels, RS2_FORMAT_Z16},
        {"any format", threeChannels, RS2_FORMAT_ANY},
        {"RGB8 with two channels", twoChannels, RS2_FORMAT_RGB8},
        {"BGR8 with two channels", twoChannels, RS2_FORMAT_BGR8},
        {"YUYV with three channels", threeChannels, RS2_FORMAT_YUYV},
        {"YUYV of an odd width", twoChannels.colRange(0, 15), RS2_FORMAT_YUYV},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(BgrFromPixels(c.pixels, c.format).empty()) << c.name;
    }
}

}  // namespace
