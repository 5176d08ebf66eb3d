// vision-bench: runs the box measurement over a fixed set of simulated scenes and prints, per
// scene and overall, the true and measured sizes, their errors, and the time per measurement;
// then what each feature of the realistic camera does to the errors and to the cost of the
// pictures, alone and all together (simcam/scenes/realistic.toml).
#include <simcam/scene.h>
#include <unistd.h>
#include <librealsense2/rs.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <numeric>
#include <optional>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "Configuration.h"
#include "CoreParams.h"
#include "FramePixels.h"
#include "Measurement.h"
#include "PictureStep.h"
#include "SceneModel.h"
#include "Vision.h"

namespace {

using visionbench::BoxOnFloor;
using visionbench::SimulatedScene;

// Floor distance in mm, used for every bench scene and for the head of every feature scene.
constexpr double kFloor = 1500;
constexpr int kFrameSetsPerScene = 3;
constexpr int kTimedCalls = 20;
constexpr int kTimedCallsWithPictures = 5;

// A noise of 0 leaves out the [noise] table, because SceneToml writes that table only for positive
// values.
struct BenchScene {
    std::string name;
    BoxOnFloor box;
    double noise = 0;
};

// Each scene is measured on its own floor: the floor is calibrated first, then the box is shown.
// The last two scenes repeat the first box with depth noise.
std::vector<BenchScene> Scenes() {
    return {
        {"centred 400x300x200", {400, 300, 200, 0, 0, 0}},
        {"centred small 150x100x100", {150, 100, 100, 0, 0, 0}},
        {"off-centre right", {200, 200, 200, 170, 0, 0}},
        {"off-centre down", {300, 150, 200, 0, 100, 0}},
        {"off-centre diagonal", {200, 150, 200, 120, 90, 0}},
        {"near left border", {150, 150, 150, -190, 0, 0}},
        {"near right border", {150, 150, 150, 200, 0, 0}},
        {"near top border", {250, 120, 150, 0, -110, 0}},
        {"near bottom border", {250, 120, 150, 0, 200, 0}},
        {"turned 10", {300, 200, 150, 0, 0, 10}},
        {"turned 30", {300, 200, 150, 0, 0, 30}},
        {"turned 45 square", {250, 250, 150, 0, 0, 45}},
        {"turned 60 off-centre", {250, 150, 150, 60, 40, 60}},
        {"flat 40", {400, 300, 40, 0, 0, 0}},
        {"tall 600", {250, 200, 600, 0, 0, 0}},
        {"noise 1 mm at 1 m", {400, 300, 200, 0, 0, 0}, 1.0},
        {"noise 3 mm at 1 m", {400, 300, 200, 0, 0, 0}, 3.0},
    };
}

// Swallows the measurement's console lines while it is timed.
class Discard : public std::streambuf {
  protected:
    // Returning c rather than EOF reports success, so std::cout stays in a good state while its
    // output is dropped.
    int overflow(int c) override { return c; }
};

class QuietCout {
  public:
    // discard_ is declared before saved_, so it is already constructed when its address is handed
    // to std::cout.
    QuietCout() : saved_(std::cout.rdbuf(&discard_)) {}
    // Restores the real buffer on every way out of the scope, including early returns.
    ~QuietCout() { std::cout.rdbuf(saved_); }

