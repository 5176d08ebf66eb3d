// station-web's cost on a running station: its CPU use with no page open, with pages open and
// nothing happening, and with pages open while the core commits a result every second; how long
// a commit takes to reach the pages; and what it writes to storage.
//
//   web-bench [--pages N] [--seconds N] [--idle SECONDS]
//
// The station is laid out as the tests lay theirs out, with the results log on. This program
// plays the core's part (a measurement with its JPEG picture committed to the log every second,
// the health file rewritten every five seconds) and the pages' part (PageClient.h), so that the
// CPU counted is station-web's alone.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "CommandLine.h"
#include "Files.h"
#include "PageClient.h"
#include "ProcessStats.h"
#include "ResultsWriter.h"
#include "StationDir.h"
#include "StationStatus.h"
#include "TempDir.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using stationresults::Picture;
using stationresults::RecordContent;

struct Options {
    int pages = 8;
    int seconds = 30;
    int idleSeconds = 10;
};

std::optional<int> ParseOptions(int argc, char* argv[], Options& options) {
    CLI::App app(
        "Runs station-web of this build on a station whose log gains a result every second, "
        "with pages open, and prints its CPU use, the commit-to-page latency and what it "
        "writes to storage.",
        "web-bench");
    stationcli::Standardise(app);
    app.add_option("--pages", options.pages, "pages open at once (at most 16 streams)")
        ->check(stationcli::WholeNumberFrom(1))
        ->capture_default_str();
    app.add_option("--seconds", options.seconds, "seconds of a result every second")
        ->check(stationcli::WholeNumberFrom(1))
        ->capture_default_str();
    app.add_option("--idle", options.idleSeconds, "seconds over which idle CPU use is taken")
        ->check(stationcli::WholeNumberFrom(1))
        ->capture_default_str();
    return stationcli::Parse(app, argc, argv);
}

std::int64_t NowUtcMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// A picture that compresses like the core's annotated colour picture: a floor with texture and
// sensor noise, a box, its outline and its sizes.
Picture CameraPicture(int n) {
    cv::Mat image(720, 1280, CV_8UC3);
    cv::randn(image, cv::Scalar(110, 115, 120), cv::Scalar(3, 3, 3));
    const cv::Rect box(400 + (n % 7) * 10, 200, 420, 300);
    image(box) += cv::Scalar(40, 60, 90);
    cv::rectangle(image, box, cv::Scalar(0, 255, 0), 3);
    cv::putText(image, "400 x 300 x 200 mm", cv::Point(box.x, box.y - 12), cv::FONT_HERSHEY_SIMPLEX,
                1.0, cv::Scalar(0, 255, 0), 2);
    std::vector<std::uint8_t> bytes;
    cv::imencode(".jpg", image, bytes, {cv::IMWRITE_JPEG_QUALITY, 90});
    return Picture{stationresults::PictureFormat::kJpeg, bytes};
}

RecordContent Measurement(int n) {
    RecordContent content;
    content.status = true;
    content.x = 300 + n % 5;
    content.y = 400;
    content.z = 200;
    content.w = 1250 + n;
    content.method = "top-face";
    content.parameters = R"({"DRAW_SIZE":true,"MAX_DEPTH":1500.0})";
    content.softwareVersion = "0.1.0";
    content.cameraSerial = "SIM0001";
    return content;
}

// The core's health file, as the core rewrites it.
void WriteHealth(const std::string& path, const std::string& database) {
    stationresults::StationStatus status;
    status.updatedUtcMs = NowUtcMs();
    status.startedUtcMs = status.updatedUtcMs;
    status.camera = stationresults::kModuleUp;
    status.scales = stationresults::kModuleUp;
    status.database = database;
    stationresults::WriteStatusFile(path, status);
}

