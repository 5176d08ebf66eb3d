// The pictures of a live measurement: the masked colour and depth pictures in /tmp and the
// annotated colour picture at PhotoPath.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "SimulatedCamera.h"

namespace {

using visionbench::BoxOnFloor;
using visionbench::SimulatedScene;
using visiontest::FramePair;
using visiontest::NextFrames;
using visiontest::SceneFile;

const std::string kColorPicture = "/tmp/ColorImage.png";
const std::string kDepthPicture = "/tmp/DepthImage.png";

class Pictures : public ::testing::Test {
  protected:
    void SetUp() override {
        SKIP_WITHOUT_SIMULATED_CAMERA();
        visiontest::ResetSharedState();
        CoreParams::getInstance()->PhotoPath = dir / "photo.png";
        visiontest::StartAndCalibrate(vision, scene, SimulatedScene{});
    }

    void MeasureWithPictures(const SimulatedScene& shown) {
        scene.Show(shown);
        const FramePair frames = NextFrames(vision);
        testsupport::StdoutCapture quiet;
        ASSERT_FALSE(vision.Measure(frames.depth, frames.color, false, true));
    }

    static SimulatedScene CentredBox() {
        SimulatedScene shown;
        shown.boxes.push_back(BoxOnFloor{400, 300, 200, 0, 0, 0});
        return shown;
    }

