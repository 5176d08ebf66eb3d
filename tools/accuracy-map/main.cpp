// accuracy-map: runs both box-measuring methods (outline and top-face) on the same simulated
// frames over a grid of box positions across the measuring region, sizes, turns, camera
// conditions and regions, and prints how often each measures within 5 mm and 2 mm, its errors by
// size class, how often it flags boxes over the region's border, and its time per frame; writes
// every scene's figures to a CSV file and a heat map of the worst error per position.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "Grid.h"
#include "HeatMap.h"
#include "Report.h"
#include "Runner.h"

namespace {

using accuracymap::CameraKind;
using accuracymap::GridOptions;

// Maps each given name to the item of `all` whose nameOf matches, in the order given, so a
// repeated name yields the item twice. The first unknown name throws CLI::ValidationError as
// "unknown <what>: <name>", which Run turns into a refusal of the command line.
template <typename T, typename Name>
std::vector<T> Chosen(const std::vector<std::string>& names, const std::vector<T>& all, Name nameOf,
                      const char* what) {
    std::vector<T> chosen;
    for (const std::string& name : names) {
        const auto found = std::find_if(all.begin(), all.end(),
                                        [&](const T& item) { return nameOf(item) == name; });
        if (found == all.end()) {
            throw CLI::ValidationError(std::string("unknown ") + what + ": " + name);
        }
        chosen.push_back(*found);
    }
    return chosen;
}

// The named size classes, or sizes given as LxWxH.
std::vector<accuracymap::SizeClass> SizesNamed(const std::vector<std::string>& names) {
    std::vector<accuracymap::SizeClass> chosen;
    const std::vector<accuracymap::SizeClass> all = accuracymap::AllSizes();
    for (const std::string& name : names) {
        double length = 0;
        double width = 0;
        double height = 0;
        char end = 0;
        // sscanf returns exactly 3 only for three numbers with nothing after them. "300x220x10"
        // gives 3, while "300x220x10mm" also fills `end` and gives 4. That text, a side of 0 or
        // less, or a height of 1400 or more falls through to the lookup of named classes and fails
        // there.
        if (std::sscanf(name.c_str(), "%lfx%lfx%lf%c", &length, &width, &height, &end) == 3 &&
            length > 0 && width > 0 && height > 0 && height < 1400) {
            // The class keeps the typed text as its name, so reports show "300x220x10".
            chosen.push_back({name, length, width, height});
            continue;
        }
        const auto found =
            std::find_if(all.begin(), all.end(),
                         [&](const accuracymap::SizeClass& s) { return s.name == name; });
        if (found == all.end()) {
            throw CLI::ValidationError("unknown size: " + name);
        }
        chosen.push_back(*found);
    }
    return chosen;
}

// Counts a grid's scenes by summing, over every condition, the plans made for it. Run calls it for
// the chosen grid before the run, and for the full grid to estimate the full run's time.
size_t SceneCount(const GridOptions& options) {
    size_t count = 0;
    unsigned seed = 0;
    for (const auto& condition : accuracymap::Conditions(options)) {
        count += accuracymap::Plans(options, condition, seed).size();
    }
    return count;
}

int Run(int argc, char** argv) {
    CLI::App app(
        "Runs the outline and the top-face box measurement on the same simulated frames over a "
        "grid of scenes and prints, per method, the share of in-region scenes within 5 mm and "
        "2 mm on all three sizes, the errors by size class, the share of boxes over the region's "
        "border that are flagged, and the median time per frame; writes scenes.csv and a heat "
        "map per method and region into the output folder. Without options it runs the full "
        "grid; the options choose a part of it.",
        "accuracy-map");
    stationcli::Standardise(app);
    // The full grid supplies every default, and an option given on the command line replaces only
    // its own field, so `--step 100` alone runs the full grid at 100 mm spacing.
    const GridOptions full = accuracymap::FullGrid();
    GridOptions options = full;
    // Sizes, shapes, cameras and regions arrive as names. They become values only after parsing,
    // because each needs a lookup that can fail.
    std::vector<std::string> sizes;
    std::vector<std::string> shapes;
    std::vector<std::string> cameras;
    std::vector<std::string> regions;
    std::string outDir = "accuracy-map";
    int jobs = 1;
    app.add_option("--step", options.stepMm, "mm between box positions (default 50)")
        ->check(CLI::Range(5.0, 2000.0));
    app.add_option("--sizes", sizes,
                   "flat, cube, tall, small, large (default all), or LxWxH in mm such as "
                   "300x220x10")
        ->delimiter(',');
    app.add_option("--rotations", options.rotations, "degrees (default 0,15,30,45)")
        ->delimiter(',')
        ->check(CLI::Range(-360.0, 360.0));
    app.add_option("--tilts", options.tilts, "camera tilt in degrees (default 0,2,5)")
        ->delimiter(',')
        ->check(CLI::Range(0.0, 20.0));
    app.add_option("--floors", options.floors,
                   "the floor's distance below the camera in mm (default 1500)")
        ->delimiter(',')
        ->check(CLI::Range(600.0, 3000.0));
    app.add_option("--cameras", cameras, "ideal, realistic (default both)")->delimiter(',');
    app.add_option("--regions", regions, "default (680 x 550 mm), full (the whole view)")
        ->delimiter(',');
    app.add_option("--surfaces", options.surfaces,
                   "the boxes' tops: matte, dark, shiny (default all)")
        ->delimiter(',')
        ->check(CLI::IsMember(accuracymap::AllSurfaces()));
    app.add_option("--shapes", shapes,
                   "plain, stepped (an item on the box), flap (a lid's flap standing up), lip "
                   "(a lip along an edge), pair (a second box beside it) (default all)")
        ->delimiter(',');
    app.add_option("--frames", options.frames,
                   "depth frames per measurement: the top-face method takes each pixel's mean "
                   "over them (default 1)")
        ->check(CLI::Range(1, 30));
    app.add_option("--jobs", jobs, "threads measuring at once (default 1)")
        ->check(stationcli::WholeNumberFrom(1));
    app.add_option("--out", outDir,
                   "folder for scenes.csv and the heat maps (default accuracy-map)");
    // A returned status means parsing has already ended the run, and that status is the exit code.
    if (const auto status = stationcli::Parse(app, argc, argv)) {
        return *status;
    }
    // A name that matches nothing is refused like any other bad option, before the output folder
    // is made or any scene runs.
    try {
        if (!sizes.empty()) {
            options.sizes = SizesNamed(sizes);
        }
        if (!shapes.empty()) {
            options.shapes = Chosen(
                shapes, accuracymap::AllShapes(),
                [](accuracymap::Shape s) { return accuracymap::NameOf(s); }, "shape");
        }
        if (!cameras.empty()) {
            options.cameras = Chosen(
                cameras, std::vector<CameraKind>{CameraKind::kIdeal, CameraKind::kRealistic},
                [](CameraKind c) { return accuracymap::NameOf(c); }, "camera");
        }
        if (!regions.empty()) {
            options.regions = Chosen(
                regions, accuracymap::AllRegions(),
                [](const accuracymap::RegionChoice& r) { return r.name; }, "region");
        }
    } catch (const CLI::ValidationError& error) {
        return stationcli::Refuse(app, error.what());
    }
    // Only the last folder of the path is made, and an existing one is reused. A missing parent
    // ends the run with code 1.
    if (::mkdir(outDir.c_str(), 0755) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "accuracy-map: cannot create %s: %s\n", outDir.c_str(),
                     std::strerror(errno));
        return 1;
    }

