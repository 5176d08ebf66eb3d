// End-to-end figures of a running station: the real core with the simulated camera and the
// scales simulator, driven through its exchange files as a client drives it.
//
//   station-bench [--requests N] [--measurements N] [--idle SECONDS] [--scene FILE]
//                 [--method outline|top-face]
//
// Prints request-to-response latency for PING and MEASURE (median, 95th percentile, maximum)
// without and with the results log, and what the core writes to storage per MEASURE; the MEASURE
// latency over one and over three depth frames at 30 depth frames a second, the
// automeasure cycle rate, the core's CPU use idle and during automeasure, and its resident
// memory at start and after N measurements.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "BenchStation.h"
#include "CommandLine.h"
#include "Files.h"
#include "ProcessFigures.h"
#include "Wait.h"

namespace {

using Clock = std::chrono::steady_clock;
using harness::ChildProcess;
using harness::Count;
using stationbench::BenchStation;
using stationbench::CpuPercent;
using stationbench::ResidentKiB;
using stationbench::WriteBytes;

constexpr char kMeasure[] = R"({"COMMAND":"MEASURE"})";

struct Options {
    int requests = 100;
    int measurements = 1000;
    int idleSeconds = 10;
    std::string scene = SOURCE_DIR "/simcam/scenes/box-centred.toml";
    std::string method = "outline";
};

// Nothing when the bench goes on; otherwise the status it ends with.
std::optional<int> ParseOptions(int argc, char* argv[], Options& options) {
    CLI::App app(
        "Runs the real core of this build against the simulated camera and scales and "
        "prints its latency, cycle rate, CPU use and memory.",
        "station-bench");
    stationcli::Standardise(app);
    app.add_option("--requests", options.requests,
                   "PING and then MEASURE requests timed, and MEASURE requests over 1 and over 3 "
                   "frames")
        ->check(stationcli::WholeNumberFrom(1))
        ->capture_default_str();
    app.add_option("--measurements", options.measurements,
                   "automeasure cycles after which the memory is read")
        ->check(stationcli::WholeNumberFrom(1))
        ->capture_default_str();
    app.add_option("--idle", options.idleSeconds, "seconds over which the CPU use is taken")
        ->check(stationcli::WholeNumberFrom(1))
        ->capture_default_str();
    app.add_option("--scene", options.scene, "the camera's scene once the box is in")
        ->check(CLI::ExistingFile)
        ->capture_default_str();
    app.add_option("--method", options.method, "the measuring method of every core it starts")
        ->check(CLI::IsMember({"outline", "top-face"}))
        ->capture_default_str();
    return stationcli::Parse(app, argc, argv);
}

double Median(std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

void PrintLatency(const char* name, std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    const auto at = [&](double q) {
        return ms[static_cast<size_t>(std::lround(q * static_cast<double>(ms.size() - 1)))];
    };
    std::printf("%-8s latency over %3zu requests: median %7.1f ms, p95 %7.1f ms, max %7.1f ms\n",
                name, ms.size(), at(0.5), at(0.95), ms.back());
}

std::vector<double> TimeRequests(const BenchStation& station, const std::string& request,
                                 int count) {
    std::vector<double> ms;
    ms.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        ms.push_back(station.Exchange(request));
    }
    return ms;
}

double Mean(const std::vector<double>& ms) {
    double sum = 0;
    for (const double value : ms) {
        sum += value;
    }
    return sum / static_cast<double>(ms.size());
}

// Requests, with automeasure off so that each one meets an idle server; the MEASURE latencies.
std::vector<double> BenchRequests(BenchStation& station, const Options& options,
                                  const std::string& tables, bool withLog) {
    std::printf("%s\n", withLog ? "\nwith the results log ([results], pictures as JPEG):"
                                : "without the results log:");
    auto core =
        station.StartCore({"disable_automeasure"},
                          withLog ? tables + "[results]\ndatabase = \"results.db\"\n" : tables);
    // The measurement the core makes unasked after calibrating is out of the figures.
    station.Exchange(kMeasure);
    std::printf("resident memory after start-up:        %6ld KiB\n", ResidentKiB(core->pid()));
    if (!withLog) {
        std::printf("CPU while idle (%2d s):                  %6.1f %% of one core\n",
                    options.idleSeconds, CpuPercent(core->pid(), options.idleSeconds));
    }
    const std::vector<double> ping =
        TimeRequests(station, R"({"COMMAND":"PING"})", options.requests);
    const long long written = WriteBytes(core->pid());
    std::vector<double> measure = TimeRequests(station, kMeasure, options.requests);
    const double perMeasure =
        static_cast<double>(WriteBytes(core->pid()) - written) / options.requests / 1024;
    PrintLatency("PING", ping);
    PrintLatency("MEASURE", measure);
    std::printf("written to storage per MEASURE (the core's /proc/PID/io): %.1f KB\n", perMeasure);
    std::printf("last MEASURE answer: %s",
                harness::ReadFile(station.File("exchange/response.json")).c_str());
    station.Stop(*core);
    return measure;
}

// MEASURE over one and over three distinct depth frames, both with depth at 30 frames a second:
// what taking several frames adds to the round trip.
void BenchFrames(BenchStation& station, const Options& options) {
    std::printf("\nMEASURE over several depth frames, depth at 30 frames a second, method %s:\n",
                options.method.c_str());
    std::vector<double> medians;
    for (const int frames : {1, 3}) {
        const std::string tables = "[measuring]\nmethod = \"" + options.method +
                                   "\"\nframes = " + std::to_string(frames) +
                                   "\n[camera]\ndepth_fps = 30\n";
        auto core = station.StartCore({"disable_automeasure"}, tables);
        station.Exchange(kMeasure);
        const std::vector<double> ms = TimeRequests(station, kMeasure, options.requests);
        const std::string name = "frames=" + std::to_string(frames);
        PrintLatency(name.c_str(), ms);
        medians.push_back(Median(ms));
        station.Stop(*core);
    }
    std::printf("frames = 3 adds %.1f ms to the median round trip (target: at most 150 ms)\n",
                medians[1] - medians[0]);
}

// Automeasure: the server measures and weighs cycle after cycle on its own.
void BenchAutomeasure(BenchStation& station, const Options& options, const std::string& method) {
    auto core = station.StartCore({}, method);
    const std::string cycle = "ServerJson: File created!: CONTENT:";
    if (!core->WaitForOutput(cycle, std::chrono::seconds(60))) {
        throw std::runtime_error("no automeasure cycle\n" + core->Errors());
    }
    std::printf("\nresident memory after the first cycle:  %6ld KiB\n", ResidentKiB(core->pid()));
    const auto start = Clock::now();
    const size_t startCycles = Count(core->Output(), cycle);
    const double cpu = CpuPercent(core->pid(), options.idleSeconds);
    const size_t cycles = Count(core->Output(), cycle) - startCycles;
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("automeasure cycle rate:                 %6.2f cycles/s (%zu in %.1f s)\n",
                static_cast<double>(cycles) / seconds, cycles, seconds);
    std::printf("CPU during automeasure:                 %6.1f %% of one core\n", cpu);

    const auto wanted = static_cast<size_t>(options.measurements);
    const bool reached = harness::WaitFor([&] { return Count(core->Output(), cycle) >= wanted; },
                                          std::chrono::hours(2));
    std::printf("resident memory after %5zu measurements: %6ld KiB%s\n",
                Count(core->Output(), cycle), ResidentKiB(core->pid()),
                reached ? "" : " (stopped waiting)");
    station.Stop(*core);
}

}  // namespace

// An exception that ends the bench unwinds to here, so that the core and the scales simulator are
// stopped and the station's directory removed on the way, as on every other way out.
int main(int argc, char* argv[]) try {
    Options options;
    if (const auto status = ParseOptions(argc, argv, options)) {
        return *status;
    }
    BenchStation station(options.scene);
    station.StartScales();
    std::printf("camera: simulated, scene %s\nmethod: %s\n\n", options.scene.c_str(),
                options.method.c_str());
    // Without the table the core measures by the outline, as every older settings file.
    const std::string method =
        options.method == "outline" ? "" : "[measuring]\nmethod = \"" + options.method + "\"\n";
    // The same requests against the core without and then with the results log, in one run.
    const std::vector<double> without = BenchRequests(station, options, method, false);
    const std::vector<double> with = BenchRequests(station, options, method, true);
    std::printf("\nMEASURE with the results log against without: median %+.1f %%, mean %+.1f %%\n",
                100.0 * (Median(with) / Median(without) - 1),
                100.0 * (Mean(with) / Mean(without) - 1));
    BenchFrames(station, options);
    BenchAutomeasure(station, options, method);
    return 0;
} catch (const std::exception& error) {
    std::cerr << "station-bench: " << error.what() << "\n";
    return 1;
}
