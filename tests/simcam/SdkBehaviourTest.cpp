// The stand-in against the documented behaviour of each camera call the vision module makes:
// one row per call (or per fault set-up of device discovery).
#include <gtest/gtest.h>
#include <librealsense2/rsutil.h>
#include <simcam/scene.h>
#include <librealsense2/rs.hpp>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <future>
#include <ostream>
#include <string>
#include <tuple>
#include <type_traits>
#include <typeindex>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "SimcamTestSupport.h"

namespace {

using simcamtest::Camera;
using simcamtest::FrameSetOf;
using simcamtest::SceneFile;
using simcamtest::StderrCapture;
using simcamtest::Z16;
using testsupport::kPatience;

// Floor at 1500 mm, a box top at 1300 mm over the image centre, and a patch without depth.
const std::string kBoxScene = R"(
[camera]
floor_distance = 1500
[[box]]
length = 400
width = 300
height = 200
[[no_depth]]
x = 100
y = 100
width = 20
height = 10
)";

// Adds a [faults] table after the whole box scene. kBoxScene ends with a newline, so the header
// starts on a line of its own. Callers pass complete lines, each ending in "\n".
std::string WithFaults(const std::string& faults) {
    return kBoxScene + "[faults]\n" + faults;
}

// Runs the call and returns the rs2::error it throws. Exceptions of any other type,
// std::runtime_error among them, pass through. A call that returns normally records a failure and
// then throws, so the caller never checks a made-up error.
template <class Call>
rs2::error ErrorOf(Call call) {
    try {
        call();
    } catch (const rs2::error& e) {
        // The return type is rs2::error, so a subclass is sliced here; the caller keeps what(),
        // get_type() and the failed function, but not the dynamic type.
        // ExceptionsAreTheSdkSubclasses catches on its own for that reason.
        return e;
    }
    ADD_FAILURE() << "no rs2::error";
    // Throwing satisfies the return type; gtest reports the escaped std::logic_error as a second
    // failure of the same behaviour.
    throw std::logic_error("no rs2::error");
}

// The stream types of the device's sensors, each once per sensor.
std::vector<rs2_stream> StreamsOf(const rs2::device& device) {
    std::vector<rs2_stream> streams;
    for (const rs2::sensor& sensor : device.query_sensors()) {
        for (const rs2::stream_profile& profile : sensor.get_stream_profiles()) {
            // Only neighbouring repeats are merged. A depth sensor with profiles at 6, 15 and 30
            // fps adds DEPTH once, and the colour sensor then adds COLOR. A type that appears
            // again after another type would be listed again.
            if (streams.empty() || streams.back() != profile.stream_type()) {
                streams.push_back(profile.stream_type());
            }
        }
    }
    return streams;
}

// Reads three bytes, so it fits three-byte formats such as RGB8 and BGR8.
bool IsBlack(const std::uint8_t* pixel) {
    return pixel[0] == 0 && pixel[1] == 0 && pixel[2] == 0;
}

// Byte offset is y * stride + x * bytes per pixel. For RGB8 at 1280 wide the stride is 3840, so
// (640, 360) lands at 360 * 3840 + 640 * 3 = 1384320. x and y must lie inside the frame; nothing
// here checks them.
const std::uint8_t* PixelAt(const rs2::video_frame& frame, int x, int y) {
    return static_cast<const std::uint8_t*>(frame.get_data()) + y * frame.get_stride_in_bytes() +
           x * frame.get_bytes_per_pixel();
}

void DiscoversD400() {
    const SceneFile scene(kBoxScene);
    const rs2::device_list devices = rs2::context().query_devices();
    // ASSERT stops this behaviour here, so the devices[0] below never runs against an empty list.
    ASSERT_EQ(devices.size(), 1u);
    const rs2::device device = devices[0];
    EXPECT_TRUE(device.supports(RS2_CAMERA_INFO_SERIAL_NUMBER));
    EXPECT_STREQ(device.get_info(RS2_CAMERA_INFO_SERIAL_NUMBER), "SIMCAM000001");
    EXPECT_TRUE(device.supports(RS2_CAMERA_INFO_NAME));
    EXPECT_STREQ(device.get_info(RS2_CAMERA_INFO_NAME), "Simulated RealSense D415");
    // The vector comparison also fixes the sensor order: depth sensor first, colour sensor second.
    // Later checks reach the colour sensor as query_sensors()[1] and rely on this order.
    EXPECT_EQ(StreamsOf(device), (std::vector<rs2_stream>{RS2_STREAM_DEPTH, RS2_STREAM_COLOR}));
    int listed = 0;
    for (const rs2::device& each : devices) {
        EXPECT_STREQ(each.get_info(RS2_CAMERA_INFO_SERIAL_NUMBER), "SIMCAM000001");
        ++listed;
    }
    EXPECT_EQ(listed, 1);
    // The first profile of the first sensor is the one a default depth request resolves to, so its
    // size, format and rate are pinned here.
    const rs2::video_stream_profile depth =
        device.query_sensors()[0].get_stream_profiles()[0].as<rs2::video_stream_profile>();
    EXPECT_EQ(depth.format(), RS2_FORMAT_Z16);
    EXPECT_EQ(depth.width(), 1280);
    EXPECT_EQ(depth.height(), 720);
    EXPECT_EQ(depth.fps(), 6);
    std::vector<int> rates;
    for (const rs2::stream_profile& profile : device.query_sensors()[0].get_stream_profiles()) {
        rates.push_back(profile.fps());
    }
    // Compared as a vector, so the rates must also come in rising order.
    EXPECT_EQ(rates, (std::vector<int>{6, 15, 30}));
    // The list holds one device, so index 1 is out of range and throws invalid_value.
    EXPECT_STREQ(ErrorOf([&] { devices[1]; }).what(), "out of range value for argument \"index\"");
}

void DiscoversNothingWithoutAScene() {
    // Both an absent variable and an empty one must give an empty device list. A new context is
    // made for each query after the variable changes.
    unsetenv(simcam::kSceneVariable);
    EXPECT_EQ(rs2::context().query_devices().size(), 0u);
    setenv(simcam::kSceneVariable, "", 1);
    EXPECT_EQ(rs2::context().query_devices().size(), 0u);
    rs2::pipeline pipe;
    // Starting with an empty config still fails when no device is found, and the message is the
    // SDK's own text.
    EXPECT_STREQ(ErrorOf([&] { pipe.start(rs2::config()); }).what(), "No device connected");
    // Unsets again so the empty value set above does not reach later behaviours in the same
    // process.
    unsetenv(simcam::kSceneVariable);
}

void DiscoversNothingWhenTheSceneSaysNone() {
    const SceneFile scene(WithFaults("devices = \"none\"\n"));
    EXPECT_EQ(rs2::context().query_devices().size(), 0u);
}

void DiscoversNothingWhenTheSceneCannotBeRead() {
    const SceneFile scene("[camera]\nfloor_distance = \"far\"\n");
    StderrCapture errors;
    EXPECT_EQ(rs2::context().query_devices().size(), 0u);
    const std::string text = errors.Text();
    EXPECT_NE(text.find("no camera connected: " + scene.path() + ":2: 'floor_distance'"),
              std::string::npos)
        << text;
    // Exactly one line of stderr: a single message for the failed read, with nothing printed per
    // query or per key.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
}

void DiscoversDepthOnlyCamera() {
    const SceneFile scene(WithFaults("devices = \"depth-only\"\n"));
    const rs2::device_list devices = rs2::context().query_devices();
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(StreamsOf(devices[0]), std::vector<rs2_stream>{RS2_STREAM_DEPTH});
    rs2::config both;
    both.enable_stream(RS2_STREAM_DEPTH, 1280, 720, RS2_FORMAT_Z16, 6);
    // Index -1 asks for any colour profile. The camera has none, so the whole request fails even
    // though the depth part alone would resolve.
    both.enable_stream(RS2_STREAM_COLOR, -1);
    rs2::pipeline pipe;
    EXPECT_STREQ(ErrorOf([&] { pipe.start(both); }).what(), "Couldn't resolve requests");
    // A request that does not ask for colour still starts; its frame sets then hold the depth
    // frame alone.
    const Camera camera;
    const rs2::frameset frames = camera.pipe.wait_for_frames();
    EXPECT_EQ(frames.size(), 1u);
    EXPECT_TRUE(frames.get_depth_frame());
    EXPECT_FALSE(frames.get_color_frame());
}

