// End-to-end figures of a running station: the real core with the simulated camera and the
// scales simulator, driven through its exchange files as a client drives it.
//
//   station-bench [--requests N] [--measurements N] [--idle SECONDS] [--scene FILE]
//
// Prints request-to-response latency for PING and MEASURE (median, 95th percentile, maximum),
// the automeasure cycle rate, the core's CPU use idle and during automeasure, and its resident
// memory at start and after N measurements.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "CommandLine.h"
#include "ExchangeClient.h"
#include "Files.h"
#include "StationDir.h"
#include "TempDir.h"
#include "Wait.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using harness::ChildProcess;
using harness::Count;

constexpr char kScalesPath[] = "/dev/ttySCALES0";

struct Options {
    int requests = 100;
    int measurements = 1000;
    int idleSeconds = 10;
    std::string scene = SOURCE_DIR "/simcam/scenes/box-centred.toml";
};

// Nothing when the bench goes on; otherwise the status it ends with.
std::optional<int> ParseOptions(int argc, char* argv[], Options& options) {
    CLI::App app(
        "Runs the real core of this build against the simulated camera and scales and "
        "prints its latency, cycle rate, CPU use and memory.",
        "station-bench");
    stationcli::Standardise(app);
    app.add_option("--requests", options.requests, "PING and then MEASURE requests timed")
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
    return stationcli::Parse(app, argc, argv);
}

// A working directory laid out as the tests lay out theirs, with the real stored picture.
void MakeStation(const std::string& dir) {
    stationdir::LayOut(dir, stationdir::DefaultSettings(),
                       harness::ReadFile(SOURCE_DIR "/configs/mock.png"));
}