  private:
    Discard discard_;
    std::streambuf* saved_;
};

// When the scene last changed (system clock, milliseconds, as the camera stamps its frames), and
// the depth frame last measured.
double shownAtMs = 0;
unsigned long long lastDepthFrame = 0;

void ShowText(const std::string& path, const std::string& toml) {
    // Uses the system clock because it is compared with the camera's frame timestamps in
    // NextFrames.
    shownAtMs = std::chrono::duration<double, std::milli>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
    // The text is written beside the target and then renamed over it, so whoever reads `path` sees
    // either the old scene or the new one, never part of a file.
    const std::string temporary = path + ".new";
    // The temporary stream is flushed and closed at the end of this statement, before the rename.
    std::ofstream(temporary) << toml;
    std::filesystem::rename(temporary, path);
}

void ShowScene(const std::string& path, const SimulatedScene& scene) {
    ShowText(path, visionbench::SceneToml(scene));
}

struct FramePair {
    rs2::depth_frame depth;
    rs2::video_frame color;
};

// A frame set prepared as the service loop prepares it, with a depth frame that is new and was
// taken after the scene last changed: the pipeline repeats a depth frame in the frame sets
// between two of them.
FramePair NextFrames(visionmod::Vision& vision, const rs2::align& alignToDepth) {
    // Skips frame sets that repeat the last measured depth frame and those stamped before the
    // scene last changed, so every result belongs to the current scene.
    rs2::frameset arrived = vision.pipe.wait_for_frames();
    while (arrived.get_depth_frame().get_frame_number() == lastDepthFrame ||
           arrived.get_depth_frame().get_timestamp() <= shownAtMs) {
        arrived = vision.pipe.wait_for_frames();
    }
    lastDepthFrame = arrived.get_depth_frame().get_frame_number();
    // Alignment is done only on the chosen frame set.
    rs2::frameset frames = alignToDepth.process(arrived);
    // The depth goes through the threshold filter and then PolarToCartesian; the colour frame is
    // the one aligned to depth.
    return FramePair{vision.PolarToCartesian(
                         vision.thrFilter.process(frames.get_depth_frame()).as<rs2::depth_frame>()),
                     frames.get_color_frame()};
}

// Nearest-rank percentile on a sorted copy. With 20 values, 0.95 gives ceil(19) - 1 = index 18;
// with 5 values, 0.5 gives ceil(2.5) - 1 = index 2, the middle. An empty list gives 0.
double Percentile(std::vector<double> values, double fraction) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const size_t index =
        static_cast<size_t>(std::ceil(fraction * static_cast<double>(values.size()))) - 1;
    return values[std::min(index, values.size() - 1)];
}