void DiscoversTwoCamerasWithOneStreamEach() {
    const SceneFile scene(WithFaults("devices = \"split\"\n"));
    const rs2::device_list devices = rs2::context().query_devices();
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(StreamsOf(devices[0]), std::vector<rs2_stream>{RS2_STREAM_DEPTH});
    EXPECT_EQ(StreamsOf(devices[1]), std::vector<rs2_stream>{RS2_STREAM_COLOR});
    // Distinct serials are what let a config choose one of the two cameras with enable_device.
    EXPECT_STRNE(devices[0].get_info(RS2_CAMERA_INFO_SERIAL_NUMBER),
                 devices[1].get_info(RS2_CAMERA_INFO_SERIAL_NUMBER));
    rs2::config both;
    both.enable_stream(RS2_STREAM_COLOR, -1);
    both.enable_stream(RS2_STREAM_DEPTH, 1280, 720, RS2_FORMAT_Z16, 6);
    rs2::pipeline pipe;
    // Each camera has only one of the two streams, so no single device satisfies the request. The
    // order of the requests is the reverse of the depth-only case, and the failure is the same.
    EXPECT_STREQ(ErrorOf([&] { pipe.start(both); }).what(), "Couldn't resolve requests");
    rs2::config color;
    color.enable_device(devices[1].get_info(RS2_CAMERA_INFO_SERIAL_NUMBER));
    // The same pipeline starts after a failed start, so that failure leaves it stopped.
    const rs2::pipeline_profile profile = pipe.start(color);
    EXPECT_EQ(profile.get_stream(RS2_STREAM_COLOR).stream_type(), RS2_STREAM_COLOR);
}

void DiscoversCameraWithoutSerial() {
    const SceneFile scene(WithFaults("serial = false\n"));
    const rs2::device_list devices = rs2::context().query_devices();
    ASSERT_EQ(devices.size(), 1u);
    // supports() answers false without throwing. get_info() on the same field throws, and the
    // error names the C function it came from.
    EXPECT_FALSE(devices[0].supports(RS2_CAMERA_INFO_SERIAL_NUMBER));
    const rs2::error error = ErrorOf([&] { devices[0].get_info(RS2_CAMERA_INFO_SERIAL_NUMBER); });
    EXPECT_EQ(error.get_failed_function(), "rs2_get_device_info");
    // Without a serial to restrict to, the pipeline picks the camera itself.
    const Camera camera;
    // The device the pipeline picked still reports no serial.
    EXPECT_FALSE(camera.profile.get_device().supports(RS2_CAMERA_INFO_SERIAL_NUMBER));
    EXPECT_TRUE(camera.pipe.wait_for_frames().get_depth_frame());
}

void ConfigSelectsStreams() {
    const SceneFile scene(kBoxScene);
    rs2::config config;
    // Restricts to the one scene camera by its serial; a serial that no camera has fails at start,
    // as checked further down.
    config.enable_device("SIMCAM000001");
    config.enable_stream(RS2_STREAM_COLOR, -1);
    config.enable_stream(RS2_STREAM_DEPTH, 1280, 720, RS2_FORMAT_Z16, 6);
    rs2::pipeline pipe(rs2::context{});
    const rs2::pipeline_profile profile = pipe.start(config);
    EXPECT_STREQ(profile.get_device().get_info(RS2_CAMERA_INFO_SERIAL_NUMBER), "SIMCAM000001");
    const auto depth = profile.get_stream(RS2_STREAM_DEPTH).as<rs2::video_stream_profile>();
    EXPECT_EQ(depth.format(), RS2_FORMAT_Z16);
    EXPECT_EQ(depth.fps(), 6);
    // Index -1 for colour resolves to the camera's default colour format, RGB8 with the box scene.
    EXPECT_EQ(profile.get_stream(RS2_STREAM_COLOR).format(), RS2_FORMAT_RGB8);
    // The vendor's C++ layer looks for the stream itself and throws a plain runtime error.
    try {
        // rs2::error derives from std::runtime_error, so rs2::error is caught first. Only a plain
        // runtime error reaches the third handler.
        profile.get_stream(RS2_STREAM_INFRARED);
        ADD_FAILURE() << "no exception";
    } catch (const rs2::error&) {
        ADD_FAILURE() << "rs2::error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Profile does not contain the requested stream");
    }
    // A second start while the pipeline runs is refused with the wrong-call-sequence type. The
    // running session is kept; stop() then ends it.
    EXPECT_EQ(ErrorOf([&] { pipe.start(config); }).get_type(),
              RS2_EXCEPTION_TYPE_WRONG_API_CALL_SEQUENCE);
    pipe.stop();

    rs2::config elsewhere;
    elsewhere.enable_device("SOMEONE-ELSE");
    EXPECT_STREQ(ErrorOf([&] { pipe.start(elsewhere); }).what(), "Couldn't resolve requests");
    rs2::config too_large;
    // No depth profile of this size exists. The failure is raised inside the C call that starts
    // the pipeline with a config, and the error records that call's name.
    too_large.enable_stream(RS2_STREAM_DEPTH, 1920, 1080);
    const rs2::error error = ErrorOf([&] { pipe.start(too_large); });
    EXPECT_STREQ(error.what(), "Couldn't resolve requests");
    EXPECT_EQ(error.get_failed_function(), "rs2_pipeline_start_with_config");
    rs2::config bgr;
    // Width and height 0 leave the size free. The requested BGR8 is honoured instead of the
    // default RGB8.
    bgr.enable_stream(RS2_STREAM_COLOR, 0, 0, RS2_FORMAT_BGR8);
    EXPECT_EQ(pipe.start(bgr).get_stream(RS2_STREAM_COLOR).format(), RS2_FORMAT_BGR8);
}

// In single precision, as the vendor's SDK computes it: 1500 units of 0.001 m read 1.50000012 m.
void GetDistanceIsZ16TimesDepthUnit() {
    const SceneFile scene(kBoxScene);
    const Camera camera;
    const rs2::depth_frame depth = camera.pipe.wait_for_frames().get_depth_frame();
    // (640, 360) is the image centre, under the box top.
    EXPECT_EQ(Z16(depth, 640, 360), 1300);
    EXPECT_EQ(depth.get_distance(640, 360), 0x1.4ccccep+0f);  // 1.30000007
    // (5, 5) is a corner of the open floor; so is (1279, 719) below.
    EXPECT_EQ(Z16(depth, 5, 5), 1500);
    EXPECT_EQ(depth.get_distance(5, 5), 0x1.800002p+0f);  // 1.50000012, not 1.5
    EXPECT_NE(depth.get_distance(5, 5), 1.5f);
    EXPECT_EQ(depth.get_distance(1279, 719), 0x1.800002p+0f);
    // (110, 105) lies inside the patch without depth, 20 by 10 pixels from (100, 100). Its Z16
    // value 0 reads as exactly 0 m.
    EXPECT_EQ(Z16(depth, 110, 105), 0);
    EXPECT_EQ(depth.get_distance(110, 105), 0.f);
    // The depth unit sits on the first sensor. get_distance multiplies the Z16 value by this
    // single-precision factor, which is how 1300 turns into the value checked above.
    EXPECT_EQ(camera.profile.get_device().query_sensors()[0].get_option(RS2_OPTION_DEPTH_UNITS),
              0.001f);
}

