// Figures of the results log: the commit of one record with its JPEG picture, the bytes written
// per record with and without a picture, and station-results on a log of 300,000 records.
//
//   results-bench [--records N] [--quality Q] [--log-records N] [--runs N] [--dir DIR]
#include <sys/stat.h>
#include <sys/statfs.h>

#include <linux/magic.h>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <simcam/scene.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "BulkLog.h"
#include "ChildProcess.h"
#include "CommandLine.h"
#include "ResultsWriter.h"
#include "TempDir.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace stationresults;

// Defaults shown in the help; the checks in main keep records and runs at least 1 and log records
// at least 2.
struct Options {
    int records = 300;
    int quality = 80;
    int logRecords = 300000;
    int runs = 20;
    std::string dir;
};

double Ms(Clock::duration duration) {
    return std::chrono::duration<double, std::milli>(duration).count();
}

// Nearest-rank quantiles of a sorted copy: with 20 values the median is index lround(9.5) = 10 and
// p95 is index lround(18.05) = 18. Needs at least one value, which the option checks ensure.
std::string Spread(std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    const auto at = [&ms](double q) {
        return ms[static_cast<std::size_t>(std::lround(q * static_cast<double>(ms.size() - 1)))];
    };
    char text[120];
    std::snprintf(text, sizeof text, "median %.2f ms, p95 %.2f ms, max %.2f ms", at(0.5), at(0.95),
                  ms.back());
    return text;
}

// What this process has caused to be written to storage so far (pages it dirtied).
long long WriteBytes() {
    std::ifstream io("/proc/self/io");
    for (std::string line; std::getline(io, line);) {
        if (line.rfind("write_bytes:", 0) == 0) {
            // Skips the 12 characters of "write_bytes:"; stoll passes over the spaces that follow.
            return std::stoll(line.substr(12));
        }
    }
    // -1 when /proc/self/io cannot be read or lacks the line.
    return -1;
}

// The realistic scene's colour frame, as the camera delivers it, in blue-green-red.
cv::Mat CameraPicture() {
    const simcam::Scene scene = simcam::LoadScene(REALISTIC_SCENE);
    const simcam::ColorRenderer renderer(scene, scene.color);
    cv::Mat rgb(scene.color.height, scene.color.width, CV_8UC3);
    // The renderer fills the buffer in red-green-blue; the conversion below gives the
    // blue-green-red order imencode expects.
    renderer.Render(RS2_FORMAT_RGB8, 1, rgb.data);
    cv::Mat bgr;
    cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
    return bgr;
}

Picture Jpeg(const cv::Mat& picture, int quality, double& encodeMs) {
    std::vector<double> times;
    std::vector<uchar> bytes;
    // Twenty encodes give a steadier time; the picture returned holds the last encode's bytes.
    for (int i = 0; i < 20; ++i) {
        const auto start = Clock::now();
        cv::imencode(".jpg", picture, bytes, {cv::IMWRITE_JPEG_QUALITY, quality});
        times.push_back(Ms(Clock::now() - start));
    }
    std::sort(times.begin(), times.end());
    // Index 10 of 20 sorted times, the upper of the two middle ones.
    encodeMs = times[times.size() / 2];
    return Picture{PictureFormat::kJpeg, std::vector<std::uint8_t>(bytes.begin(), bytes.end())};
}

struct Run {
    std::vector<double> commitMs;
    std::vector<double> housekeepMs;
    double bytesPerRecord = 0;
};

long long FileSize(const std::string& path) {
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    // Opened at the end so tellg gives the size; 0 when the file cannot be opened.
    return file ? static_cast<long long>(file.tellg()) : 0;
}

// Commits `records` records to a fresh log in `dir`, each followed by the housekeeping the
// core does after its answer.
Run Commit(const std::string& dir, int records, const Picture& picture) {
    WriterOptions options;
    options.databasePath = dir + "/results.db";
    ResultsWriter writer(options);
    // The first record and its housekeeping create the database and its files before anything is
    // timed or counted.
    writer.Append(resultsbench::SampleMeasurement(0), picture);
    writer.Housekeep();
    Run run;
    // The baseline is taken after the set-up, so bytesPerRecord covers only the timed records:
    // each record's Append and Housekeep, plus anything else the process writes meanwhile.
    const long long written = WriteBytes();
    for (int i = 1; i <= records; ++i) {
        const auto start = Clock::now();
        writer.Append(resultsbench::SampleMeasurement(i), picture);
        const auto committed = Clock::now();
        writer.Housekeep();
        // Commit time ends when Append returns; the housekeeping after it is timed apart.
        run.commitMs.push_back(Ms(committed - start));
        run.housekeepMs.push_back(Ms(Clock::now() - committed));
    }
    // Example: 300 records and 9,000,000 more bytes written give 30,000 bytes per record.
    run.bytesPerRecord = static_cast<double>(WriteBytes() - written) / records;
    return run;
}

double RunTool(const std::vector<std::string>& args,
               std::chrono::milliseconds timeout = harness::kPatience) {
    const auto start = Clock::now();
    harness::ChildProcess tool(STATION_RESULTS_BINARY, args);
    const std::optional<int> status = tool.WaitExit(timeout);
    const double ms = Ms(Clock::now() - start);
    // A timeout leaves status empty, which also compares unequal to 0, so it throws like a nonzero
    // exit.
    if (status != 0) {
        throw std::runtime_error("station-results failed: " + tool.Errors());
    }
    return ms;
}