// Every file below `dir` but what the core writes (the log, its health file), with its size and
// time.
std::map<std::string, std::pair<std::uintmax_t, std::int64_t>> Files(const std::string& dir) {
    std::map<std::string, std::pair<std::uintmax_t, std::int64_t>> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
        const std::string path = entry.path();
        if (entry.is_regular_file() && path.rfind(dir + "/results/", 0) != 0 &&
            path != dir + "/exchange/status.json") {
            struct stat info {};
            ::stat(path.c_str(), &info);
            files[path] = {entry.file_size(),
                           info.st_mtim.tv_sec * 1000000000LL + info.st_mtim.tv_nsec};
        }
    }
    return files;
}

double Percentile(std::vector<double> values, double share) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[static_cast<size_t>(share * static_cast<double>(values.size() - 1))];
}

class Bench {
  public:
    explicit Bench(const Options& options) : options_(options) {
        stationdir::LayOut(dir_.path(), stationdir::DefaultSettings(),
                           harness::ReadFile(SOURCE_DIR "/configs/mock.png"));
        std::filesystem::create_directory(dir_ / "results");
        harness::WriteFile(dir_ / "configs/appconfig.toml",
                           harness::ReadFile(dir_ / "configs/appconfig.toml") +
                               "\n[results]\ndatabase = \"results/results.db\"\n"
                               "[web]\nlisten = \"127.0.0.1:0\"\n");
        stationresults::WriterOptions writer;
        writer.databasePath = dir_ / "results/results.db";
        writer_ = std::make_unique<stationresults::ResultsWriter>(writer);
        // A history to page through, as on a station that has run a while.
        for (int n = 0; n < 100; ++n) {
            writer_->Append(Measurement(n), n % 10 == 0 ? CameraPicture(n) : Picture{});
        }
        WriteHealth(dir_ / "exchange/status.json", writer.databasePath);
    }

    int Run() {
        const auto before = Files(dir_.path());
        const std::string command = std::string(WEB_BINARY) + " --dir " + dir_.path() + " --page " +
                                    SOURCE_DIR "/apps/station-web/page";
        const bool confined = ::geteuid() == 0;
        if (confined) {
            // As its unit runs it: every file system on a disk read-only, in a mount namespace
            // of its own.
            web_ = std::make_unique<harness::ChildProcess>(
                "/usr/bin/unshare",
                std::vector<std::string>{
                    "--mount", "--propagation", "private", "/bin/sh", "-c",
                    "awk '$1 ~ \"^/dev/\" { print $2 }' /proc/self/mounts | while read -r m; do "
                    "mount -o remount,bind,ro \"$m\"; done && exec " +
                        command});
        } else {
            web_ = std::make_unique<harness::ChildProcess>(
                "/bin/sh", std::vector<std::string>{"-c", "exec " + command});
        }
        if (!web_->WaitForOutput("serving http://")) {
            std::cerr << "web-bench: station-web did not start: " << web_->Errors();
            return 1;
        }
        const std::string out = web_->Output();
        const int port = std::stoi(out.substr(out.rfind(':', out.find("/ from")) + 1));
        const pid_t pid = web_->pid();
        const std::int64_t writtenAtStart = harness::StorageWrites(pid);

        std::printf("station-web %s, %d pages, a result with its picture every second, %s\n",
                    STATION_VERSION, options_.pages,
                    confined ? "every disk read-only to it, as its unit runs it"
                             : "run as is (not root: no read-only mount namespace)");
        std::printf("picture: %zu KB JPEG, 1280 x 720\n", CameraPicture(0).bytes.size() / 1024);
        std::printf("CPU, no page open, %d s: %.2f %% of one core\n", options_.idleSeconds,
                    Quiet(pid, options_.idleSeconds));

        std::vector<std::unique_ptr<webbench::PageClient>> pages;
        pages.reserve(static_cast<size_t>(options_.pages));
        for (int n = 0; n < options_.pages; ++n) {
            pages.push_back(std::make_unique<webbench::PageClient>(port));
        }
        std::printf("CPU, %d pages open, nothing new, %d s: %.2f %% of one core\n", options_.pages,
                    options_.idleSeconds, Quiet(pid, options_.idleSeconds));

        std::map<std::int64_t, Clock::time_point> committed;
        const double busy = Busy(pid, committed);
        std::this_thread::sleep_for(1s);
        std::vector<double> latencies;
        int failures = 0;
        int pictures = 0;
        for (const auto& page : pages) {
            const auto seen = page->Seen();
            for (const auto& [id, at] : committed) {
                const auto shown = seen.find(id);
                if (shown != seen.end()) {
                    latencies.push_back(
                        std::chrono::duration<double, std::milli>(shown->second - at).count());
                }
            }
            failures += page->Failures();
            pictures += page->PicturesFetched();
        }
        std::printf(
            "CPU, %d pages open, a result a second, %d s: %.2f %% of one core (target: 5 %%)\n",
            options_.pages, options_.seconds, busy);
        std::printf(
            "commit to event on the pages: median %.1f ms, 95th percentile %.1f ms, max %.1f ms "
            "(%zu of %zu deliveries; %d pictures fetched, %d requests failed)\n",
            Percentile(latencies, 0.5), Percentile(latencies, 0.95), Percentile(latencies, 1.0),
            latencies.size(), committed.size() * pages.size(), pictures, failures);
        std::printf("resident memory: %.1f MB\n",
                    static_cast<double>(harness::ResidentKb(pid)) / 1024.0);

        const std::int64_t written = harness::StorageWrites(pid);
        pages.clear();
        const auto after = Files(dir_.path());
        std::printf("written to storage by station-web (/proc/PID/io write_bytes): %s\n",
                    written < 0 || writtenAtStart < 0
                        ? "cannot be read"
                        : (std::to_string(written - writtenAtStart) + " bytes").c_str());
        std::printf("files it created or changed outside the log: %s\n",
                    before == after ? "none" : "SOME (a fault)");
        return before == after && written == writtenAtStart ? 0 : 1;
    }