// The focal lengths come from the field of view: fx = (width / 2) / tan(65° / 2) = 640 / 0.6371 ≈
// 1004.6, and fy = (height / 2) / tan(40° / 2) = 360 / 0.3640 ≈ 989.1. EXPECT_FLOAT_EQ allows a
// few units in the last place, so small rounding differences pass.
void DepthIntrinsicsFollowTheFieldOfView() {
    const SceneFile scene(kBoxScene);
    const Camera camera;
    const rs2_intrinsics in = camera.profile.get_stream(RS2_STREAM_DEPTH)
                                  .as<rs2::video_stream_profile>()
                                  .get_intrinsics();
    const double pi = std::acos(-1.0);
    EXPECT_EQ(in.width, 1280);
    EXPECT_EQ(in.height, 720);
    EXPECT_FLOAT_EQ(in.fx, static_cast<float>(640 / std::tan(65.0 / 2 * pi / 180)));
    EXPECT_FLOAT_EQ(in.fy, static_cast<float>(360 / std::tan(40.0 / 2 * pi / 180)));
    // The principal point is exactly the image centre, not merely close to it.
    EXPECT_EQ(in.ppx, 640.f);
    EXPECT_EQ(in.ppy, 360.f);
    // The distortion model is Brown-Conrady, but every coefficient is 0, so it bends nothing.
    EXPECT_EQ(in.model, RS2_DISTORTION_BROWN_CONRADY);
    for (const float coefficient : in.coeffs) {
        EXPECT_EQ(coefficient, 0.f);
    }
    // The frame's own profile carries the same intrinsics.
    const rs2::depth_frame depth = camera.pipe.wait_for_frames().get_depth_frame();
    // Compared exactly: the stream profile from the pipeline and the frame's own profile must give
    // the same float.
    EXPECT_EQ(depth.get_profile().as<rs2::video_stream_profile>().get_intrinsics().fx, in.fx);
}

void DeprojectsWithThePinholeFormula() {
    // Value-initialised, so all distortion coefficients are 0 and the distortion step changes
    // nothing for either model.
    rs2_intrinsics in{};
    in.ppx = 640;
    in.ppy = 360;
    in.fx = 1000;
    in.fy = 800;
    for (const rs2_distortion model : {RS2_DISTORTION_NONE, RS2_DISTORTION_BROWN_CONRADY}) {
        in.model = model;
        const float pixel[2] = {840, 160};
        float point[3];
        rs2_deproject_pixel_to_point(point, &in, pixel, 1.5f);
        // x = (u - ppx) / fx * depth = (840 - 640) / 1000 * 1.5 = 0.3 m.
        EXPECT_FLOAT_EQ(point[0], 1.5f * 200 / 1000);
        // y = (160 - 360) / 800 * 1.5 = -0.375 m. Rows above the principal point give negative y;
        // depth passes through as z unchanged.
        EXPECT_FLOAT_EQ(point[1], 1.5f * -200 / 800);
        EXPECT_EQ(point[2], 1.5f);
    }
}

void ThresholdFilterZeroesOutsideItsLimits() {
    const rs2::depth_frame depth = FrameSetOf(kBoxScene).get_depth_frame();
    const float top = depth.get_distance(640, 360);
    const float floor = depth.get_distance(5, 5);
    // Builds a fresh filter per pair of limits and returns the filtered distances at the box top
    // and at the floor. The output must be a new buffer of the same width.
    const auto kept = [&](float near_limit, float far_limit) {
        rs2::threshold_filter filter(near_limit, far_limit);
        const rs2::depth_frame out = filter.process(depth);
        EXPECT_EQ(out.get_width(), 1280);
        EXPECT_NE(out.get_data(), depth.get_data());
        return std::pair(out.get_distance(640, 360), out.get_distance(5, 5));
    };
    // The distance get_distance reports decides, and the limits themselves pass.
    EXPECT_EQ(kept(top, floor), std::pair(top, floor));
    // 1.31 lies just above the box top's 1.30000007, so the box is zeroed and the floor kept.
    EXPECT_EQ(kept(1.31f, 1.6f), std::pair(0.f, floor));
    // 1.49 lies below the floor's 1.50000012, so the floor is zeroed.
    EXPECT_EQ(kept(1.2f, 1.49f), std::pair(top, 0.f));
    EXPECT_EQ(kept(1.3f, 1.5f), std::pair(top, 0.f));  // 1.50000012 lies beyond 1.5
    EXPECT_EQ(kept(0.15f, 4.f), std::pair(top, floor));
    // Filtering wrote to new frames only.
    EXPECT_EQ(depth.get_distance(640, 360), top);  // the input is unchanged

    // A default filter starts at 0.15 m near and 4 m far. 16 m is the largest far limit accepted.
    rs2::threshold_filter filter;
    EXPECT_EQ(filter.get_option(RS2_OPTION_MIN_DISTANCE), 0.15f);
    EXPECT_EQ(filter.get_option(RS2_OPTION_MAX_DISTANCE), 4.f);
    filter.set_option(RS2_OPTION_MAX_DISTANCE, 16.f);
    EXPECT_EQ(filter.get_option(RS2_OPTION_MAX_DISTANCE), 16.f);
    EXPECT_TRUE(filter.supports(RS2_OPTION_MIN_DISTANCE));
    EXPECT_FALSE(filter.supports(RS2_OPTION_VISUAL_PRESET));
    // Values past the range are refused with invalid_value, and the error names rs2_set_option.
    EXPECT_EQ(ErrorOf([&] { filter.set_option(RS2_OPTION_MAX_DISTANCE, 16.5f); }).get_type(),
              RS2_EXCEPTION_TYPE_INVALID_VALUE);
    EXPECT_EQ(
        ErrorOf([&] { filter.set_option(RS2_OPTION_MIN_DISTANCE, -0.1f); }).get_failed_function(),
        "rs2_set_option");
    // An option the filter does not offer throws both on set and on get.
    ErrorOf([&] { filter.set_option(RS2_OPTION_VISUAL_PRESET, 1.f); });
    ErrorOf([&] { filter.get_option(RS2_OPTION_VISUAL_PRESET); });
    // The failed sets left the earlier far limit of 16 m in place.
    EXPECT_EQ(filter.get_option(RS2_OPTION_MAX_DISTANCE), 16.f);

    // A frame set goes through with its depth filtered and its colour as it was.
    const rs2::frameset frames = FrameSetOf(kBoxScene);
    // A frame set in gives a frame set out. The box top at 1.3 m lies below the 1.4 m near limit
    // and reads 0.
    const rs2::frameset filtered = rs2::threshold_filter(1.4f, 4.f).process(frames);
    EXPECT_EQ(filtered.get_depth_frame().get_distance(640, 360), 0.f);
    // The same data pointer: the colour frame is passed on as it was, not copied.
    EXPECT_EQ(filtered.get_color_frame().get_data(), frames.get_color_frame().get_data());
}

// A limit set past the other one moves that one out of the way: a far limit below the near
// limit clears the near limit to 0; a near limit above the far limit raises the far limit to
// its maximum, 16 m.
void ThresholdLimitsAreCoupled() {
    // One option write and the limits both options must show after it.
    struct Step {
        rs2_option option;
        float value;
        float near_after;
        float far_after;
    };
    // Each step starts from the state the previous one left, so the order is part of the table.
    // The 0.1 far limit, for example, drops the near limit from 0.29 to 0. The 2 m near limit that
    // follows then lifts the far limit from 0.1 to 16.
    const Step steps[] = {
        {RS2_OPTION_MIN_DISTANCE, 0.29f, 0.29f, 4.f},    // as the vision module starts
        {RS2_OPTION_MAX_DISTANCE, 16.f, 0.29f, 16.f},    //
        {RS2_OPTION_MAX_DISTANCE, 1.47f, 0.29f, 1.47f},  // a floor 1.5 m away
        {RS2_OPTION_MAX_DISTANCE, 0.29f, 0.29f, 0.29f},  // equal: no one gives way
        {RS2_OPTION_MAX_DISTANCE, 0.1f, 0.f, 0.1f},      // below the near limit
        {RS2_OPTION_MIN_DISTANCE, 0.1f, 0.1f, 0.1f},     // equal
        {RS2_OPTION_MIN_DISTANCE, 2.f, 2.f, 16.f},       // above the far limit
        {RS2_OPTION_MAX_DISTANCE, 3.f, 2.f, 3.f},
    };
    rs2::threshold_filter filter;
    for (const Step& step : steps) {
        filter.set_option(step.option, step.value);
        EXPECT_EQ(filter.get_option(RS2_OPTION_MIN_DISTANCE), step.near_after)
            << step.option << " = " << step.value;
        EXPECT_EQ(filter.get_option(RS2_OPTION_MAX_DISTANCE), step.far_after)
            << step.option << " = " << step.value;
    }
}

