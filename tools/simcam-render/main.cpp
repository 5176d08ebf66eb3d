// simcam-render SCENE OUTDIR: shows what the simulated camera sees in a scene, as PNG
// pictures made through the camera API (colourised depth, colour, colour aligned to depth),
// and prints how long the camera takes to render the scene and then each frame set.
#include <simcam/scene.h>
#include <librealsense2/rs.hpp>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "CommandLine.h"

namespace {

// Loads a scene file and points the simulated camera at it through an environment variable. For
// each device that the camera API reports, it starts a pipeline, takes one frame set and writes
// the colourised depth, the colour and the colour aligned to depth as PNG files. It then times the
// scene's renderers directly, as a mean over kTimedFrameSets frame sets. Run returns 1 on a failed
// write or on a scene, camera or OpenCV error, and main catches anything else.
constexpr int kTimedFrameSets = 20;

// The picture as OpenCV writes it: three bytes per pixel in blue-green-red order.
cv::Mat AsBgr(const rs2::video_frame& frame) {
    // The Mat wraps the frame's own memory without a copy: YUYV as two bytes per pixel and every
    // other format as three. The stride is passed so that padded rows are read correctly.
    const rs2_format format = frame.get_profile().format();
    const cv::Mat pixels(
        frame.get_height(), frame.get_width(), format == RS2_FORMAT_YUYV ? CV_8UC2 : CV_8UC3,
        const_cast<void*>(frame.get_data()), static_cast<size_t>(frame.get_stride_in_bytes()));
    cv::Mat bgr;
    if (format == RS2_FORMAT_RGB8) {
        cv::cvtColor(pixels, bgr, cv::COLOR_RGB2BGR);
    } else if (format == RS2_FORMAT_YUYV) {
        cv::cvtColor(pixels, bgr, cv::COLOR_YUV2BGR_YUYV);
    } else {
        // Cloning gives the returned picture its own pixels instead of pointers into the frame's
        // buffer.
        bgr = pixels.clone();
    }
    return bgr;
}

// A failed write is reported and returns false, so the caller can try the other pictures. An
// exception thrown by imwrite reaches Run's cv::Exception handler.
bool Write(const std::string& path, const rs2::video_frame& frame) {
    if (!cv::imwrite(path, AsBgr(frame))) {
        std::cerr << "simcam-render: cannot write " + path + "\n";
        return false;
    }
    std::cout << "wrote " + path + "\n";
    return true;
}

// Rendering alone, without the camera's real-time pacing: what the camera works out once per
// scene, and what it adds for each frame set.
void PrintRenderTime(const simcam::Scene& scene) {
    using Clock = std::chrono::steady_clock;
    const auto milliseconds = [](Clock::duration d) {
        return std::chrono::duration<double, std::milli>(d).count();
    };
    // Sizes are multiplied in size_t so a large image does not overflow int. For example, a
    // 640x480 depth image gives 307200 values of 16 bits each.
    std::vector<std::uint16_t> depth(static_cast<size_t>(scene.depth.width) *
                                     static_cast<size_t>(scene.depth.height));
    std::vector<std::uint8_t> color(static_cast<size_t>(scene.color.width) *
                                    static_cast<size_t>(scene.color.height) *
                                    static_cast<size_t>(simcam::BytesPerPixel(scene.color_format)));
    // The time to build the renderers counts as the work done once per scene; only the loop counts
    // as per-frame-set work.
    const auto start = Clock::now();
    const simcam::DepthRenderer depth_renderer(scene, scene.depth);
    const simcam::ColorRenderer color_renderer(scene, scene.color);
    const auto built = Clock::now();
    for (int i = 0; i < kTimedFrameSets; ++i) {
        // Frame numbers run from 1 to kTimedFrameSets, so each render gets its own number.
        const auto frame = static_cast<unsigned long long>(i) + 1;
        depth_renderer.Render(frame, depth.data());
        color_renderer.Render(scene.color_format, frame, color.data());
    }
    const auto end = Clock::now();
    char line[200];
    std::snprintf(line, sizeof line,
                  "render: %dx%d depth + %dx%d colour: scene in %.1f ms, then each frame set in "
                  "%.1f ms (mean of %d)\n",
                  scene.depth.width, scene.depth.height, scene.color.width, scene.color.height,
                  milliseconds(built - start), milliseconds(end - built) / kTimedFrameSets,
                  kTimedFrameSets);
    std::cout << line;
}

int Run(int argc, char** argv) {
    CLI::App app(
        "Shows what the simulated camera sees in a scene file: takes one frame set through the "
        "camera API and writes depth.png (the depth colourised, black where there is none), "
        "color.png and color-aligned.png (the colour on the depth image's pixel grid) into "
        "OUTDIR, then prints how long the camera takes to work out the scene and each frame set.",
        "simcam-render");
    stationcli::Standardise(app);
    std::string scene_path;
    std::string out;
    app.add_option("SCENE", scene_path, "the scene file (see simcam/README.md)")
        ->required()
        ->check(CLI::ExistingFile);
    app.add_option("OUTDIR", out, "the folder for the pictures")
        ->required()
        ->check(CLI::ExistingDirectory);
    if (const auto status = stationcli::Parse(app, argc, argv)) {
        return *status;
    }
    // The trailing slash lets file names be appended directly: "pics" becomes "pics/", so the
    // first picture goes to "pics/depth.png".
    if (out.back() != '/') {
        out += '/';
    }
    try {
        // Loading first makes a bad scene fail with SceneError before the camera API is used.
        // Overwriting the variable before the context is made means the context sees this scene.
        const simcam::Scene scene = simcam::LoadScene(scene_path);
        setenv(simcam::kSceneVariable, scene_path.c_str(), 1);

        rs2::context context;
        const rs2::device_list devices = context.query_devices();
        if (devices.size() == 0) {
            std::cerr << "simcam-render: the scene connects no camera\n";
            return 1;
        }
        // Every stream that any camera of the scene offers, each from its own pipeline.
        bool written = true;
        // The file names do not depend on the device, so with several devices a later device's
        // pictures replace an earlier one's.
        for (const rs2::device& device : devices) {
            rs2::config config;
            // The pipeline is tied to the device by serial number when the device reports one;
            // otherwise the config names no device.
            if (device.supports(RS2_CAMERA_INFO_SERIAL_NUMBER)) {
                config.enable_device(device.get_info(RS2_CAMERA_INFO_SERIAL_NUMBER));
            }
            rs2::pipeline pipe(context);
            pipe.start(config);
            const rs2::frameset frames = pipe.wait_for_frames();
            pipe.stop();
            if (const rs2::depth_frame depth = frames.get_depth_frame()) {
                // With &=, written stays false once any write fails, while the later writes are
                // still attempted.
                written &= Write(out + "depth.png", rs2::colorizer().colorize(depth));
            }
            if (const rs2::video_frame color = frames.get_color_frame()) {
                written &= Write(out + "color.png", color);
                // Aligning to the depth stream puts the colour on the depth image's pixel grid.
                // The aligned picture is written only when the aligned set holds a depth frame.
                const rs2::frameset aligned = rs2::align(RS2_STREAM_DEPTH).process(frames);
                if (aligned.get_depth_frame()) {
                    written &= Write(out + "color-aligned.png", aligned.get_color_frame());
                }
            }
        }
        // Timing uses the loaded scene directly, without the camera API, and runs after the
        // pictures are written.
        PrintRenderTime(scene);
        return written ? 0 : 1;
    } catch (const simcam::SceneError& e) {
        std::cerr << std::string("simcam-render: ") + e.what() + "\n";
    } catch (const rs2::error& e) {
        std::cerr << "simcam-render: " + e.get_failed_function() + ": " + e.what() + "\n";
    } catch (const cv::Exception& e) {
        std::cerr << std::string("simcam-render: ") + e.what() + "\n";
    }
    return 1;
}

}  // namespace

// What escapes the run (memory running out) ends it with a message.
int main(int argc, char** argv) {
    // Catches what Run's own handlers do not: other standard exceptions and anything else thrown.
    try {
        return Run(argc, argv);
    } catch (const std::exception& error) {
        std::cerr << std::string("simcam-render: ") + error.what() + "\n";
    } catch (...) {
        std::cerr << "simcam-render: stopped by an unknown error\n";
    }
    return 1;
}