    const size_t scenes = SceneCount(options);
    std::string surfaces;
    for (const std::string& surface : options.surfaces) {
        surfaces += (surfaces.empty() ? "" : ", ") + surface;
    }
    std::string floors;
    for (const double floor : options.floors) {
        // Floors print as whole millimetres, so 1500.4 shows as 1500.
        floors += (floors.empty() ? "" : ", ") + std::to_string(std::lround(floor));
    }
    std::printf(
        "accuracy-map: %zu scenes, box centres %.0f mm apart across the region, floor %s mm "
        "below a D415, %d thread(s), box tops %s, %d depth frame(s) per measurement.\nThe "
        "realistic camera: depth noise 1.45 mm at 1 m correlated over 4 pixels, flying pixels, "
        "shadows. A tilt of t degrees turns the camera by 0.8 t about the image's x axis and "
        "-0.6 t about its y axis.\nThe truth is the box that encloses everything in the scene. "
        "In region: one object, its footprint wholly inside the region's rectangle on the floor "
        "and all of it in view; it must be measured within 5 mm or flagged. Every other scene "
        "(over the border, two objects) must be flagged. Flagged: the hands flag, or a size "
        "answered as 0 (the empty flags).\n",
        scenes, options.stepMm, floors.c_str(), jobs, surfaces.c_str(), options.frames);
    // Flushing sends the header out before the progress line on stderr, which would otherwise come
    // first while stdout is buffered.
    std::fflush(stdout);
    const auto start = std::chrono::steady_clock::now();
    std::vector<accuracymap::Record> records;
    try {
        // The progress callback rewrites one stderr line with a carriage return and ends the line
        // once every scene is done. A failure inside the grid run ends the tool with code 1 before
        // anything is written.
        records = accuracymap::RunGrid(options, jobs, [&](size_t done, size_t total) {
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            std::fprintf(stderr, "\r%zu / %zu scenes, %.0f s", done, total, seconds);
            if (done == total) {
                std::fprintf(stderr, "\n");
            }
        });
    } catch (const std::exception& error) {
        std::fprintf(stderr, "accuracy-map: %s\n", error.what());
        return 1;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    // The summary is printed before any file is written, so it is seen even when the CSV cannot be
    // written. The heat maps are written only after the CSV, and each path they return is added to
    // the "Wrote" line.
    accuracymap::PrintSummary(records, stdout);
    const std::string csv = outDir + "/scenes.csv";
    if (!accuracymap::WriteCsv(records, csv)) {
        std::fprintf(stderr, "accuracy-map: cannot write %s\n", csv.c_str());
        return 1;
    }
    std::printf("\nWrote %s", csv.c_str());
    for (const std::string& path : accuracymap::WriteHeatMaps(records, options, outDir)) {
        std::printf(", %s", path.c_str());
    }
    // The estimate scales this run's time per scene to the full grid at the same thread count. For
    // example, 200 scenes in 100 s is 0.5 s a scene, so a full grid of 12000 scenes shows about
    // 100 min. std::max keeps an empty run from dividing by zero.
    const size_t fullScenes = SceneCount(full);
    std::printf(
        ".\n%zu scenes in %.0f s (%.0f ms per scene with %d thread(s): rendering and both "
        "methods); the full grid of %zu scenes takes about %.0f min at this rate.\n",
        records.size(), seconds,
        1000 * seconds / std::max(1.0, static_cast<double>(records.size())), jobs, fullScenes,
        seconds / std::max(1.0, static_cast<double>(records.size())) *
            static_cast<double>(fullScenes) / 60);
    return 0;
}

}  // namespace

// What escapes the run (a file that cannot be written, memory running out) ends it with a message.
int main(int argc, char** argv) {
    // Run returns its own exit codes. Anything thrown past it, of a known type or not, gives exit
    // code 1 after a message.
    try {
        return Run(argc, argv);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "accuracy-map: %s\n", error.what());
    } catch (...) {
        std::fprintf(stderr, "accuracy-map: stopped by an unknown error\n");
    }
    return 1;
}