void ColorizerIsBlackExactlyWhereThereIsNoDepth() {
    const rs2::depth_frame depth = FrameSetOf(kBoxScene).get_depth_frame();
    // Every Z16 value, written into the frame's own buffer.
    auto* values = static_cast<std::uint16_t*>(const_cast<void*>(depth.get_data()));
    const int count = depth.get_width() * depth.get_height();
    for (int i = 0; i < count; ++i) {
        values[i] = static_cast<std::uint16_t>(i % 65536);
    }
    const rs2::colorizer colorizer;
    const rs2::video_frame colored = colorizer.colorize(depth);
    EXPECT_EQ(colored.get_width(), depth.get_width());
    EXPECT_EQ(colored.get_height(), depth.get_height());
    EXPECT_EQ(colored.get_bytes_per_pixel(), 3);
    EXPECT_EQ(colored.get_bits_per_pixel(), 24);
    EXPECT_EQ(colored.get_stride_in_bytes(), 3 * 1280);
    EXPECT_EQ(colored.get_profile().format(), RS2_FORMAT_RGB8);
    int wrong = 0;
    for (int i = 0; i < count; ++i) {
        const bool black = IsBlack(PixelAt(colored, i % 1280, i / 1280));
        // Counts pixels where blackness and zero depth disagree, in either direction.
        wrong += black != (values[i] == 0);
    }
    EXPECT_EQ(wrong, 0);

    // RGB8 in red-green-blue byte order: the nearest depth is blue, the farthest red.
    std::fill(values, values + count, std::uint16_t{1000});
    std::fill(values + count / 2, values + count, std::uint16_t{2000});
    const rs2::video_frame twoDepths = colorizer.colorize(depth);
    const std::uint8_t* nearest = PixelAt(twoDepths, 0, 0);
    const std::uint8_t* farthest = PixelAt(twoDepths, 1279, 719);
    // Byte 0 is red and byte 2 is blue. The + prints the byte as a number on failure, not as a
    // character.
    EXPECT_TRUE(nearest[0] == 0 && nearest[1] == 0 && nearest[2] >= 128) << +nearest[2];
    EXPECT_TRUE(farthest[0] >= 128 && farthest[1] == 0 && farthest[2] == 0) << +farthest[0];

    // A frame with a single depth value (the narrowest range) is not black either.
    std::fill(values, values + count, std::uint16_t{1500});
    // Index 7 is pixel (7, 0); its zero must stay black while all pixels around it share one depth
    // value.
    values[7] = 0;
    // process() is checked too, beside colorize(), and must give the same colouring.
    const rs2::video_frame flat = colorizer.process(depth);
    EXPECT_FALSE(IsBlack(PixelAt(flat, 0, 0)));
    EXPECT_TRUE(IsBlack(PixelAt(flat, 7, 0)));
}

void AlignGivesColourTheDepthGrid() {
    const rs2::frameset frames = FrameSetOf(kBoxScene);
    const rs2::video_frame color = frames.get_color_frame();
    EXPECT_EQ(color.get_profile().format(), RS2_FORMAT_RGB8);
    EXPECT_EQ(color.get_bytes_per_pixel(), 3);
    const rs2::frameset aligned = rs2::align(RS2_STREAM_DEPTH).process(frames);
    const rs2::video_frame moved = aligned.get_color_frame();
    const rs2::depth_frame depth = aligned.get_depth_frame();
    // Aligning to depth passes the depth frame through untouched, and the data pointer is the
    // same.
    EXPECT_EQ(depth.get_data(), frames.get_depth_frame().get_data());
    EXPECT_EQ(moved.get_width(), depth.get_width());
    EXPECT_EQ(moved.get_height(), depth.get_height());
    EXPECT_EQ(moved.get_bytes_per_pixel(), 3);
    EXPECT_EQ(moved.get_profile().stream_type(), RS2_STREAM_COLOR);
    const std::uint8_t box[3] = {196, 154, 108};  // the default box colour
    const std::uint8_t floor[3] = {118, 118, 118};
    // The aligned colour at the image centre is the box colour, byte for byte.
    EXPECT_EQ(std::memcmp(PixelAt(moved, 640, 360), box, 3), 0);
    EXPECT_EQ(std::memcmp(PixelAt(moved, 5, 5), floor, 3), 0);
    // Aligned colour is zero wherever the depth pixel has no depth.
    EXPECT_TRUE(IsBlack(PixelAt(moved, 110, 105)));  // no depth behind it
    // The colour camera sees more of the floor; aligned, the box edge sits where depth has it.
    int box_columns_depth = 0;
    int box_columns_color = 0;
    // Counts box pixels along the centre row in each picture. A colour image left unaligned would
    // show a box of a different width, since it covers more floor.
    for (int x = 0; x < 1280; ++x) {
        box_columns_depth += Z16(depth, x, 360) == 1300;
        box_columns_color += std::memcmp(PixelAt(moved, x, 360), box, 3) == 0;
    }
    EXPECT_NEAR(box_columns_color, box_columns_depth, 2);
}

void FramesAreSharedHandles() {
    const rs2::frameset frames = FrameSetOf(kBoxScene);
    EXPECT_EQ(frames.size(), 2u);
    EXPECT_TRUE(frames.is<rs2::frameset>());
    const rs2::frame depth = frames.first_or_default(RS2_STREAM_DEPTH);
    // Copying a frame copies the handle: same data pointer and same frame number.
    const rs2::frame copy = depth;
    EXPECT_EQ(copy.get_data(), depth.get_data());
    EXPECT_EQ(copy.get_frame_number(), depth.get_frame_number());
    EXPECT_TRUE(depth.is<rs2::video_frame>());
    EXPECT_TRUE(depth.is<rs2::depth_frame>());
    EXPECT_EQ(depth.as<rs2::depth_frame>().get_bytes_per_pixel(), 2);
    const rs2::frame color = frames.first_or_default(RS2_STREAM_COLOR);
    EXPECT_TRUE(color.is<rs2::video_frame>());
    EXPECT_FALSE(color.is<rs2::depth_frame>());
    // Converting to a type the frame is not gives an empty handle, which tests false instead of
    // throwing.
    EXPECT_FALSE(rs2::depth_frame(color));
    EXPECT_FALSE(rs2::frameset(depth));
    EXPECT_FALSE(frames.first_or_default(RS2_STREAM_INFRARED));
    const rs2::frame empty;
    EXPECT_FALSE(empty);
    // Reading data through an empty handle throws an rs2::error.
    ErrorOf([&] { empty.get_data(); });
    EXPECT_TRUE(depth.get_profile().is<rs2::video_stream_profile>());
}