  private:
    // CPU use over `seconds` while only the health file changes, as the core rewrites it.
    double Quiet(pid_t pid, int seconds) {
        const double cpu = harness::CpuSeconds(pid);
        const auto start = Clock::now();
        for (int n = 0; n < seconds; ++n) {
            if (n % 5 == 0) {
                WriteHealth(dir_ / "exchange/status.json", dir_ / "results/results.db");
            }
            std::this_thread::sleep_until(start + std::chrono::seconds(n + 1));
        }
        return 100.0 * (harness::CpuSeconds(pid) - cpu) /
               std::chrono::duration<double>(Clock::now() - start).count();
    }

    // CPU use while a result is committed every second; the time of each commit in `committed`.
    double Busy(pid_t pid, std::map<std::int64_t, Clock::time_point>& committed) {
        const double cpu = harness::CpuSeconds(pid);
        const auto start = Clock::now();
        for (int n = 0; n < options_.seconds; ++n) {
            if (n % 5 == 0) {
                WriteHealth(dir_ / "exchange/status.json", dir_ / "results/results.db");
            }
            const Picture picture = CameraPicture(n);
            const stationresults::Record record = writer_->Append(Measurement(n), picture);
            committed[record.id] = Clock::now();
            std::this_thread::sleep_until(start + std::chrono::seconds(n + 1));
        }
        return 100.0 * (harness::CpuSeconds(pid) - cpu) /
               std::chrono::duration<double>(Clock::now() - start).count();
    }

    Options options_;
    harness::TempDir dir_;
    std::unique_ptr<stationresults::ResultsWriter> writer_;
    std::unique_ptr<harness::ChildProcess> web_;
};

}  // namespace

// NOLINTNEXTLINE(bugprone-exception-escape)
int main(int argc, char* argv[]) {
    Options options;
    if (const auto status = ParseOptions(argc, argv, options)) {
        return *status;
    }
    Bench bench(options);
    return bench.Run();
}
