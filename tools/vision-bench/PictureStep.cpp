/*
 * Measures what writing a measurement's three pictures costs, on a colour picture made to compress
 * like a real camera's. PrintPictureStepFigures adds texture and noise to the colour picture,
 * masks copies of both pictures to the default region, and prints one row for the masked pictures
 * and one for the full view. Each row runs four steps through MedianMs: colour encoding, depth
 * encoding, three plain cv::imwrite calls, and WritePictures. It then reports the sizes of the
 * files those steps left behind. Both rows write the same three files in `directory`, so each
 * row's sizes come from its own last writes.
 */
#include "PictureStep.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "Configuration.h"
#include "ImageSteps.h"
#include "PictureFiles.h"

namespace visionbench {

namespace {

// An odd count, so that index kRepeats / 2 = 10 is the exact middle of the 21 samples.
constexpr int kRepeats = 21;

// The flat colours of the simulated camera compress to a few kilobytes; a real picture carries
// the floor's texture and the sensor's noise, and a real 1280 x 720 PNG is a megabyte or more.
cv::Mat LikeARealCamera(const cv::Mat& flat) {
    // A fixed seed gives the same texture and grain on every run, so file sizes and times can be
    // compared between runs.
    cv::RNG random(12345);
    // One random value per 16 x 16 block (80 x 45 for 1280 x 720), spread into smooth texture by
    // the cubic resize. Signed 16-bit, so negative offsets survive until the sum.
    cv::Mat coarse(flat.rows / 16, flat.cols / 16, CV_16SC3);
    random.fill(coarse, cv::RNG::NORMAL, cv::Scalar::all(0), cv::Scalar::all(12));
    cv::Mat texture;
    cv::resize(coarse, texture, flat.size(), 0, 0, cv::INTER_CUBIC);
    cv::Mat grain(flat.size(), CV_16SC3);
    // Per-pixel sensor grain, sigma 4, on top of the broader texture with sigma 12.
    random.fill(grain, cv::RNG::NORMAL, cv::Scalar::all(0), cv::Scalar::all(4));
    cv::Mat sum;
    // Widened to signed 16-bit before the sum, so that adding the offsets cannot wrap around in 8
    // bits.
    flat.convertTo(sum, CV_16SC3);
    sum += texture + grain;
    cv::Mat real;
    // The conversion back to 8 bits saturates: a sum below 0 becomes 0, and a sum above 255
    // becomes 255.
    sum.convertTo(real, CV_8UC3);
    return real;
}

// Median times in ms of `steps`, taken in turn round after round, so that a burst of load from
// elsewhere on the machine falls on all of them alike.
std::vector<double> MedianMs(const std::vector<std::function<void()>>& steps) {
    // One list of samples per step, filled in the same order as `steps`.
    std::vector<std::vector<double>> times(steps.size());
    for (int round = 0; round < kRepeats; ++round) {
        for (size_t i = 0; i < steps.size(); ++i) {
            // steady_clock, so that a change of the system clock cannot distort a sample.
            const auto start = std::chrono::steady_clock::now();
            steps[i]();
            times[i].push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                    .count());
        }
    }
    std::vector<double> medians;
    for (std::vector<double>& stepTimes : times) {
        // nth_element reorders the samples only far enough to put the median at index 10; the
        // order of the other samples is lost.
        std::nth_element(stepTimes.begin(), stepTimes.begin() + kRepeats / 2, stepTimes.end());
        medians.push_back(stepTimes[kRepeats / 2]);
    }
    return medians;
}

long FileBytes(const std::string& path) {
    struct stat status {};
    // -1 when the file cannot be stat'ed, for example when the write failed.
    return stat(path.c_str(), &status) == 0 ? static_cast<long>(status.st_size) : -1;
}

void PrintRow(const char* name, const cv::Mat& color, const cv::Mat& depth,
              const std::string& directory) {
    const std::string colorPath = directory + "/ColorImage.png";
    const std::string depthPath = directory + "/DepthImage.png";
    const std::string photoPath = directory + "/photo.png";
    // Shared by both encoding steps, which encode to memory only; no file is touched.
    std::vector<uchar> encoded;
    // The order fixes the indices used below: 0 colour encoding, 1 depth encoding, 2 three imwrite
    // calls, 3 WritePictures.
    const std::vector<double> ms = MedianMs({
        [&] { cv::imencode(".png", color, encoded); },
        [&] { cv::imencode(".png", depth, encoded); },
        [&] {
            cv::imwrite(colorPath, color);
            cv::imwrite(depthPath, depth);
            // The photo is the colour picture again, so this step encodes the colour picture
            // twice.
            cv::imwrite(photoPath, color);
        },
        [&] {
            // The photo entry points at the same Mat as the colour entry.
            visionmod::WritePictures(
                {{colorPath, &color}, {depthPath, &depth}, {photoPath, &color}});
        },
    });
    // The ratio printed last is together / serial, so a value below 1 means WritePictures was
    // faster; for example, 30 ms against 60 ms prints 0.50.
    const double serial = ms[2];
    const double together = ms[3];
    std::printf("  %-15s %7.0f KB %7.0f KB %8.1f ms %8.1f ms %11.1f ms %11.1f ms %6.2f\n", name,
                static_cast<double>(FileBytes(colorPath)) / 1024,
                static_cast<double>(FileBytes(depthPath)) / 1024, ms[0], ms[1], serial, together,
                together / serial);
}

}  // namespace

void PrintPictureStepFigures(const cv::Mat& color, const cv::Mat& depthPicture, double floorMm,
                             const std::string& directory) {
    // Texture is added before masking, so masked areas stay as MaskOutsideRegion leaves them,
    // whatever the noise put there.
    const cv::Mat realColor = LikeARealCamera(color);
    // A default-constructed configuration supplies the default region size, field of view and
    // offset.
    const ConfigurationStruct defaults;
    // Clones, because masking works in place and the full-view row still needs the unmasked
    // pictures.
    cv::Mat maskedColor = realColor.clone();
    cv::Mat maskedDepth = depthPicture.clone();
    // The same region and floor distance mask both pictures alike.
    for (cv::Mat* picture : {&maskedColor, &maskedDepth}) {
        visionmod::MaskOutsideRegion(*picture, defaults.REGION_WIDTH, defaults.REGION_HEIGHT,
                                     floorMm, {defaults.FOW_WIDTH, defaults.FOW_HEIGHT},
                                     {defaults.REGION_OFFSET_X, defaults.REGION_OFFSET_Y});
    }
    std::printf(
        "\nPicture step: ColorImage.png, DepthImage.png and PhotoPath (.png, the colour picture "
        "again), %d x %d, textured and noisy colour; median of %d, %u hardware threads.\n",
        color.cols, color.rows, kRepeats, std::thread::hardware_concurrency());
    std::printf("  %-15s %10s %10s %11s %11s %14s %14s %6s\n", "region", "colour PNG", "depth PNG",
                "colour enc.", "depth enc.", "imwrite x3", "WritePictures", "ratio");
    // The masked row runs first; the full-view row then overwrites the same files.
    PrintRow("default region", maskedColor, maskedDepth, directory);
    PrintRow("full view", realColor, depthPicture, directory);
}

}  // namespace visionbench
