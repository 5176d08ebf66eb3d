// End-to-end figures of a running station: the real core with the simulated camera and the
// scales simulator, driven through its exchange files as a client drives it.
//
//   station-bench [--requests N] [--measurements N] [--idle SECONDS] [--scene FILE]
//
// Prints request-to-response latency for PING and MEASURE (median, 95th percentile, maximum)
// without and with the results log, and what the core writes to storage per MEASURE; the
// automeasure cycle rate, the core's CPU use idle and during automeasure, and its resident memory
// at start and after N measurements.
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

// What the process has caused to be written to storage so far (pages it dirtied).
long long WriteBytes(pid_t pid) {
    std::ifstream io("/proc/" + std::to_string(pid) + "/io");
    for (std::string line; std::getline(io, line);) {
        if (line.rfind("write_bytes:", 0) == 0) {
            return std::stoll(line.substr(12));
        }
    }
    return -1;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double Mean(const std::vector<double>& values) {
    double sum = 0;
    for (const double value : values) {
        sum += value;
    }
    return sum / static_cast<double>(values.size());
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

// The station the bench drives: its working directory, the camera's scene, and the scales
// simulator when it can link the scales' path.
class BenchStation {
  public:
    explicit BenchStation(const Options& options) : options_(options) {
        MakeStation(dir_.path());
        const auto paths = stationclient::ReadExchangePaths(dir_.path());
        if (!paths) {
            throw std::runtime_error("cannot read the settings it laid out");
        }
        paths_ = *paths;
        // Real scales need the fixed device path, which only root may link.
        if (geteuid() == 0 && !harness::FileExists(kScalesPath)) {
            // The platform is empty when the core starts (and zeroes it); the box weighs 1.25 kg.
            scales_ = std::make_unique<ChildProcess>(SCALES_SIM_BINARY,
                                                     std::vector<std::string>{"--weight", "0"}, "",
                                                     std::map<std::string, std::string>{}, true);
            if (!scales_->WaitForOutput(std::string(kScalesPath) + " links to ")) {
                throw std::runtime_error("the scales simulator did not start");
            }
            std::printf("scales: simulator at %s\n", kScalesPath);
        } else {
            words_.emplace_back("disable_scales");
            std::printf(
                "scales: disabled (%s)\n",
                geteuid() != 0 ? "not root" : "something already stands at /dev/ttySCALES0");
        }
        std::printf("camera: simulated, scene %s\n\n", options.scene.c_str());
    }

    const stationclient::ExchangePaths& Paths() const { return paths_; }
    std::string Path(const std::string& relative) const { return dir_ / relative; }

    // A core of this build on the empty floor, once it has fixed the floor; then the box is put
    // in place (the core takes whatever it sees at the image centre at start as the floor).
    std::unique_ptr<ChildProcess> StartWithBox(bool automeasure) {
        ClearArea();
        std::vector<std::string> words = words_;
        if (!automeasure) {
            words.emplace_back("disable_automeasure");
        }
        auto core = std::make_unique<ChildProcess>(
            CORE_BINARY, words, dir_.path(),
            std::map<std::string, std::string>{{"SIMCAM_SCENE", dir_ / "scene.toml"}});
        if (!core->WaitForOutput("Max distance fixed in", 60s)) {
            throw std::runtime_error("the core did not calibrate\n" + core->Output() +
                                     core->Errors());
        }
        harness::WriteFileAtomically(dir_ / "scene.toml", harness::ReadFile(options_.scene));
        if (scales_) {
            scales_->Input("weight 1.25\n");
        }
        return core;
    }

  private:
    void ClearArea() {
        harness::WriteFileAtomically(dir_ / "scene.toml", "[camera]\nfloor_distance = 1500\n");
        if (scales_) {
            scales_->Input("weight 0\n");
        }
    }

    const Options& options_;
    harness::TempDir dir_;
    stationclient::ExchangePaths paths_;
    std::vector<std::string> words_;
    std::unique_ptr<ChildProcess> scales_;
};

// Requests, with automeasure off so that each one meets an idle server; the MEASURE latencies.
std::vector<double> RequestFigures(BenchStation& station, const Options& options, bool logOn) {
    const std::string settingsFile = station.Path("configs/appconfig.toml");
    const std::string settings = harness::ReadFile(settingsFile);
    if (logOn) {
        harness::WriteFile(settingsFile, settings + "\n[results]\ndatabase = \"results.db\"\n");
    }
    std::printf("%s\n", logOn ? "\nwith the results log ([results], pictures as JPEG):"
                              : "without the results log:");
    std::unique_ptr<ChildProcess> core = station.StartWithBox(false);
    // The measurement the core makes unasked after calibrating is out of the figures.
    Exchange(station.Paths(), R"({"COMMAND":"MEASURE"})");
    std::printf("resident memory after start-up:        %6ld KiB\n", ResidentKiB(core->pid()));
    if (!logOn) {
        std::printf("CPU while idle (%2d s):                  %6.1f %% of one core\n",
                    options.idleSeconds, CpuPercent(core->pid(), options.idleSeconds));
    }
    std::vector<double> ping;
    std::vector<double> measure;
    ping.reserve(options.requests);
    measure.reserve(options.requests);
    for (int i = 0; i < options.requests; ++i) {
        ping.push_back(Exchange(station.Paths(), R"({"COMMAND":"PING"})"));
    }
    const long long written = WriteBytes(core->pid());
    for (int i = 0; i < options.requests; ++i) {
        measure.push_back(Exchange(station.Paths(), R"({"COMMAND":"MEASURE"})"));
    }
    const double perMeasure =
        static_cast<double>(WriteBytes(core->pid()) - written) / options.requests / 1024;
    PrintLatency("PING", ping);
    PrintLatency("MEASURE", measure);
    std::printf("written to storage per MEASURE (the core's /proc/PID/io): %.1f KB\n", perMeasure);
    std::printf("last MEASURE answer: %s",
                harness::ReadFile(station.Path("exchange/response.json")).c_str());
    Stop(station.Paths(), *core);
    harness::WriteFile(settingsFile, settings);
    return measure;
}

// Automeasure: the server measures and weighs cycle after cycle on its own.
void AutomeasureFigures(BenchStation& station, const Options& options) {
    std::unique_ptr<ChildProcess> core = station.StartWithBox(true);
    const std::string cycle = "ServerJson: File created!: CONTENT:";
    if (!core->WaitForOutput(cycle, 60s)) {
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
    Stop(station.Paths(), *core);
}

}  // namespace

// An exception that ends the bench unwinds to here, so that the core and the scales simulator are
// stopped and the station's directory removed on the way, as on every other way out.
int main(int argc, char* argv[]) try {
    Options options;
    if (const auto status = ParseOptions(argc, argv, options)) {
        return *status;
    }
    BenchStation station(options);
    // The same requests against the core without and then with the results log, in one run.
    const std::vector<double> without = RequestFigures(station, options, false);
    const std::vector<double> with = RequestFigures(station, options, true);
    std::printf("\nMEASURE with the results log against without: median %+.1f %%, mean %+.1f %%\n",
                100.0 * (Median(with) / Median(without) - 1),
                100.0 * (Mean(with) / Mean(without) - 1));
    AutomeasureFigures(station, options);
    return 0;
} catch (const std::exception& error) {
    std::cerr << "station-bench: " << error.what() << "\n";
    return 1;
}