double TimeMeasure(visionmod::Vision& vision, const FramePair& frames, bool pictures) {
    // The measurement's console output is dropped for the whole call, so printing is not part of
    // the time.
    QuietCout quiet;
    const auto start = std::chrono::steady_clock::now();
    // The last argument decides whether this call also writes the three pictures.
    vision.Measure(frames.depth, frames.color, false, pictures);
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

struct Errors {
    std::vector<double> sides;
    std::vector<double> heights;
};

void Summarise(const char* what, const std::vector<double>& errors) {
    double sum = 0;
    double sumAbs = 0;
    double worst = 0;
    for (double e : errors) {
        sum += e;
        sumAbs += std::fabs(e);
        worst = std::max(worst, std::fabs(e));
    }
    // n is at least 1, so an empty list prints zeros instead of dividing by zero.
    const double n = static_cast<double>(std::max<size_t>(errors.size(), 1));
    std::printf("  %-7s mean error %+6.2f mm, mean |error| %5.2f mm, worst |error| %5.2f mm\n",
                what, sum / n, sumAbs / n, worst);
}

// The realistic camera's features, each alone and then all of them (realistic.toml), on the box
// of realistic.toml: sizes over several frame sets, and the cost of the three pictures.
constexpr int kFeatureFrameSets = 8;
constexpr int kFeatureTimedCalls = 5;

struct FeatureScene {
    std::string name;
    std::string floorToml;  // the scene without its box, to calibrate on
    std::string toml;
    simcam::Box box;  // the truth
};

// A scene text with its [[box]] tables left out.
std::string WithoutBoxes(const std::string& toml) {
    // Any line whose first non-blank character is '[' starts a new table. A [[box]] header starts
    // a skipped stretch, including the header itself, and any other header ends it.
    std::istringstream lines(toml);
    std::string kept;
    bool inBox = false;
    for (std::string line; std::getline(lines, line);) {
        const size_t start = line.find_first_not_of(" \t");
        if (start != std::string::npos && line[start] == '[') {
            inBox = line.compare(start, 7, "[[box]]") == 0;
        }
        if (!inBox) {
            kept += line + "\n";
        }
    }
    return kept;
}

// A scene text whose [noise] table has `seed`, so that each frame set shows another layout of
// everything random (blotches on dark tops, texture, noise): another box of the same kind.
std::string WithSeed(const std::string& toml, int seed) {
    // Each table header is copied. Right after a [noise] header a new seed line is inserted, and
    // any seed line already in that table is dropped. Text without a [noise] table comes back
    // unchanged.
    std::istringstream lines(toml);
    std::string out;
    bool inNoise = false;
    for (std::string line; std::getline(lines, line);) {
        const size_t start = line.find_first_not_of(" \t");
        if (start != std::string::npos && line[start] == '[') {
            inNoise = line.compare(start, 7, "[noise]") == 0;
            out += line + "\n";
            if (inNoise) {
                out += "seed = " + std::to_string(seed) + "\n";
            }
            continue;
        }
        if (!(inNoise && start != std::string::npos && line.compare(start, 4, "seed") == 0)) {
            out += line + "\n";
        }
    }
    return out;
}

std::vector<FeatureScene> FeatureScenes(const std::string& realisticPath) {
    std::ifstream file(realisticPath);
    // Reads the whole file into one string.
    const std::string realistic((std::istreambuf_iterator<char>(file)),
                                std::istreambuf_iterator<char>());
    // The truth is the file's first box; at(0) throws if the file has no box.
    const simcam::Box box = simcam::ParseScene(realistic, realisticPath).boxes.at(0);
    std::ostringstream boxToml;
    // The box is printed again as TOML so that every single-feature scene carries the same box.
    boxToml << "[[box]]\nlength = " << box.length << "\nwidth = " << box.width
            << "\nheight = " << box.height << "\nx = " << box.x << "\ny = " << box.y
            << "\nrotation = " << box.rotation << "\n";
    struct Feature {
        const char* name;
        const char* camera;
        const char* box;
        const char* noise;
    };
    // Each feature fills at most one of three slots, each a key for one table: [camera], [[box]]
    // or [noise]. An empty slot adds nothing.
    const Feature features[] = {
        {"none", "", "", ""},
        {"tilt [2.0, -1.5]", "tilt = [2.0, -1.5]", "", ""},
        {"texture", "texture = true", "", ""},
        {"noise 1.45 mm at 1 m", "", "", "sigma_at_1m = 1.45"},
        {"noise, correlated 4 px", "", "", "sigma_at_1m = 1.45\ncorrelation = 4"},
        {"flying pixels", "", "", "flying_pixels = true"},
        {"shadows", "", "", "shadows = true"},
        {"dark top", "", "surface = \"dark\"", ""},
        {"shiny top", "", "surface = \"shiny\"", ""},
    };
    std::vector<FeatureScene> scenes;
    for (const Feature& feature : features) {
        // std::to_string prints the double with six decimals, for example 1500.000000.
        const std::string head =
            "[camera]\nfloor_distance = " + std::to_string(kFloor) + "\n" + feature.camera + "\n";
        // Every scene gets a [noise] table, even an empty one, so WithSeed always has a place to
        // put the seed.
        const std::string noise = std::string("[noise]\n") + feature.noise + "\n";
        std::string withBox = head + boxToml.str();
        // The box snippet follows the box keys directly, so it lands inside the [[box]] table; the
        // [noise] table comes after it.
        withBox.append(feature.box).append("\n").append(noise);
        // The floor text is the same head and noise without the box, so calibration sees the same
        // camera features.
        scenes.push_back({feature.name, head + noise, withBox, box});
    }
    // Every feature at once, taken from the file itself, and calibrated on the same text with its
    // boxes removed.
    scenes.push_back({"all (realistic.toml)", WithoutBoxes(realistic), realistic, box});
    return scenes;
}

size_t FileSize(const std::string& path) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    // 0 when the file is missing or its size cannot be read.
    return error ? 0 : static_cast<size_t>(size);
}

const char* NameOf(BoxMethod method) {
    // Every method other than kTopFace prints as "outline".
    return method == BoxMethod::kTopFace ? "top-face" : "outline";
}