// One request answered; the time from the start of sending to its response, in milliseconds.
double Exchange(const stationclient::ExchangePaths& paths, const std::string& request) {
    const auto start = Clock::now();
    const stationclient::Reply reply = stationclient::SendRequest(paths, request, true, 300s);
    if (reply.outcome != stationclient::Outcome::Answered) {
        throw std::runtime_error("no response to " + request + ": " + reply.error);
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void PrintLatency(const char* name, std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    const auto at = [&](double q) {
        return ms[static_cast<size_t>(std::lround(q * static_cast<double>(ms.size() - 1)))];
    };
    std::printf("%-8s latency over %3zu requests: median %7.1f ms, p95 %7.1f ms, max %7.1f ms\n",
                name, ms.size(), at(0.5), at(0.95), ms.back());
}

// User plus system CPU time of a process, in seconds.
double CpuSeconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    long ticks = 0;
    for (int index = 3; fields >> field && index <= 15; ++index) {
        if (index == 14 || index == 15) {
            ticks += std::stol(field);
        }
    }
    return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

long ResidentKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

// Share of one core the process used over `seconds`, in percent.
double CpuPercent(pid_t pid, int seconds) {
    const double before = CpuSeconds(pid);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    return 100.0 * (CpuSeconds(pid) - before) / seconds;
}

void Stop(const stationclient::ExchangePaths& paths, ChildProcess& core) {
    const stationclient::Reply reply =
        stationclient::SendRequest(paths, R"({"COMMAND":"APPLICATION_STOP"})", false, 60s);
    if (reply.outcome != stationclient::Outcome::Consumed) {
        throw std::runtime_error("the stop request was not taken: " + reply.error);
    }
    if (core.WaitExit(60s) != 0) {
        throw std::runtime_error("the core did not stop in order");
    }
}

}  // namespace

// An exception that ends the bench unwinds to here, so that the core and the scales simulator are
// stopped and the station's directory removed on the way, as on every other way out.
int main(int argc, char* argv[]) try {
    Options options;
    if (const auto status = ParseOptions(argc, argv, options)) {
        return *status;
    }
    harness::TempDir station;
    MakeStation(station.path());
    const auto paths = stationclient::ReadExchangePaths(station.path());
    if (!paths) {
        std::cerr << "station-bench: cannot read the settings it laid out\n";
        return 1;
    }
    // The core takes whatever it sees at the image centre at start as the floor, so it starts
    // on an empty floor and the box is put in place once the floor is fixed.
    const std::string scene = station / "scene.toml";
    const std::string emptyFloor = "[camera]\nfloor_distance = 1500\n";
    const std::map<std::string, std::string> environment = {{"SIMCAM_SCENE", scene}};
    std::unique_ptr<ChildProcess> scales;
    const auto placeBox = [&] {
        harness::WriteFileAtomically(scene, harness::ReadFile(options.scene));
        if (scales) {
            scales->Input("weight 1.25\n");
        }
    };
    const auto clearArea = [&] {
        harness::WriteFileAtomically(scene, emptyFloor);
        if (scales) {
            scales->Input("weight 0\n");
        }
    };

    // Real scales need the fixed device path, which only root may link.
    std::vector<std::string> words;
    if (geteuid() == 0 && !harness::FileExists(kScalesPath)) {
        // The platform is empty when the core starts (and zeroes it); the box weighs 1.25 kg.
        scales = std::make_unique<ChildProcess>(SCALES_SIM_BINARY,
                                                std::vector<std::string>{"--weight", "0"}, "",
                                                std::map<std::string, std::string>{}, true);
        if (!scales->WaitForOutput(std::string(kScalesPath) + " links to ")) {
            std::cerr << "station-bench: the scales simulator did not start\n";
            return 1;
        }
        std::printf("scales: simulator at %s\n", kScalesPath);
    } else {
        words.emplace_back("disable_scales");
        std::printf("scales: disabled (%s)\n",
                    geteuid() != 0 ? "not root" : "something already stands at /dev/ttySCALES0");
    }
    std::printf("camera: simulated, scene %s\n\n", options.scene.c_str());

    // Requests, with automeasure off so that each one meets an idle server.
    std::vector<std::string> requestWords = words;
    requestWords.emplace_back("disable_automeasure");
    {
        clearArea();
        ChildProcess core(CORE_BINARY, requestWords, station.path(), environment);
        if (!core.WaitForOutput("Max distance fixed in", 60s)) {
            std::cerr << "station-bench: the core did not calibrate\n"
                      << core.Output() << core.Errors();
            return 1;
        }
        placeBox();
        // The measurement the core makes unasked after calibrating is out of the figures.
        Exchange(*paths, R"({"COMMAND":"MEASURE"})");
        std::printf("resident memory after start-up:        %6ld KiB\n", ResidentKiB(core.pid()));
        std::printf("CPU while idle (%2d s):                  %6.1f %% of one core\n",
                    options.idleSeconds, CpuPercent(core.pid(), options.idleSeconds));

        std::vector<double> ping;
        std::vector<double> measure;
        ping.reserve(options.requests);
        measure.reserve(options.requests);
        for (int i = 0; i < options.requests; ++i) {
            ping.push_back(Exchange(*paths, R"({"COMMAND":"PING"})"));
        }
        for (int i = 0; i < options.requests; ++i) {
            measure.push_back(Exchange(*paths, R"({"COMMAND":"MEASURE"})"));
        }
        PrintLatency("PING", ping);
        PrintLatency("MEASURE", measure);
        std::printf("last MEASURE answer: %s",
                    harness::ReadFile(station / "exchange/response.json").c_str());
        Stop(*paths, core);
    }

    // Automeasure: the server measures and weighs cycle after cycle on its own.
    {
        clearArea();
        ChildProcess core(CORE_BINARY, words, station.path(), environment);
        if (!core.WaitForOutput("Max distance fixed in", 60s)) {
            std::cerr << "station-bench: the core did not calibrate\n" << core.Errors();
            return 1;
        }
        placeBox();
        const std::string cycle = "ServerJson: File created!: CONTENT:";
        if (!core.WaitForOutput(cycle, 60s)) {
            std::cerr << "station-bench: no automeasure cycle\n" << core.Errors();
            return 1;
        }
        std::printf("\nresident memory after the first cycle:  %6ld KiB\n",
                    ResidentKiB(core.pid()));
        const auto start = Clock::now();
        const size_t startCycles = Count(core.Output(), cycle);
        const double cpu = CpuPercent(core.pid(), options.idleSeconds);
        const size_t cycles = Count(core.Output(), cycle) - startCycles;
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        std::printf("automeasure cycle rate:                 %6.2f cycles/s (%zu in %.1f s)\n",
                    static_cast<double>(cycles) / seconds, cycles, seconds);
        std::printf("CPU during automeasure:                 %6.1f %% of one core\n", cpu);

        const auto wanted = static_cast<size_t>(options.measurements);
        const bool reached = harness::WaitFor([&] { return Count(core.Output(), cycle) >= wanted; },
                                              std::chrono::hours(2));
        std::printf("resident memory after %5zu measurements: %6ld KiB%s\n",
                    Count(core.Output(), cycle), ResidentKiB(core.pid()),
                    reached ? "" : " (stopped waiting)");
        Stop(*paths, core);
    }
    return 0;
} catch (const std::exception& error) {
    std::cerr << "station-bench: " << error.what() << "\n";
    return 1;
}
