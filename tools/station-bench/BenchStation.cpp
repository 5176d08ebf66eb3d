/*
 * BenchStation lays out a temporary station directory, reads its exchange paths, and optionally
 * starts scales-sim as a child process. StartCore lays the directory out again, appends the
 * caller's settings, starts a core on an empty floor, waits for calibration, and then puts the box
 * in. PlaceBox and ClearArea switch the scene file and the scales' weight together, so the camera
 * and the scales agree. Stop and Exchange reach the core only through the exchange files.
 */
#include "BenchStation.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <utility>

#include "Files.h"
#include "StationDir.h"

namespace stationbench {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr char kScalesPath[] = "/dev/ttySCALES0";
constexpr char kEmptyFloor[] = "[camera]\nfloor_distance = 1500\n";

}  // namespace

// Throws when the exchange paths cannot be read back from the directory just laid out.
BenchStation::BenchStation(std::string boxScene) : boxScene_(std::move(boxScene)) {
    stationdir::LayOut(dir_.path(), stationdir::DefaultSettings(),
                       harness::ReadFile(SOURCE_DIR "/configs/mock.png"));
    const auto paths = stationclient::ReadExchangePaths(dir_.path());
    if (!paths) {
        throw std::runtime_error("cannot read the settings it laid out");
    }
    paths_ = *paths;
    scene_ = dir_ / "scene.toml";
}

void BenchStation::StartScales() {
    // Real scales need the fixed device path, which only root may link.
    if (geteuid() != 0 || harness::FileExists(kScalesPath)) {
        // Only the reason for skipping is printed; cores started without the simulator get
        // "disable_scales".
        std::printf("scales: disabled (%s)\n",
                    geteuid() != 0 ? "not root" : "something already stands at /dev/ttySCALES0");
        return;
    }
    // The platform is empty when a core starts (and zeroes it); the box weighs 1.25 kg.
    scales_ = std::make_unique<harness::ChildProcess>(SCALES_SIM_BINARY,
                                                      std::vector<std::string>{"--weight", "0"}, "",
                                                      std::map<std::string, std::string>{}, true);
    // scales-sim, run as root with no link option, links kScalesPath and prints "<path> links to
    // <pseudo-terminal>" only after making the link. Seeing that line therefore means the device
    // path exists.
    if (!scales_->WaitForOutput(std::string(kScalesPath) + " links to ")) {
        throw std::runtime_error("the scales simulator did not start");
    }
    std::printf("scales: simulator at %s\n", kScalesPath);
}

std::unique_ptr<harness::ChildProcess> BenchStation::StartCore(std::vector<std::string> words,
                                                               const std::string& tables) {
    // Laying the directory out again gives each core the default settings, so tables appended for
    // one core do not build up in the next.
    const std::string settings = File("configs/appconfig.toml");
    stationdir::LayOut(dir_.path(), stationdir::DefaultSettings(),
                       harness::ReadFile(SOURCE_DIR "/configs/mock.png"));
    harness::WriteFile(settings, harness::ReadFile(settings) + tables);
    if (!scales_) {
        // words is taken by value, so adding this flag does not change the caller's list.
        words.emplace_back("disable_scales");
    }
    // The core takes whatever it sees at the image centre at start as the floor, so it starts
    // on an empty floor and the box is put in place once the floor is fixed.
    ClearArea();
    auto core = std::make_unique<harness::ChildProcess>(
        CORE_BINARY, words, dir_.path(),
        std::map<std::string, std::string>{{"SIMCAM_SCENE", scene_}});
    // A core that does not calibrate within 60 s fails the run, and its output and errors are put
    // into the message.
    if (!core->WaitForOutput("Max distance fixed in", 60s)) {
        throw std::runtime_error("the core did not calibrate\n" + core->Output() + core->Errors());
    }
    PlaceBox();
    return core;
}

void BenchStation::Stop(harness::ChildProcess& core) const {
    const stationclient::Reply reply =
        stationclient::SendRequest(paths_, R"({"COMMAND":"APPLICATION_STOP"})", false, 60s);
    // Stopping needs only that the request is taken, while Exchange needs an answer.
    if (reply.outcome != stationclient::Outcome::Consumed) {
        throw std::runtime_error("the stop request was not taken: " + reply.error);
    }
    if (core.WaitExit(60s) != 0) {
        throw std::runtime_error("the core did not stop in order");
    }
}

double BenchStation::Exchange(const std::string& request) const {
    const auto start = Clock::now();
    // The measured time covers the sending and the wait for the answer, up to 300 s.
    const stationclient::Reply reply = stationclient::SendRequest(paths_, request, true, 300s);
    if (reply.outcome != stationclient::Outcome::Answered) {
        throw std::runtime_error("no response to " + request + ": " + reply.error);
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void BenchStation::PlaceBox() const {
    // Writing atomically means the whole box scene replaces the whole empty scene, with no partly
    // written file in between.
    harness::WriteFileAtomically(scene_, harness::ReadFile(boxScene_));
    if (scales_) {
        // The newline is needed because scales-sim carries out a command only when its line is
        // complete.
        scales_->Input("weight 1.25\n");
    }
}

void BenchStation::ClearArea() const {
    harness::WriteFileAtomically(scene_, kEmptyFloor);
    if (scales_) {
        scales_->Input("weight 0\n");
    }
}

}  // namespace stationbench
