/*
 * Fixtures for the simulated camera's tests. SceneFile writes a scene into its own temporary
 * directory and names it in the scene environment variable while it lives, so a Camera constructed
 * meanwhile starts its pipeline on that scene; FrameSetOf does both for one frame set.
 * NewerDepthFrame and Z16 read results from a running pipeline, and MeanAndDeviation summarises
 * depth samples. StderrCapture swaps descriptor 2 for a file until it is destroyed.
 */
#include "SimcamTestSupport.h"

#include <fcntl.h>
#include <unistd.h>

#include <simcam/scene.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>

namespace simcamtest {

// path_ is built from dir_, which works only because dir_ is declared before path_ and so is
// constructed first.
SceneFile::SceneFile(const std::string& toml) : path_(dir_ / "scene.toml") {
    testsupport::WriteFile(path_, toml);
    // The last argument 1 overwrites any value the variable already has.
    setenv(simcam::kSceneVariable, path_.c_str(), 1);
}

SceneFile::~SceneFile() {
    unsetenv(simcam::kSceneVariable);
}

void SceneFile::Replace(const std::string& toml) const {
    testsupport::WriteFileAtomically(path_, toml);
}

Camera::Camera() : profile(pipe.start(rs2::config())) {}

rs2::frameset FrameSetOf(const std::string& toml) {
    // The scene is declared before the camera, so the camera is destroyed first and the variable
    // is unset only after it.
    const SceneFile scene(toml);
    Camera camera;
    return camera.pipe.wait_for_frames();
}

rs2::frameset NewerDepthFrame(const rs2::pipeline& pipe, unsigned long long after) {
    const auto deadline = std::chrono::steady_clock::now() + testsupport::kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
        // The timeout is passed as kPatience's count, which wait_for_frames reads as milliseconds;
        // one wait can run past the deadline.
        rs2::frameset frames = pipe.wait_for_frames(testsupport::kPatience.count());
        // The comparison is strict, so sets that still repeat depth frame `after` are skipped.
        if (frames.get_depth_frame().get_frame_number() > after) {
            return frames;
        }
    }
    throw std::runtime_error("no depth frame after " + std::to_string(after));
}

int Z16(const rs2::depth_frame& depth, int x, int y) {
    const auto* values = static_cast<const std::uint16_t*>(depth.get_data());
    // The data is row-major with width values per row: at width 640, pixel (3, 2) is index 2 * 640
    // + 3 = 1283.
    return values[y * depth.get_width() + x];
}

std::pair<double, double> MeanAndDeviation(const std::vector<std::uint16_t>& depth) {
    double sum = 0;
    double squares = 0;
    for (const std::uint16_t value : depth) {
        sum += value;
        squares += static_cast<double>(value) * value;
    }
    const double n = static_cast<double>(depth.size());
    const double mean = sum / n;
    // Population deviation from the mean of squares minus the squared mean: for 1000 and 1002 this
    // gives 1002002 - 1002001 = 1, so 1. An empty vector gives NaN.
    return {mean, std::sqrt(squares / n - mean * mean)};
}

StderrCapture::StderrCapture() {
    const std::string path = dir_ / "stderr";
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // Descriptor 2 is copied before dup2 replaces it, so the destructor can put it back.
    saved_ = dup(2);
    if (fd < 0 || saved_ < 0 || dup2(fd, 2) < 0) {
        throw std::runtime_error("cannot capture standard error");
    }
    // Descriptor 2 now refers to the file, so this copy is no longer needed.
    close(fd);
}

StderrCapture::~StderrCapture() {
    dup2(saved_, 2);
    close(saved_);
}

std::string StderrCapture::Text() const {
    return testsupport::ReadFile(dir_ / "stderr");
}

}  // namespace simcamtest