// One row of the table: `method` calibrated on the scene's floor and measuring its box; the
// median time of Measure with the pictures, nothing when the calibration failed.
std::optional<double> RunFeature(visionmod::Vision& vision, const rs2::align& alignToDepth,
                                 const std::string& scenePath, const FeatureScene& scene,
                                 BoxMethod method) {
    Measurement* record = Measurement::getInstance();
    vision.measuringMethod = method;
    ShowText(scenePath, scene.floorToml);
    // Resets the threshold filter's maximum distance to 16 before every calibration, so each scene
    // starts FixMaxDistance from the same setting.
    vision.thrFilter.set_option(RS2_OPTION_MAX_DISTANCE, 16.0f);
    {
        QuietCout quiet;
        // The frames come from the floor-only scene just shown.
        if (!vision.FixMaxDistance(NextFrames(vision, alignToDepth).depth)) {
            std::printf("%-24s %-9s calibration failed\n", scene.name.c_str(), NameOf(method));
            return std::nullopt;
        }
    }
    // The true sides are sorted longer first, like the measured sides below.
    const double trueSizes[3] = {std::max(scene.box.length, scene.box.width),
                                 std::min(scene.box.length, scene.box.width), scene.box.height};
    double sum[3] = {0, 0, 0};
    double worst[3] = {0, 0, 0};
    int measured = 0;
    std::vector<double> plain;
    std::vector<double> pictures;
    for (int set = 0; set < kFeatureFrameSets; ++set) {
        // Seed set + 1 changes the scene text on every frame set, so NextFrames waits for frames
        // of the new layout.
        ShowText(scenePath, WithSeed(scene.toml, set + 1));
        const FramePair frames = NextFrames(vision, alignToDepth);
        TimeMeasure(vision, frames, false);
        // Results are read from the Measurement singleton after the call; a zero x or y counts the
        // frame set as missed.
        if (record->x != 0 && record->y != 0) {
            const double sizes[3] = {std::max<float>(record->x, record->y),
                                     std::min<float>(record->x, record->y), record->z};
            for (int i = 0; i < 3; ++i) {
                sum[i] += sizes[i] - trueSizes[i];
                worst[i] = std::max(worst[i], std::fabs(sizes[i] - trueSizes[i]));
            }
            ++measured;
        }
        // Timing runs only on the first frame set, reusing its frames, and alternates the calls
        // without and with pictures.
        for (int call = 0; set == 0 && call < kFeatureTimedCalls; ++call) {
            plain.push_back(TimeMeasure(vision, frames, false));
            pictures.push_back(TimeMeasure(vision, frames, true));
        }
    }
    // At least 1, so a feature with every frame set missed does not divide by zero; its columns
    // then print "-".
    const double n = std::max(measured, 1);
    char meanText[40];
    char worstText[40];
    char missedText[16];
    std::snprintf(meanText, sizeof meanText, "%+.1f/%+.1f/%+.1f", sum[0] / n, sum[1] / n,
                  sum[2] / n);
    std::snprintf(worstText, sizeof worstText, "%.1f/%.1f/%.1f", worst[0], worst[1], worst[2]);
    std::snprintf(missedText, sizeof missedText, "%d/%d", kFeatureFrameSets - measured,
                  kFeatureFrameSets);
    // Sizes of the files the last picture calls left at these paths; a file that is missing counts
    // as 0.
    const size_t colour = FileSize("/tmp/ColorImage.png");
    const size_t all =
        colour + FileSize("/tmp/DepthImage.png") + FileSize(CoreParams::getInstance()->PhotoPath);
    std::printf("%-24s %-9s %-21s %-16s %-7s %-9.2f %-11.1f %-9zu %-10zu\n", scene.name.c_str(),
                NameOf(method), measured > 0 ? meanText : "-", measured > 0 ? worstText : "-",
                missedText, Percentile(plain, 0.5), Percentile(pictures, 0.5), colour / 1024,
                all / 1024);
    // The median with pictures is passed back for the comparison of methods across all scenes.
    return Percentile(pictures, 0.5);
}

// Each method in turn on each scene, so that both meet the same load on the machine.
void RunFeatures(visionmod::Vision& vision, const rs2::align& alignToDepth,
                 const std::string& scenePath, const std::string& realisticPath) {
    std::printf(
        "\nRealistic camera: the box of %s, each feature alone and then all together, measured "
        "by both methods.\nErrors over %d frame sets, each with its own seed (another layout of "
        "everything random): longer side, shorter side, height;\nmean and worst in mm; "
        "'missed': frame sets without sides. Pictures: median ms per Measure call without and "
        "with\nthe three pictures (%d calls each), and their sizes.\n\n",
        realisticPath.c_str(), kFeatureFrameSets, kFeatureTimedCalls);
    std::printf("%-24s %-9s %-21s %-16s %-7s %-9s %-11s %-9s %-10s\n", "feature", "method",
                "mean error L/W/H", "worst |L/W/H|", "missed", "ms plain", "ms pictures",
                "colour KB", "all 3 KB");
    std::map<BoxMethod, std::vector<double>> withPictures;
    // The configured method is saved here and restored after the loop, so the runs below do not
    // change it.
    const BoxMethod chosen = vision.measuringMethod;
    for (const FeatureScene& scene : FeatureScenes(realisticPath)) {
        // Both methods run back to back on each scene, so they meet the same load.
        for (const BoxMethod method : {BoxMethod::kOutline, BoxMethod::kTopFace}) {
            if (const auto ms = RunFeature(vision, alignToDepth, scenePath, scene, method)) {
                withPictures[method].push_back(*ms);
            }
        }
    }
    vision.measuringMethod = chosen;
    // Medians of the per-scene medians; 0 when every calibration for that method failed.
    const double outline = Percentile(withPictures[BoxMethod::kOutline], 0.5);
    const double topFace = Percentile(withPictures[BoxMethod::kTopFace], 0.5);
    std::printf(
        "\nMeasure with the three pictures, median over these scenes: outline %.1f ms, top-face "
        "%.1f ms: %.2f times the outline method's.\n",
        outline, topFace, outline > 0 ? topFace / outline : 0);
}

}  // namespace