void EachNewFrameHasFreshPixels() {
    // Noise makes each depth frame differ from the one before, so a repeated frame can be told
    // from a new one.
    const SceneFile scene(kBoxScene + "[noise]\nsigma_at_1m = 3.0\n");
    const Camera camera;
    const rs2::frameset first = camera.pipe.wait_for_frames();
    // Drawing into one frame's pictures, as the vision module does, leaves the next frame alone.
    auto* depth =
        static_cast<std::uint16_t*>(const_cast<void*>(first.get_depth_frame().get_data()));
    auto* color = static_cast<std::uint8_t*>(const_cast<void*>(first.get_color_frame().get_data()));
    // Copied before the buffer is zeroed, so the comparison below is against the noisy pixels as
    // they came.
    const std::vector<std::uint16_t> noisy(depth, depth + 1280 * 720);
    std::fill(depth, depth + 1280 * 720, std::uint16_t{0});
    // The size assumes a 1280 by 720 RGB8 colour frame, three bytes a pixel.
    std::fill(color, color + 1280 * 720 * 3, std::uint8_t{0});
    // Frame sets between two depth frames repeat the earlier depth frame, so this waits until the
    // depth frame number moves past the first one.
    const rs2::frameset second =
        simcamtest::NewerDepthFrame(camera.pipe, first.get_depth_frame().get_frame_number());
    const auto* next = static_cast<const std::uint16_t*>(second.get_depth_frame().get_data());
    EXPECT_NE(std::vector<std::uint16_t>(next, next + 1280 * 720), noisy);  // new noise
    // The floor stays within 20 of 1500 despite the noise, and is not the zeros written into the
    // earlier buffer.
    EXPECT_NEAR(Z16(second.get_depth_frame(), 5, 5), 1500, 20);
    EXPECT_FALSE(IsBlack(PixelAt(second.get_color_frame(), 640, 360)));
}

// Frame sets come with the colour frames, 30 a second.
void WaitForFramesPacesFrameSets() {
    const SceneFile scene(kBoxScene);
    const auto before_start = std::chrono::steady_clock::now();
    const Camera camera;
    const rs2::video_frame first = camera.pipe.wait_for_frames().get_color_frame();
    const rs2::video_frame second = camera.pipe.wait_for_frames().get_color_frame();
    // The second frame set cannot come before one period of the colour stream has passed.
    EXPECT_GE(std::chrono::steady_clock::now() - before_start,
              std::chrono::nanoseconds(1000000000 / 30));
    EXPECT_GT(second.get_frame_number(), first.get_frame_number());
    // Time stamps are milliseconds since the epoch, some 1.8e12: a double holds them to a few
    // ten-thousandths of a millisecond.
    EXPECT_GE(second.get_timestamp() - first.get_timestamp(), 1000.0 / 30 - 1e-3);
}

// A frame set comes with every colour frame; between two depth frames the sets repeat the
// earlier one, the very same frame (same number, time and pixels). Each stream numbers its
// frames from the start at its own rate: colour frame c comes with depth frame
// (c - 1) * depth rate / 30 + 1. The real SDK gave 91 sets with 19 depth frames in 3 s.
void DepthFrameRepeatedBetweenNewOnes() {
    const SceneFile scene(kBoxScene + "[noise]\nsigma_at_1m = 3.0\n");
    for (const int rate : {6, 15, 30}) {
        rs2::config config;
        config.enable_stream(RS2_STREAM_DEPTH, 1280, 720, RS2_FORMAT_Z16, rate);
        config.enable_stream(RS2_STREAM_COLOR, -1);
        rs2::pipeline pipe;
        pipe.start(config);
        // Starts as an empty handle, so the first set takes the new-frame branch and has no gap to
        // check.
        rs2::depth_frame previous{rs2::frame()};
        int repeats = 0;
        int distinct = 0;
        while (distinct < 4) {
            const rs2::frameset frames = pipe.wait_for_frames(kPatience.count());
            const rs2::depth_frame depth = frames.get_depth_frame();
            const unsigned long long color = frames.get_color_frame().get_frame_number();
            // ASSERT returns from the whole behaviour on a mismatch, so the loop does not go on
            // waiting.
            ASSERT_EQ(depth.get_frame_number(), (color - 1) * rate / 30 + 1) << rate;
            EXPECT_EQ(depth.get_profile().fps(), rate);
            if (previous && depth.get_frame_number() == previous.get_frame_number()) {
                EXPECT_EQ(depth.get_data(), previous.get_data()) << rate;
                EXPECT_EQ(depth.get_timestamp(), previous.get_timestamp()) << rate;
                ++repeats;
            } else {
                if (previous) {
                    // Distinct depth frames are 1000 / rate ms apart per step in frame number:
                    // 166.667 ms at 6 fps, 66.667 ms at 15.
                    EXPECT_NEAR(depth.get_timestamp() - previous.get_timestamp(),
                                1000.0 / rate *
                                    static_cast<double>(depth.get_frame_number() -
                                                        previous.get_frame_number()),
                                1e-3);
                }
                ++distinct;
            }
            previous = depth;
        }
        // At 30 fps each colour frame brings a new depth frame. At 6 and 15 repeats must occur,
        // but their count is not checked.
        if (rate == 30) {
            EXPECT_EQ(repeats, 0);
        }
        pipe.stop();
    }
}

void WaitForFramesTimesOut() {
    // The scene delivers two frame sets and then none, so the third wait must run out.
    const SceneFile scene(WithFaults("stop_after_framesets = 2\n"));
    Camera camera;
    camera.pipe.wait_for_frames(kPatience.count());
    camera.pipe.wait_for_frames(kPatience.count());
    // The message carries the timeout that was passed, here 50 ms.
    const rs2::error error = ErrorOf([&] { camera.pipe.wait_for_frames(50); });
    EXPECT_STREQ(error.what(), "Frame didn't arrive within 50");
    EXPECT_EQ(error.get_failed_function(), "rs2_pipeline_wait_for_frames");
    camera.pipe.stop();
    // After stop() a wait is a wrong-call-sequence error, not a timeout.
    EXPECT_EQ(ErrorOf([&] { camera.pipe.wait_for_frames(); }).get_type(),
              RS2_EXCEPTION_TYPE_WRONG_API_CALL_SEQUENCE);
}

void StopEndsAWaitInProgress() {
    // No frame set ever comes, so the wait in the other thread can only end through stop().
    const SceneFile scene(WithFaults("stop_after_framesets = 0\n"));
    Camera camera;
    // Whether stop comes before or during the wait, the wait ends at once with an error.
    std::atomic<bool> waiting{false};
    auto wait = std::async(std::launch::async, [&] {
        waiting = true;
        camera.pipe.wait_for_frames(kPatience.count());
    });
    // The flag is set just before the call, so stop() can land before the wait or during it.
    ASSERT_TRUE(testsupport::WaitFor([&] { return waiting.load(); }));
    camera.pipe.stop();
    ASSERT_EQ(wait.wait_for(kPatience), std::future_status::ready);
    // get() rethrows the error the wait raised in the other thread.
    ErrorOf([&] { wait.get(); });
}

// D415-class cameras take presets 0 to 6, the other D400 models 0 to 5.
void VisualPresetIsAnOptionOfTheFirstSensor() {
    struct Model {
        const char* camera;
        float last;
    };
    // An empty model line leaves the scene's default model, which takes presets up to 6.
    for (const Model& model :
         {Model{"", 6.f}, Model{"model = \"D415\"\n", 6.f}, Model{"model = \"D435\"\n", 5.f}}) {
        const SceneFile scene("[camera]\nfloor_distance = 1500\n" + std::string(model.camera));
        const Camera camera;
        const std::vector<rs2::sensor> sensors = camera.profile.get_device().query_sensors();
        const rs2::sensor& first = sensors[0];
        EXPECT_EQ(first.get_stream_profiles()[0].stream_type(), RS2_STREAM_DEPTH);
        EXPECT_TRUE(first.supports(RS2_OPTION_VISUAL_PRESET));
        // Presets are written in rising order and each is read back, so the sensor is left at the
        // model's last preset.
        for (float preset = 0; preset <= model.last; ++preset) {
            first.set_option(RS2_OPTION_VISUAL_PRESET, preset);
            EXPECT_EQ(first.get_option(RS2_OPTION_VISUAL_PRESET), preset) << model.camera;
        }
        // Below 0, one past the last preset, and a fraction between two presets: each is refused
        // with invalid_value.
        for (const float wrong : {-1.f, model.last + 1, 2.5f}) {
            EXPECT_EQ(
                ErrorOf([&] { first.set_option(RS2_OPTION_VISUAL_PRESET, wrong); }).get_type(),
                RS2_EXCEPTION_TYPE_INVALID_VALUE)
                << model.camera << wrong;
        }
        // Refused values changed nothing; the last accepted preset is still set.
        EXPECT_EQ(first.get_option(RS2_OPTION_VISUAL_PRESET), model.last) << model.camera;
        // The depth unit can be read but not written.
        ErrorOf([&] { first.set_option(RS2_OPTION_DEPTH_UNITS, 0.001f); });  // read-only
        // The second sensor, colour, has no preset option.
        EXPECT_FALSE(sensors[1].supports(RS2_OPTION_VISUAL_PRESET));
        ErrorOf([&] { sensors[1].set_option(RS2_OPTION_VISUAL_PRESET, 3.f); });
    }
}

