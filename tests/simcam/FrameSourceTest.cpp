// Frame sets rendered on demand are those the pipeline delivers with the same frame number.
#include <simcam/frames.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "SimcamTestSupport.h"

namespace {

bool SameFrame(const rs2::video_frame& a, const rs2::video_frame& b) {
    const auto size = [](const rs2::video_frame& f) {
        return static_cast<size_t>(f.get_stride_in_bytes()) * static_cast<size_t>(f.get_height());
    };
    return a.get_width() == b.get_width() && a.get_height() == b.get_height() &&
           a.get_bytes_per_pixel() == b.get_bytes_per_pixel() &&
           a.get_profile().format() == b.get_profile().format() && size(a) == size(b) &&
           std::memcmp(a.get_data(), b.get_data(), size(a)) == 0;
}

// Every per-frame feature on, so that frames of other numbers differ, and a model whose default
// colour mode is not the wide one.
const char* const kScene = R"(
[camera]
floor_distance = 1500
model = "D435"
color_format = "BGR8"
tilt = [2.0, -1.5]
texture = true

[[box]]
length = 400
width = 300
height = 200
x = 40
rotation = 12
surface = "dark"

[noise]
sigma_at_1m = 1.45
correlation = 4
flying_pixels = true
shadows = true
)";

// The pipeline's frame sets come with the colour frames, five to a depth frame; the source
// renders the first set of each depth frame.
TEST(FrameSource, GivesThePipelinesFirstFrameSetOfTheDepthFrame) {
    simcamtest::SceneFile file(kScene);
    simcamtest::Camera camera;
    rs2::frameset streamed = camera.pipe.wait_for_frames();
    while (streamed.get_color_frame().get_frame_number() !=
           (streamed.get_depth_frame().get_frame_number() - 1) * 5 + 1) {
        streamed =
            simcamtest::NewerDepthFrame(camera.pipe, streamed.get_depth_frame().get_frame_number());
    }
    const unsigned long long number = streamed.get_frame_number();

    const simcam::FrameSource source(simcam::LoadScene(file.path()));
    const rs2::frameset rendered = source.Render(number);
    ASSERT_EQ(rendered.size(), 2u);
    EXPECT_EQ(rendered.get_frame_number(), number);
    EXPECT_EQ(rendered.get_color_frame().get_frame_number(),
              streamed.get_color_frame().get_frame_number());
    EXPECT_NEAR(rendered.get_color_frame().get_timestamp() - rendered.get_timestamp(),
                streamed.get_color_frame().get_timestamp() - streamed.get_timestamp(), 1e-6);
    EXPECT_TRUE(SameFrame(rendered.get_depth_frame(), streamed.get_depth_frame()));
    EXPECT_TRUE(SameFrame(rendered.get_color_frame(), streamed.get_color_frame()));
    EXPECT_EQ(rendered.get_depth_frame().get_distance(640, 360),
              streamed.get_depth_frame().get_distance(640, 360));
    const rs2_intrinsics in = source.DepthIntrinsics();
    const rs2_intrinsics streamedIn =
        streamed.get_depth_frame().get_profile().as<rs2::video_stream_profile>().get_intrinsics();
    EXPECT_EQ(std::memcmp(&in, &streamedIn, sizeof in), 0);

    // Another frame number: other noise; the same number again: the same frames.
    EXPECT_FALSE(
        SameFrame(source.Render(number + 1).get_depth_frame(), streamed.get_depth_frame()));
    EXPECT_TRUE(SameFrame(source.Render(number).get_color_frame(), streamed.get_color_frame()));
}

TEST(FrameSource, WithoutColourHoldsTheDepthAlone) {
    const simcam::FrameSource source(simcam::ParseScene(kScene, "test"), false);
    const rs2::frameset rendered = source.Render(1);
    EXPECT_EQ(rendered.size(), 1u);
    EXPECT_TRUE(rendered.get_depth_frame());
    EXPECT_FALSE(rendered.get_color_frame());
}

}  // namespace