    testsupport::TempDir dir;
    SceneFile scene;
    visionmod::Vision vision;
};

bool IsBlack(const cv::Mat& picture, int column, int row) {
    return picture.at<cv::Vec3b>(row, column) == cv::Vec3b(0, 0, 0);
}

int RedPixels(const cv::Mat& picture) {
    cv::Mat red;
    cv::inRange(picture, cv::Scalar(0, 0, 255), cv::Scalar(0, 0, 255), red);
    return cv::countNonZero(red);
}

TEST_F(Pictures, ThreeMaskedPicturesWithTheOutline) {
    MeasureWithPictures(CentredBox());
    const cv::Mat color = cv::imread(kColorPicture, cv::IMREAD_UNCHANGED);
    const cv::Mat depth = cv::imread(kDepthPicture, cv::IMREAD_UNCHANGED);
    const cv::Mat photo = cv::imread(CoreParams::getInstance()->PhotoPath, cv::IMREAD_UNCHANGED);
    ASSERT_EQ(color.size(), cv::Size(1280, 720));
    ASSERT_EQ(depth.size(), cv::Size(1280, 720));
    ASSERT_EQ(photo.size(), cv::Size(1280, 720));
    EXPECT_EQ(cv::norm(color, photo, cv::NORM_INF), 0) << "PhotoPath holds the colour picture";

    for (const cv::Mat* picture : {&color, &depth}) {
        // Kept columns 413 to 867 and rows 219 to 581, and the floor of the colour picture is
        // grey, not black.
        EXPECT_TRUE(IsBlack(*picture, 412, 400));
        EXPECT_TRUE(IsBlack(*picture, 868, 400));
        EXPECT_TRUE(IsBlack(*picture, 640, 218));
        EXPECT_TRUE(IsBlack(*picture, 640, 582));
        // The outline is drawn in (0, 0, 255) around the box's top, 309 x 228 pixels centred
        // at (640, 360).
        EXPECT_GT(RedPixels(*picture), 2 * (309 + 228)) << "outline";
        EXPECT_EQ(picture->at<cv::Vec3b>(246, 640), cv::Vec3b(0, 0, 255));
        EXPECT_EQ(picture->at<cv::Vec3b>(360, 486), cv::Vec3b(0, 0, 255));
    }
    EXPECT_FALSE(IsBlack(color, 420, 560));
    // In the depth picture the floor has no depth and is black; the box top is coloured.
    EXPECT_TRUE(IsBlack(depth, 420, 560));
    EXPECT_FALSE(IsBlack(depth, 640, 300));
}

// The region's border is drawn thin and smoothed: green where it is drawn at all.
int GreenPixels(const cv::Mat& picture) {
    cv::Mat green;
    cv::inRange(picture, cv::Scalar(0, 100, 0), cv::Scalar(60, 255, 60), green);
    return cv::countNonZero(green);
}

// The top-face method sees the floor, and its pictures show what stands above it: the floor is
// black in both, as the outline method's depth picture has it, so that they cost what the
// outline method's do; the region's border is drawn in green, the box's outline in red.
TEST_F(Pictures, TopFacePicturesShowWhatStandsAboveTheFloor) {
    vision.measuringMethod = BoxMethod::kTopFace;
    vision.thrFilter.set_option(RS2_OPTION_MAX_DISTANCE, 16.0f);
    scene.Show(SimulatedScene{});
    {
        testsupport::StdoutCapture quiet;
        ASSERT_TRUE(vision.FixMaxDistance(NextFrames(vision).depth));
    }
    MeasureWithPictures(CentredBox());
    const cv::Mat color = cv::imread(kColorPicture, cv::IMREAD_UNCHANGED);
    const cv::Mat depth = cv::imread(kDepthPicture, cv::IMREAD_UNCHANGED);
    ASSERT_EQ(color.size(), cv::Size(1280, 720));
    ASSERT_EQ(depth.size(), cv::Size(1280, 720));
    for (const cv::Mat* picture : {&color, &depth}) {
        EXPECT_TRUE(IsBlack(*picture, 420, 560)) << "floor";
        EXPECT_TRUE(IsBlack(*picture, 100, 100)) << "floor outside the region";
        EXPECT_FALSE(IsBlack(*picture, 640, 300)) << "box top";
        EXPECT_GT(RedPixels(*picture), 2 * (309 + 228)) << "outline";
        EXPECT_GT(GreenPixels(*picture), 2 * (400 + 300)) << "region";
    }
}

TEST_F(Pictures, NothingFoundStillWritesThePicturesWithoutOutline) {
    MeasureWithPictures(SimulatedScene{});
    const cv::Mat color = cv::imread(kColorPicture, cv::IMREAD_UNCHANGED);
    ASSERT_FALSE(color.empty());
    EXPECT_EQ(RedPixels(color), 0);
    EXPECT_TRUE(IsBlack(color, 412, 400));
    EXPECT_FALSE(IsBlack(color, 413, 400));
    EXPECT_TRUE(testsupport::FileExists(CoreParams::getInstance()->PhotoPath));
}

// A frame set without a usable colour frame: the outline goes on a black picture instead of
// reading a buffer that is not there, and the measurement stands.
TEST_F(Pictures, MissingColourFrameGivesTheOutlineOnBlack) {
    SimulatedScene shown = CentredBox();
    scene.Show(shown);
    const FramePair frames = NextFrames(vision);
    {
        testsupport::StdoutCapture quiet;
        ASSERT_FALSE(vision.Measure(frames.depth, rs2::video_frame(rs2::frame()), false, true));
    }
    EXPECT_EQ(Measurement::getInstance()->z, 200);
    const cv::Mat color = cv::imread(kColorPicture, cv::IMREAD_UNCHANGED);
    ASSERT_EQ(color.size(), cv::Size(1280, 720));
    EXPECT_GT(RedPixels(color), 2 * (309 + 228));
    EXPECT_TRUE(IsBlack(color, 420, 560));
    EXPECT_TRUE(IsBlack(color, 640, 360));
}

// Once for as long as it lasts, the console says why the colour picture is black.
TEST_F(Pictures, BlackColourPictureIsExplainedOnce) {
    scene.Show(CentredBox());
    const FramePair frames = NextFrames(vision);
    testsupport::StdoutCapture out;
    for (int i = 0; i < 2; ++i) {
        ASSERT_FALSE(vision.Measure(frames.depth, rs2::video_frame(rs2::frame()), false, true));
    }
    ASSERT_FALSE(vision.Measure(frames.depth, frames.color, false, true));
    ASSERT_FALSE(vision.Measure(frames.depth, rs2::video_frame(rs2::frame()), false, true));
    const std::string line = "Vision: Colour picture drawn on black: no colour frame\n";
    const std::string text = out.Text();
    const size_t first = text.find(line);
    ASSERT_NE(first, std::string::npos) << text;
    const size_t second = text.find(line, first + 1);
    ASSERT_NE(second, std::string::npos) << text;
    EXPECT_EQ(text.find(line, second + 1), std::string::npos) << text;
}

// The camera delivers RGB8 by default and BGR8 on request: both show the scene in its true
// colours, with the outline in red.
TEST_F(Pictures, RgbAndBgrColourFramesGiveTheSamePicture) {
    scene.Show(CentredBox());
    cv::Mat pictures[2];
    const rs2_format formats[2] = {RS2_FORMAT_BGR8, RS2_FORMAT_RGB8};
    for (int i = 0; i < 2; ++i) {
        rs2::config config;
        config.enable_stream(RS2_STREAM_DEPTH, 1280, 720, RS2_FORMAT_Z16, 6);
        config.enable_stream(RS2_STREAM_COLOR, 0, 0, formats[i], 0);
        rs2::pipeline pipe;
        pipe.start(config);
        const rs2::frameset frames = rs2::align(RS2_STREAM_DEPTH).process(pipe.wait_for_frames());
        pipe.stop();
        ASSERT_EQ(frames.get_color_frame().get_profile().format(), formats[i]);
        const rs2::depth_frame depth =
            vision.thrFilter.process(frames.get_depth_frame()).as<rs2::depth_frame>();
        testsupport::StdoutCapture quiet;
        ASSERT_FALSE(vision.Measure(depth, frames.get_color_frame(), false, true));
        pictures[i] = cv::imread(kColorPicture, cv::IMREAD_UNCHANGED);
        ASSERT_EQ(pictures[i].size(), cv::Size(1280, 720));
    }
    EXPECT_EQ(cv::norm(pictures[0], pictures[1], cv::NORM_INF), 0);
    // The box's top, RGB (196, 154, 108), clear of the outline and the labels; the outline.
    EXPECT_EQ(pictures[1].at<cv::Vec3b>(400, 700), cv::Vec3b(108, 154, 196));
    EXPECT_EQ(pictures[1].at<cv::Vec3b>(246, 640), cv::Vec3b(0, 0, 255));
}

// The camera library's colouriser delivers RGB8, the nearest depth blue and the farthest red; the
// depth picture shows it so, not with red and blue exchanged.
TEST_F(Pictures, DepthPictureShowsTheColouriserInItsTrueColours) {
    scene.Show(CentredBox());
    const FramePair frames = NextFrames(vision);
    // Near on the left half, far on the right, written into the frame's own buffer.
    auto* values = static_cast<std::uint16_t*>(const_cast<void*>(frames.depth.get_data()));
    const int width = frames.depth.get_width();
    for (int i = 0; i < width * frames.depth.get_height(); ++i) {
        values[i] = i % width < width / 2 ? 1000 : 1400;
    }
    {
        testsupport::StdoutCapture quiet;
        ASSERT_FALSE(vision.Measure(frames.depth, frames.color, false, true));
    }
    const cv::Mat depth = cv::imread(kDepthPicture, cv::IMREAD_UNCHANGED);
    ASSERT_EQ(depth.size(), cv::Size(1280, 720));
    // Blue-green-red order in the file; inside the region, clear of its border and the labels.
    const cv::Vec3b nearest = depth.at<cv::Vec3b>(250, 450);
    const cv::Vec3b farthest = depth.at<cv::Vec3b>(250, 830);
    EXPECT_TRUE(nearest[0] >= 128 && nearest[1] == 0 && nearest[2] == 0) << nearest;
    EXPECT_TRUE(farthest[0] == 0 && farthest[1] == 0 && farthest[2] >= 128) << farthest;
}

// Each file holds what cv::imwrite (no parameters) writes for its picture, in the format of its
// name, and the colour picture at PhotoPath is the one in /tmp.
TEST_F(Pictures, FilesHoldTheBytesOfImwrite) {
    for (const char* photo : {"photo.png", "photo.jpg"}) {
        CoreParams::getInstance()->PhotoPath = dir / photo;
        MeasureWithPictures(CentredBox());
        for (const std::string& path : {kColorPicture, kDepthPicture}) {
            const std::string copy = dir / "imwrite.png";
            ASSERT_TRUE(cv::imwrite(copy, cv::imread(path, cv::IMREAD_UNCHANGED)));
            EXPECT_EQ(testsupport::ReadFile(path), testsupport::ReadFile(copy)) << path;
        }
        const std::string copy = dir / (std::string("imwrite-") + photo);
        ASSERT_TRUE(cv::imwrite(copy, cv::imread(kColorPicture, cv::IMREAD_UNCHANGED)));
        EXPECT_EQ(testsupport::ReadFile(dir / photo), testsupport::ReadFile(copy)) << photo;
    }
}

// With DRAW_SIZE the sizes are written next to the box: the pictures differ only there.
TEST_F(Pictures, SizeLabelsOnlyWithDrawSize) {
    ConfigurationStruct parameters = visiontest::TestParameters();
    parameters.DRAW_SIZE = false;
    ASSERT_TRUE(Configuration::getInstance()->SetAll(parameters));
    MeasureWithPictures(CentredBox());
    const cv::Mat plain = cv::imread(kColorPicture, cv::IMREAD_UNCHANGED);
    const cv::Mat plainDepth = cv::imread(kDepthPicture, cv::IMREAD_UNCHANGED);

    parameters.DRAW_SIZE = true;
    ASSERT_TRUE(Configuration::getInstance()->SetAll(parameters));
    MeasureWithPictures(CentredBox());
    const cv::Mat labelled = cv::imread(kColorPicture, cv::IMREAD_UNCHANGED);
    const cv::Mat labelledDepth = cv::imread(kDepthPicture, cv::IMREAD_UNCHANGED);

    // Labels hang from 50, 40 and 30 pixels above the centre (640, 360), 50 to its left.
    const cv::Rect labelArea(588, 300, 60, 33);
    for (const auto& [before, after] : {std::pair{plain, labelled}, {plainDepth, labelledDepth}}) {
        cv::Mat difference;
        cv::Mat changed;
        cv::absdiff(after, before, difference);
        cv::cvtColor(difference, changed, cv::COLOR_BGR2GRAY);
        EXPECT_GT(cv::countNonZero(changed(labelArea)), 50);
        EXPECT_EQ(cv::countNonZero(changed), cv::countNonZero(changed(labelArea)));
    }
}

// The fixed names in /tmp are in a world-writable directory and the core runs as root: links
// planted there are replaced, never written through.
TEST_F(Pictures, NeverWrittenThroughLinksInTmp) {
    const std::string victim = dir / "victim";
    testsupport::WriteFile(victim, "precious");
    for (const std::string& path : {kColorPicture, kDepthPicture}) {
        unlink(path.c_str());
        ASSERT_EQ(symlink(victim.c_str(), path.c_str()), 0) << path;
    }
    MeasureWithPictures(CentredBox());
    EXPECT_EQ(testsupport::ReadFile(victim), "precious");
    EXPECT_FALSE(cv::imread(kColorPicture).empty());
    EXPECT_FALSE(cv::imread(kDepthPicture).empty());
}

}  // namespace