int Bench(const Options& options) {
    // Created either way; with --dir, every file goes under the given folder instead.
    harness::TempDir temporary;
    const std::string base = options.dir.empty() ? temporary.path() : options.dir;
    struct statfs fs {};
    // Only a note: the figures are still taken on tmpfs.
    if (statfs(base.c_str(), &fs) == 0 && fs.f_type == TMPFS_MAGIC) {
        std::cout << "note: " << base << " is in RAM (tmpfs), which writes nothing to storage; "
                  << "give --dir on a disk for the bytes written\n";
    }
    double encodeMs = 0;
    const cv::Mat camera = CameraPicture();
    const Picture jpeg = Jpeg(camera, options.quality, encodeMs);
    std::printf(
        "picture: the realistic scene's %dx%d colour frame as JPEG quality %d: %zu bytes, "
        "encoded in %.1f ms (median of 20)\n",
        camera.cols, camera.rows, options.quality, jpeg.bytes.size(), encodeMs);

    // Two more fresh directories, so each Commit starts a new log; with --dir, two subfolders of
    // it take their place.
    const harness::TempDir withDir;
    const harness::TempDir withoutDir;
    const std::string with = options.dir.empty() ? withDir.path() : base + "/with-pictures";
    const std::string without = options.dir.empty() ? withoutDir.path() : base + "/without";
    if (!options.dir.empty()) {
        mkdir(with.c_str(), 0755);
        mkdir(without.c_str(), 0755);
    }
    const Run withPicture = Commit(with, options.records, jpeg);
    // An empty Picture gives the same records without a JPEG.
    const Run withoutPicture = Commit(without, options.records, {});
    std::printf("commit of one record with its JPEG, over %d records: %s\n", options.records,
                Spread(withPicture.commitMs).c_str());
    std::printf("commit of one record without a picture:            %s\n",
                Spread(withoutPicture.commitMs).c_str());
    // Housekeeping is reported from the run with pictures only.
    std::printf("housekeeping after each (pruning, checkpoints, the next picture's file): %s\n",
                Spread(withPicture.housekeepMs).c_str());
    std::printf(
        "bytes written per record (/proc/self/io write_bytes, checkpoints included): "
        "with JPEG %.1f KB, without a picture %.1f KB\n",
        withPicture.bytesPerRecord / 1024, withoutPicture.bytesPerRecord / 1024);

    const std::string big = base + "/big.db";
    const auto start = Clock::now();
    // Timed as a whole, the file's creation and the final checkpoint included.
    resultsbench::MakeBulkLog(big, options.logRecords);
    std::printf("a log of %d records made in %.1f s: %.1f MB\n", options.logRecords,
                Ms(Clock::now() - start) / 1000, static_cast<double>(FileSize(big)) / 1e6);
    std::vector<double> list;
    list.reserve(static_cast<std::size_t>(options.runs));
    for (int i = 0; i < options.runs; ++i) {
        // Each run is a fresh process, timed from spawn to exit, under the default bound
        // kPatience.
        list.push_back(RunTool({"list", "--last", "60", "--database", big}));
    }
    std::printf("station-results list --last 60 on it, the whole program: %s over %d runs\n",
                Spread(list).c_str(), options.runs);
    std::printf("station-results verify on it: %.1f s\n",
                RunTool({"verify", "--database", big}, std::chrono::hours(1)) / 1000);
    return 0;
}

}  // namespace

// Every failure of the bench is caught below and reported; only a fault of the command-line
// library while it is set up could throw past here, and the usual abort reports that best.
// NOLINTNEXTLINE(bugprone-exception-escape)
int main(int argc, char* argv[]) {
    CLI::App app(
        "Prints the results log's figures: commit time, bytes written per record, and "
        "station-results on a large log.",
        "results-bench");
    stationcli::Standardise(app);
    Options options;
    app.add_option("--records", options.records, "records committed for the commit figures")
        ->check(stationcli::WholeNumberFrom(1))
        ->capture_default_str();
    app.add_option("--quality", options.quality, "JPEG quality, as the core's jpeg_quality")
        ->check(CLI::Range(1, 100))
        ->capture_default_str();
    app.add_option("--log-records", options.logRecords, "records in the large log")
        ->check(stationcli::WholeNumberFrom(2))
        ->capture_default_str();
    app.add_option("--runs", options.runs, "runs of station-results timed")
        ->check(stationcli::WholeNumberFrom(1))
        ->capture_default_str();
    app.add_option("--dir", options.dir,
                   "an existing folder for the logs, on the storage to measure (default: a "
                   "temporary folder)")
        ->check(CLI::ExistingDirectory);
    // Parse gives a status when parsing decides the program ends there; its value is the exit
    // code.
    if (const auto status = stationcli::Parse(app, argc, argv)) {
        return *status;
    }
    // Any std::exception from the bench, a failed tool run included, becomes a message and exit
    // code 1.
    try {
        return Bench(options);
    } catch (const std::exception& error) {
        std::cerr << "results-bench: " << error.what() << "\n";
        return 1;
    }
}