// Outside advanced mode the depth sensor does not offer the preset at all, as a real D400 that
// left the factory that way; everything else works.
void VisualPresetNeedsAdvancedMode() {
    const SceneFile scene(WithFaults("advanced_mode = false\n"));
    const Camera camera;
    const rs2::sensor first = camera.profile.get_device().query_sensors()[0];
    EXPECT_FALSE(first.supports(RS2_OPTION_VISUAL_PRESET));
    EXPECT_TRUE(first.supports(RS2_OPTION_DEPTH_UNITS));
    // Both set and get fail with the same message and type.
    for (const rs2::error& error :
         {ErrorOf([&] { first.set_option(RS2_OPTION_VISUAL_PRESET, 3.f); }),
          ErrorOf([&] { first.get_option(RS2_OPTION_VISUAL_PRESET); })}) {
        EXPECT_STREQ(error.what(), "object doesn't support option Visual Preset");
        EXPECT_EQ(error.get_type(), RS2_EXCEPTION_TYPE_INVALID_VALUE);
    }
    // The dynamic type is the invalid_value_error subclass, which the sliced copies from ErrorOf
    // cannot show.
    EXPECT_THROW(first.set_option(RS2_OPTION_VISUAL_PRESET, 3.f), rs2::invalid_value_error);
    // Streaming still works without the option.
    EXPECT_TRUE(camera.pipe.wait_for_frames().get_depth_frame());
}

void RefusedOptionThrows() {
    const SceneFile scene(WithFaults("refuse_option = \"VISUAL_PRESET\"\n"));
    const Camera camera;
    const rs2::sensor first = camera.profile.get_device().query_sensors()[0];
    // The refusal comes from the camera, yet it surfaces through the same rs2_set_option call.
    const rs2::error error = ErrorOf([&] { first.set_option(RS2_OPTION_VISUAL_PRESET, 3.f); });
    EXPECT_EQ(error.get_failed_function(), "rs2_set_option");
    // The refused write left the preset at 0.
    EXPECT_EQ(first.get_option(RS2_OPTION_VISUAL_PRESET), 0.f);
}

// The scene of kBoxScene with more [camera] lines.
std::string BoxSceneWith(const std::string& camera) {
    const std::string head = "[camera]\nfloor_distance = 1500\n";
    // Inserts the extra lines right after the floor_distance line and keeps the rest of the box
    // scene after them. kBoxScene's leading newline is dropped, since the result starts with head.
    // Lines in camera must each end with "\n".
    return head + camera + kBoxScene.substr(kBoxScene.find(head) + head.size());
}

// The colour of a pixel in RGB order, whatever the frame's format.
cv::Vec3b RgbAt(const rs2::video_frame& frame, int x, int y) {
    const rs2_format format = frame.get_profile().format();
    // Wraps the frame's bytes without copying, with its stride. YUYV holds two bytes per pixel, so
    // it gets a two-channel matrix.
    const cv::Mat pixels(
        frame.get_height(), frame.get_width(), format == RS2_FORMAT_YUYV ? CV_8UC2 : CV_8UC3,
        const_cast<void*>(frame.get_data()), static_cast<size_t>(frame.get_stride_in_bytes()));
    cv::Mat rgb;
    if (format == RS2_FORMAT_YUYV) {
        // Converts the whole picture just to read one pixel; OpenCV's YUYV decoding rebuilds each
        // pixel from the pair it shares chroma with.
        cv::cvtColor(pixels, rgb, cv::COLOR_YUV2RGB_YUYV);
    } else if (format == RS2_FORMAT_BGR8) {
        cv::cvtColor(pixels, rgb, cv::COLOR_BGR2RGB);
    } else {
        // RGB8 needs no conversion; this assignment shares the frame's data.
        rgb = pixels;
    }
    return rgb.at<cv::Vec3b>(y, x);
}

// The colour stream the vision module asks for (index -1, nothing else) is the camera's default
// profile: RGB8 unless the scene turns the conversion off (YUYV) or asks for BGR8, at the model's
// own size, 30 frames a second. Aligned to depth it takes the depth grid and keeps its format.
void ColourProfileIsTheModelsDefault() {
    struct Case {
        const char* camera;
        rs2_format format;
        int width;
        int height;
        int bytes;
    };
    // The model sets the colour size: the default 1280 by 720, the other 640 by 480. YUYV takes 2
    // bytes a pixel and the others 3.
    const Case cases[] = {
        {"", RS2_FORMAT_RGB8, 1280, 720, 3},
        {"model = \"D435\"\n", RS2_FORMAT_RGB8, 640, 480, 3},
        {"color_format = \"BGR8\"\n", RS2_FORMAT_BGR8, 1280, 720, 3},
        {"color_format = \"YUYV\"\n", RS2_FORMAT_YUYV, 1280, 720, 2},
        {"model = \"D435\"\ncolor_format = \"YUYV\"\n", RS2_FORMAT_YUYV, 640, 480, 2},
    };
    const cv::Vec3b box(196, 154, 108);
    const cv::Vec3b floor(118, 118, 118);
    for (const Case& c : cases) {
        const SceneFile scene(BoxSceneWith(c.camera));
        rs2::config config;
        config.enable_stream(RS2_STREAM_DEPTH, 1280, 720, RS2_FORMAT_Z16, 6);
        config.enable_stream(RS2_STREAM_COLOR, -1);
        rs2::pipeline pipe;
        const rs2::video_stream_profile profile =
            pipe.start(config).get_stream(RS2_STREAM_COLOR).as<rs2::video_stream_profile>();
        EXPECT_EQ(profile.format(), c.format) << c.camera;
        EXPECT_EQ(profile.width(), c.width) << c.camera;
        EXPECT_EQ(profile.height(), c.height) << c.camera;
        EXPECT_EQ(profile.fps(), 30) << c.camera;

        const rs2::frameset frames = pipe.wait_for_frames();
        const rs2::video_frame color = frames.get_color_frame();
        EXPECT_EQ(color.get_bytes_per_pixel(), c.bytes) << c.camera;
        // Rows carry no padding: a 640-wide YUYV row is 1280 bytes.
        EXPECT_EQ(color.get_stride_in_bytes(), c.width * c.bytes) << c.camera;
        const rs2::video_frame aligned =
            rs2::align(RS2_STREAM_DEPTH).process(frames).get_color_frame();
        EXPECT_EQ(aligned.get_width(), 1280) << c.camera;
        EXPECT_EQ(aligned.get_height(), 720) << c.camera;
        EXPECT_EQ(aligned.get_profile().format(), c.format) << c.camera;
        EXPECT_EQ(aligned.get_bytes_per_pixel(), c.bytes) << c.camera;
        // YUYV shares chroma between two pixels and rounds through its own scale.
        const double tolerance = c.format == RS2_FORMAT_YUYV ? 3 : 0;
        // Unaligned colour is checked at its own centre and near a corner; aligned colour on the
        // depth grid, at the centre and at a row above the box.
        for (const auto& [frame, x, y, expected] :
             {std::tuple(color, c.width / 2, c.height / 2, box), std::tuple(color, 2, 2, floor),
              std::tuple(aligned, 640, 360, box), std::tuple(aligned, 640, 200, floor)}) {
            EXPECT_LE(cv::norm(RgbAt(frame, x, y), expected, cv::NORM_INF), tolerance)
                << c.camera << " at " << x << ", " << y << ": " << RgbAt(frame, x, y);
        }
        // No depth behind it: black in RGB8 and BGR8, and in YUYV zero bytes as the real library
        // leaves them, which decode as green.
        const std::uint8_t* unseen = PixelAt(aligned, 110, 105);
        // Checks only the bytes of this one pixel: three in RGB8 and BGR8, two in YUYV.
        EXPECT_TRUE(
            std::all_of(unseen, unseen + c.bytes, [](std::uint8_t byte) { return byte == 0; }))
            << c.camera << ": no depth behind it";

        // With the conversion off the sensor offers nothing but YUYV.
        if (c.format == RS2_FORMAT_YUYV) {
            // A new context lists the same camera while the pipeline runs, and its second sensor
            // must offer YUYV alone.
            const rs2::device device = rs2::context().query_devices()[0];
            for (const rs2::stream_profile& offered :
                 device.query_sensors()[1].get_stream_profiles()) {
                EXPECT_EQ(offered.format(), RS2_FORMAT_YUYV) << c.camera;
            }
        }
    }
}