int main() {
    // A directory per process id, so runs started at the same time keep their files apart.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("vision-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string scenePath = dir / "scene.toml";
    // Points the simulated camera at the scene file before Vision is created and started.
    setenv("SIMCAM_SCENE", scenePath.c_str(), 1);
    CoreParams::getInstance()->PhotoPath = dir / "photo.png";
    // An empty scene file exists before the camera starts reading it.
    ShowScene(scenePath, SimulatedScene{});

    visionmod::Vision vision;
    {
        QuietCout quiet;
        if (!vision.Init()) {
            std::fprintf(stderr, "vision-bench: the simulated camera did not start\n");
            return 1;
        }
    }
    const rs2::align alignToDepth(RS2_STREAM_DEPTH);
    // Intrinsics of the processed depth frame, which PredictMeasure uses for each scene's outline.
    const rs2_intrinsics intrinsics = NextFrames(vision, alignToDepth)
                                          .depth.get_profile()
                                          .as<rs2::video_stream_profile>()
                                          .get_intrinsics();
    Measurement* record = Measurement::getInstance();

    std::printf(
        "vision-bench: Measure on simulated scenes, floor %.0f mm, depth %d x %d, "
        "fx %.1f fy %.1f, measuring parameters at their defaults.\n",
        kFloor, intrinsics.width, intrinsics.height, intrinsics.fx, intrinsics.fy);
    std::printf(
        "Sizes: mean over %d frame sets, sides longer first; 'outline' is what the "
        "algorithm gives for the box's exact outline (no pixels).\n",
        kFrameSetsPerScene);
    std::printf(
        "Times per Measure call: median / 95th percentile in ms, %d calls without "
        "pictures, %d with the three pictures.\n\n",
        kTimedCalls, kTimedCallsWithPictures);
    std::printf("%-26s %-15s %-15s %-21s %-21s %-6s %-13s %-13s\n", "scene", "true LxWxH",
                "outline LxW", "measured LxWxH", "error L/W/H mm", "hands", "ms plain",
                "ms pictures");

    Errors errors;
    std::vector<double> plainTimes;
    std::vector<double> pictureTimes;
    for (const BenchScene& benchScene : Scenes()) {
        // The floor gets the scene's noise too, so calibration sees the same noise as the
        // measurement.
        SimulatedScene floor;
        floor.floorDistance = kFloor;
        floor.noiseAt1m = benchScene.noise;
        ShowScene(scenePath, floor);
        vision.thrFilter.set_option(RS2_OPTION_MAX_DISTANCE, 16.0f);
        bool calibrated;
        {
            QuietCout quiet;
            calibrated = vision.FixMaxDistance(NextFrames(vision, alignToDepth).depth);
        }
        // A failed calibration ends the whole run with status 1.
        if (!calibrated) {
            std::fprintf(stderr, "vision-bench: calibration failed for %s\n",
                         benchScene.name.c_str());
            return 1;
        }

        // A copy of the calibrated floor with the box added, so only the box changes between
        // calibration and measurement.
        SimulatedScene shown = floor;
        shown.boxes.push_back(benchScene.box);
        ShowScene(scenePath, shown);
        double longer = 0;
        double shorter = 0;
        double height = 0;
        bool hands = false;
        std::vector<double> scenePlain;
        std::vector<double> scenePictures;
        // Sizes are summed over all three frame sets. Set 0 adds 19 more plain calls, for 20 in
        // all, and 5 calls with pictures.
        for (int set = 0; set < kFrameSetsPerScene; ++set) {
            const FramePair frames = NextFrames(vision, alignToDepth);
            scenePlain.push_back(TimeMeasure(vision, frames, false));
            // The record holds the result of the untimed-output Measure just called; the extra
            // timed calls on set 0 run after it is read.
            longer += std::max<float>(record->x, record->y);
            shorter += std::min<float>(record->x, record->y);
            height += record->z;
            // "yes" if any frame set reported hands.
            hands = hands || record->MEASURE_ERROR_HANDS_DETECTED;
            if (set == 0) {
                for (int call = 1; call < kTimedCalls; ++call) {
                    scenePlain.push_back(TimeMeasure(vision, frames, false));
                }
                for (int call = 0; call < kTimedCallsWithPictures; ++call) {
                    scenePictures.push_back(TimeMeasure(vision, frames, true));
                }
            }
        }
        longer /= kFrameSetsPerScene;
        shorter /= kFrameSetsPerScene;
        height /= kFrameSetsPerScene;

        const BoxOnFloor& box = benchScene.box;
        const double trueLonger = std::max(box.length, box.width);
        const double trueShorter = std::min(box.length, box.width);
        // The exact-geometry outline uses PredictMeasure's default cut height.
        const visionbench::Expected outline = visionbench::PredictMeasure(box, kFloor, intrinsics);
        char trueText[32];
        char outlineText[32];
        char measuredText[32];
        char errorText[32];
        char plainText[32];
        char picturesText[32];
        std::snprintf(trueText, sizeof trueText, "%.0fx%.0fx%.0f", trueLonger, trueShorter,
                      box.height);
        std::snprintf(outlineText, sizeof outlineText, "%.1fx%.1f", std::max(outline.x, outline.y),
                      std::min(outline.x, outline.y));
        std::snprintf(measuredText, sizeof measuredText, "%.1fx%.1fx%.1f", longer, shorter, height);
        std::snprintf(errorText, sizeof errorText, "%+.1f/%+.1f/%+.1f", longer - trueLonger,
                      shorter - trueShorter, height - box.height);
        std::snprintf(plainText, sizeof plainText, "%.2f/%.2f", Percentile(scenePlain, 0.5),
                      Percentile(scenePlain, 0.95));
        std::snprintf(picturesText, sizeof picturesText, "%.1f/%.1f",
                      Percentile(scenePictures, 0.5), Percentile(scenePictures, 0.95));
        std::printf("%-26s %-15s %-15s %-21s %-21s %-6s %-13s %-13s\n", benchScene.name.c_str(),
                    trueText, outlineText, measuredText, errorText, hands ? "yes" : "no", plainText,
                    picturesText);

        // Each scene adds two side errors and one height error to the overall summary.
        errors.sides.push_back(longer - trueLonger);
        errors.sides.push_back(shorter - trueShorter);
        errors.heights.push_back(height - box.height);
        plainTimes.insert(plainTimes.end(), scenePlain.begin(), scenePlain.end());
        pictureTimes.insert(pictureTimes.end(), scenePictures.begin(), scenePictures.end());
    }

    // Scenes() is called again only to count the scenes.
    std::printf("\nOverall, %zu scenes:\n", Scenes().size());
    Summarise("sides", errors.sides);
    Summarise("heights", errors.heights);
    std::printf(
        "  time per Measure: median %.2f ms, p95 %.2f ms without pictures; "
        "median %.1f ms, p95 %.1f ms with pictures\n",
        Percentile(plainTimes, 0.5), Percentile(plainTimes, 0.95), Percentile(pictureTimes, 0.5),
        Percentile(pictureTimes, 0.95));
    // The feature table runs after the bench scenes, on the same camera and scene file.
    RunFeatures(vision, alignToDepth, scenePath, REALISTIC_SCENE);

    // A last scene with noise for the picture-step figures; its floor distance is left at
    // SimulatedScene's default.
    SimulatedScene textured;
    textured.noiseAt1m = 1.45;
    textured.boxes.push_back(BoxOnFloor{400, 300, 200, 0, 0, 0});
    ShowScene(scenePath, textured);
    const FramePair frames = NextFrames(vision, alignToDepth);
    const rs2::video_frame colorized = vision.colorFilter.colorize(frames.depth);
    const cv::Size size(colorized.get_width(), colorized.get_height());
    // The clone gives the depth picture its own pixels, independent of the colorized frame.
    visionbench::PrintPictureStepFigures(visionmod::BgrPicture(frames.color, size).picture,
                                         visionmod::WrapPixels(colorized, size).clone(), kFloor,
                                         dir);
    // The temporary directory and every file written into it are removed at the end of a
    // successful run.
    std::filesystem::remove_all(dir);
    return 0;
}