// What a failed call throws: the subclass of rs2::error for its type, or rs2::error itself for
// a failure from inside the library (type RS2_EXCEPTION_TYPE_COUNT), with the SDK's texts.
struct Thrown {
    // The defaults, void and UNKNOWN, match no row of the table.
    std::type_index kind = typeid(void);
    rs2_exception_type type = RS2_EXCEPTION_TYPE_UNKNOWN;
    std::string what;
    std::string function;
    std::string args;
};

struct FailingCall {
    const char* name;
    std::function<void()> call;
    // Each call makes its own scene and camera inside the lambda, so the rows do not depend on
    // each other's state.
    Thrown expected;  // in `args`, each "@" stands for an address: "0x" and hex digits
};

// Literal characters must match one for one. Each "@" takes "0x" and then one or more hex digits,
// as many as follow. Since that read is greedy, a literal right after "@" must not be a hex digit.
// For example, "pipe:@, config:@" matches "pipe:0x5f3a, config:0x60b1", and the whole of args must
// be used up.
bool ArgsMatch(const std::string& args, const std::string& pattern) {
    size_t at = 0;
    for (const char c : pattern) {
        if (c != '@') {
            if (at >= args.size() || args[at] != c) {
                return false;
            }
            ++at;
            continue;
        }
        // compare with a start equal to args.size() reads an empty substring, so a missing address
        // returns false instead of throwing.
        if (args.compare(at, 2, "0x") != 0) {
            return false;
        }
        at += 2;
        const size_t digits = at;
        while (at < args.size() && std::isxdigit(static_cast<unsigned char>(args[at]))) {
            ++at;
        }
        // "0x" with no digit after it is not an address.
        if (at == digits) {
            return false;
        }
    }
    return at == args.size();
}

void ExceptionsAreTheSdkSubclasses() {
    // Pins the SDK's class tree at compile time: each subclass falls under recoverable or
    // unrecoverable, and both under rs2::error.
    static_assert(std::is_base_of_v<rs2::recoverable_error, rs2::invalid_value_error>);
    static_assert(std::is_base_of_v<rs2::recoverable_error, rs2::wrong_api_call_sequence_error>);
    static_assert(std::is_base_of_v<rs2::recoverable_error, rs2::not_implemented_error>);
    static_assert(std::is_base_of_v<rs2::unrecoverable_error, rs2::camera_disconnected_error>);
    static_assert(std::is_base_of_v<rs2::unrecoverable_error, rs2::backend_error>);
    static_assert(std::is_base_of_v<rs2::unrecoverable_error, rs2::device_in_recovery_mode_error>);
    static_assert(std::is_base_of_v<rs2::error, rs2::recoverable_error>);
    static_assert(std::is_base_of_v<rs2::error, rs2::unrecoverable_error>);

    const std::string address = "@";
    const auto first_sensor = [](const Camera& camera) {
        return camera.profile.get_device().query_sensors()[0];
    };
    const FailingCall calls[] = {
        {"start without a camera",
         [] {
             // Without the scene variable no device exists. The type reported is
             // RS2_EXCEPTION_TYPE_COUNT, and the object is plain rs2::error.
             unsetenv(simcam::kSceneVariable);
             rs2::pipeline().start(rs2::config());
         },
         {typeid(rs2::error), RS2_EXCEPTION_TYPE_COUNT, "No device connected",
          "rs2_pipeline_start_with_config", "pipe:" + address + ", config:" + address}},
        {"start twice",
         [] {
             const SceneFile scene(kBoxScene);
             Camera camera;
             camera.pipe.start(rs2::config());
         },
         {typeid(rs2::wrong_api_call_sequence_error), RS2_EXCEPTION_TYPE_WRONG_API_CALL_SEQUENCE,
          "start() cannot be called before stop()", "rs2_pipeline_start_with_config",
          "pipe:" + address + ", config:" + address}},
        {"wait before start",
         [] { rs2::pipeline().wait_for_frames(); },
         {typeid(rs2::wrong_api_call_sequence_error), RS2_EXCEPTION_TYPE_WRONG_API_CALL_SEQUENCE,
          "wait_for_frames cannot be called before start()", "rs2_pipeline_wait_for_frames",
          "pipe:" + address}},
        {"frame time-out",
         [] {
             const SceneFile scene(WithFaults("stop_after_framesets = 0\n"));
             const Camera camera;
             // The scene sends nothing, so a 20 ms wait runs out and the message carries the 20.
             camera.pipe.wait_for_frames(20);
         },
         {typeid(rs2::error), RS2_EXCEPTION_TYPE_COUNT, "Frame didn't arrive within 20",
          "rs2_pipeline_wait_for_frames", "pipe:" + address}},
        {"preset out of the D435's range",
         [&] {
             const SceneFile scene(BoxSceneWith("model = \"D435\"\n"));
             const Camera camera;
             // 6 is past the last preset of the 640 by 480 model. The argument list shows the
             // value as 6.
             first_sensor(camera).set_option(RS2_OPTION_VISUAL_PRESET, 6.f);
         },
         {typeid(rs2::invalid_value_error), RS2_EXCEPTION_TYPE_INVALID_VALUE,
          "out of range value for argument \"value\"", "rs2_set_option",
          "options:" + address + ", option:Visual Preset, value:6"}},
        {"option the sensor lacks",
         [] {
             const SceneFile scene(kBoxScene);
             const Camera camera;
             // The second sensor is the colour one, which has no preset.
             camera.profile.get_device().query_sensors()[1].set_option(RS2_OPTION_VISUAL_PRESET,
                                                                       3.f);
         },
         {typeid(rs2::invalid_value_error), RS2_EXCEPTION_TYPE_INVALID_VALUE,
          "object doesn't support option Visual Preset", "rs2_set_option",
          "options:" + address + ", option:Visual Preset, value:3"}},
        {"read-only option",
         [&] {
             const SceneFile scene(kBoxScene);
             const Camera camera;
             // The read-only unit is reported as not_implemented, not invalid_value, and the value
             // prints as 0.001.
             first_sensor(camera).set_option(RS2_OPTION_DEPTH_UNITS, 0.001f);
         },
         {typeid(rs2::not_implemented_error), RS2_EXCEPTION_TYPE_NOT_IMPLEMENTED,
          "This option is read-only!", "rs2_set_option",
          "options:" + address + ", option:Depth Units, value:0.001"}},
        {"option the camera refuses",
         [&] {
             const SceneFile scene(WithFaults("refuse_option = \"VISUAL_PRESET\"\n"));
             const Camera camera;
             first_sensor(camera).set_option(RS2_OPTION_VISUAL_PRESET, 3.f);
         },
         {typeid(rs2::invalid_value_error), RS2_EXCEPTION_TYPE_INVALID_VALUE,
          "hwmon command 0x7d( 0 0 0 0 ) failed (response -7= Device busy)", "rs2_set_option",
          "options:" + address + ", option:Visual Preset, value:3"}},
        {"distance right of the frame",
         [] { FrameSetOf(kBoxScene).get_depth_frame().get_distance(1280, 0); },
         {typeid(rs2::invalid_value_error), RS2_EXCEPTION_TYPE_INVALID_VALUE,
          "out of range value for argument \"x\"", "rs2_depth_frame_get_distance",
          "frame:" + address + ", x:1280, y:0"}},
        {"distance above the frame",
         [] { FrameSetOf(kBoxScene).get_depth_frame().get_distance(0, -1); },
         {typeid(rs2::invalid_value_error), RS2_EXCEPTION_TYPE_INVALID_VALUE,
          "out of range value for argument \"y\"", "rs2_depth_frame_get_distance",
          "frame:" + address + ", x:0, y:-1"}},
        {"serial number of a camera without one",
         [] {
             const SceneFile scene(WithFaults("serial = false\n"));
             rs2::context().query_devices()[0].get_info(RS2_CAMERA_INFO_SERIAL_NUMBER);
         },
         {typeid(rs2::invalid_value_error), RS2_EXCEPTION_TYPE_INVALID_VALUE,
          "info Serial Number not supported by the device!", "rs2_get_device_info",
          "device:" + address + ", info:Serial Number"}},
        {"device past the end of the list",
         [] {
             const SceneFile scene(kBoxScene);
             // One device is listed, so index 1 fails inside rs2_create_device.
             rs2::context().query_devices()[1];
         },
         {typeid(rs2::invalid_value_error), RS2_EXCEPTION_TYPE_INVALID_VALUE,
          "out of range value for argument \"index\"", "rs2_create_device",
          "info_list:" + address + ", index:1"}},
        {"empty frame processed",
         [] { rs2::threshold_filter().process(rs2::frame()); },
         {typeid(rs2::error), RS2_EXCEPTION_TYPE_COUNT,
          "null pointer passed for argument \"frame\"", "rs2_process_frame",
          "block:" + address + ", frame:nullptr"}},
        {"empty frame read",
         [] { rs2::frame().get_data(); },
         {typeid(rs2::error), RS2_EXCEPTION_TYPE_COUNT,
          "null pointer passed for argument \"frame\"", "rs2_get_frame_data", "frame:nullptr"}},
    };
    for (const FailingCall& failing : calls) {
        Thrown thrown;
        try {
            failing.call();
            ADD_FAILURE() << failing.name << ": no exception";
            // Skips the checks, which would otherwise compare against a default Thrown.
            continue;
        } catch (const rs2::error& e) {
            thrown = Thrown{typeid(e), e.get_type(), e.what(), e.get_failed_function(),
                            e.get_failed_args()};
        }
        const Thrown& expected = failing.expected;
        EXPECT_EQ(thrown.kind, expected.kind)
            << failing.name << ": " << thrown.kind.name() << " instead of " << expected.kind.name();
        EXPECT_EQ(thrown.type, expected.type) << failing.name;
        EXPECT_EQ(thrown.what, expected.what) << failing.name;
        EXPECT_EQ(thrown.function, expected.function) << failing.name;
        // The printed args show the actual text when the pattern fails to match.
        EXPECT_TRUE(ArgsMatch(thrown.args, expected.args)) << failing.name << ": " << thrown.args;
    }
}

// A frame set without a stream answers with an empty frame instead of throwing, also when it
// holds no frames at all.
void FrameSetWithoutTheStreamGivesAnEmptyFrame() {
    // A default frame set holds no frames, and every lookup gives an empty frame.
    const rs2::frameset none;
    EXPECT_EQ(none.size(), 0u);
    EXPECT_FALSE(none.get_depth_frame());
    EXPECT_FALSE(none.get_color_frame());
    EXPECT_FALSE(none.first_or_default(RS2_STREAM_DEPTH));

    const rs2::frameset frames = FrameSetOf(kBoxScene);
    // A depth frame is not a composite frame, so the conversion yields an empty set, and lookups
    // on it are empty too.
    const rs2::frameset not_a_set(frames.get_depth_frame());
    EXPECT_FALSE(not_a_set);
    EXPECT_FALSE(not_a_set.get_depth_frame());

    const SceneFile scene(WithFaults("devices = \"depth-only\"\n"));
    const Camera camera;
    // Aligning a set that has no colour returns the set with its depth alone, not an error.
    const rs2::frameset depth_only =
        rs2::align(RS2_STREAM_DEPTH).process(camera.pipe.wait_for_frames());
    EXPECT_TRUE(depth_only.get_depth_frame());
    EXPECT_FALSE(depth_only.get_color_frame());
}

// One behaviour: its test name and the check it runs.
struct Behaviour {
    const char* name;
    std::function<void()> check;
};

// Gives gtest the behaviour's name wherever it prints the parameter, in place of its bytes.
void PrintTo(const Behaviour& value, std::ostream* out) {
    *out << value.name;
}

// Table order is run order. ExceptionsAreTheSdkSubclasses unsets the scene variable in its first
// row, and the behaviours after it each make their own scene.
const Behaviour kBehaviours[] = {
    {"QueryDevicesFindsTheD400", DiscoversD400},
    {"QueryDevicesWithoutSceneFindsNothing", DiscoversNothingWithoutAScene},
    {"QueryDevicesWithDevicesNoneFindsNothing", DiscoversNothingWhenTheSceneSaysNone},
    {"QueryDevicesWithUnreadableSceneFindsNothing", DiscoversNothingWhenTheSceneCannotBeRead},
    {"QueryDevicesFindsDepthOnlyCamera", DiscoversDepthOnlyCamera},
    {"QueryDevicesFindsSplitCameras", DiscoversTwoCamerasWithOneStreamEach},
    {"QueryDevicesFindsCameraWithoutSerial", DiscoversCameraWithoutSerial},
    {"ConfigAndStartSelectStreams", ConfigSelectsStreams},
    {"GetDistanceIsZ16TimesDepthUnit", GetDistanceIsZ16TimesDepthUnit},
    {"GetIntrinsicsFollowFieldOfView", DepthIntrinsicsFollowTheFieldOfView},
    {"DeprojectPixelToPoint", DeprojectsWithThePinholeFormula},
    {"ThresholdFilterLimits", ThresholdFilterZeroesOutsideItsLimits},
    {"ThresholdFilterLimitsCoupled", ThresholdLimitsAreCoupled},
    {"ColorizerBlackOnlyWithoutDepth", ColorizerIsBlackExactlyWhereThereIsNoDepth},
    {"AlignToDepth", AlignGivesColourTheDepthGrid},
    {"FramesAreSharedHandles", FramesAreSharedHandles},
    {"FrameSetWithoutStream", FrameSetWithoutTheStreamGivesAnEmptyFrame},
    {"DefaultColourProfile", ColourProfileIsTheModelsDefault},
    {"ErrorsAreSdkSubclasses", ExceptionsAreTheSdkSubclasses},
    {"NewFramesHaveFreshPixels", EachNewFrameHasFreshPixels},
    {"WaitForFramesPaced", WaitForFramesPacesFrameSets},
    {"DepthFrameRepeatedBetweenNewOnes", DepthFrameRepeatedBetweenNewOnes},
    {"WaitForFramesTimeOut", WaitForFramesTimesOut},
    {"StopEndsWaitForFrames", StopEndsAWaitInProgress},
    {"VisualPresetOnFirstSensor", VisualPresetIsAnOptionOfTheFirstSensor},
    {"VisualPresetNeedsAdvancedMode", VisualPresetNeedsAdvancedMode},
    {"RefusedOption", RefusedOptionThrows},
};

class SdkBehaviour : public ::testing::TestWithParam<Behaviour> {};

TEST_P(SdkBehaviour, AsDocumented) {
    // An ASSERT failure inside a check returns from the check only, and the test then ends with
    // it.
    GetParam().check();
}

// The name each entry carries becomes its test name, so names must be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Calls, SdkBehaviour, ::testing::ValuesIn(kBehaviours),
                         [](const ::testing::TestParamInfo<Behaviour>& param_info) {
                             return std::string(param_info.param.name);
                         });

}  // namespace
