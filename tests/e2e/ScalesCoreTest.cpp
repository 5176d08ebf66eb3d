// The real core process finds the scales simulator at the scales' fixed path.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "CoreRun.h"
#include "TestSupport.h"
#include "UniqueFd.h"

namespace {

constexpr char kScalesPath[] = "/dev/ttySCALES0";

bool ScalesLockIsFree() {
    UniqueFd fd(open(kScalesPath, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    return fd.valid() && flock(fd.get(), LOCK_EX | LOCK_NB) == 0;
}

TEST(ScalesCore, CoreOpensTheSimulatedScalesAndZeroesThemAtStart) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root: the simulator links " << kScalesPath;
    }
    if (testsupport::FileExists(kScalesPath)) {
        GTEST_SKIP() << "something already stands at " << kScalesPath << "; not replacing it";
    }
    testsupport::ChildProcess simulator(SCALES_SIM_BINARY, {"--weight", "2.5"});
    ASSERT_TRUE(simulator.WaitForOutput(std::string(kScalesPath) + " links to /dev/pts/"))
        << simulator.Output() << simulator.Errors();

    e2e::Station station;
    auto core = station.Start({"disable_lidar", "disable_automeasure"});
    EXPECT_TRUE(core->WaitForOutput(std::string("no modem-control lines on ") + kScalesPath +
                                    ", DTR and RTS left alone\n"))
        << core->Output() << core->Errors();
    EXPECT_TRUE(core->WaitForOutput("Calibrating scales with new coeff: 2.5 on weight 2.5\n"))
        << core->Output() << core->Errors();
    EXPECT_FALSE(ScalesLockIsFree()) << "the core holds the port";
    EXPECT_EQ(core->Output().find("SCALES2: Unable to open com port"), std::string::npos);

    core->Signal(SIGKILL);
    EXPECT_EQ(core->WaitExit(), -1);
    EXPECT_TRUE(ScalesLockIsFree()) << "the lock goes with the process";

    simulator.Signal(SIGTERM);
    EXPECT_EQ(simulator.WaitExit(), 0);
    EXPECT_FALSE(testsupport::FileExists(kScalesPath));
}

// What a MEASURE through the client answers, as JSON (null when there was no answer).
nlohmann::json Measure(const e2e::Station& station) {
    testsupport::ChildProcess client(CLIENT_BINARY, {"--dir", station.Dir(), "measure"});
    client.WaitExit();
    const std::string out = client.Output();
    return out.empty() ? nlohmann::json() : nlohmann::json::parse(out);
}

// The reader decodes a new weight within a cycle or two; ask until the answer shows it.
bool MeasuresWeight(const e2e::Station& station, double grams, bool empty) {
    return testsupport::WaitFor([&] {
        const nlohmann::json answer = Measure(station);
        return answer.is_object() && answer["W"] == grams &&
               answer["MEASURE_ERROR_EMPTY_W"] == empty && answer["STATUS"] == true &&
               answer["SERVER_ERROR_NO_SCALES"] == false;
    });
}

TEST(ScalesCore, MeasureAnswersTheWeightInGramsAndCalibrateZeroesTheScales) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root: the simulator links " << kScalesPath;
    }
    if (testsupport::FileExists(kScalesPath)) {
        GTEST_SKIP() << "something already stands at " << kScalesPath << "; not replacing it";
    }
    // The empty platform reads 0.5 kg when the core starts; that becomes its zero.
    testsupport::ChildProcess simulator(SCALES_SIM_BINARY, {"--weight", "0.5"}, "", {}, true);
    ASSERT_TRUE(simulator.WaitForOutput(std::string(kScalesPath) + " links to /dev/pts/"));
    e2e::Station station;
    auto core = station.Start({"disable_lidar", "disable_automeasure"});
    ASSERT_TRUE(core->WaitForOutput("Calibrating scales with new coeff: 0.5 on weight 0.5\n"))
        << core->Output();
    EXPECT_TRUE(MeasuresWeight(station, 0.0, true)) << core->Output();

    ASSERT_TRUE(simulator.Input("weight 2.0\n"));
    EXPECT_TRUE(MeasuresWeight(station, 1500.0, false)) << core->Output();
    const nlohmann::json answer = Measure(station);
    EXPECT_EQ(answer["X"], 123000.0);
    EXPECT_EQ(answer["Z"], 789000.0);

    testsupport::ChildProcess calibrate(CLIENT_BINARY, {"--dir", station.Dir(), "calibrate"});
    ASSERT_EQ(calibrate.WaitExit(), 0) << calibrate.Output() << calibrate.Errors();
    EXPECT_TRUE(core->WaitForOutput("Calibrating scales with new coeff: 2 on weight 2\n"));
    EXPECT_TRUE(MeasuresWeight(station, 0.0, true)) << core->Output();

    ASSERT_TRUE(simulator.Input("weight 2.25\n"));
    EXPECT_TRUE(MeasuresWeight(station, 250.0, false)) << core->Output();

    testsupport::ChildProcess stop(CLIENT_BINARY, {"--dir", station.Dir(), "stop"});
    EXPECT_EQ(stop.WaitExit(), 0);
    EXPECT_EQ(core->WaitExit(), 0);
}

// The pseudo-terminal that a running scales-sim answers on, as it reports it.
std::string PseudoTerminal(const testsupport::ChildProcess& simulator) {
    const std::string out = simulator.Output();
    const std::string mark = "scales-sim: pseudo-terminal ";
    const size_t start = out.find(mark) + mark.size();
    return out.substr(start, out.find('\n', start) - start);
}

bool HoldsOpen(pid_t pid, const std::string& path) {
    for (const auto& entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
        std::error_code error;
        if (std::filesystem::read_symlink(entry.path(), error) == path) {
            return true;
        }
    }
    return false;
}

// The cable of scales carrying a parcel is pulled, then scales are plugged back at the same
// link carrying another: the core never bills the parcel by its last weight, lets the gone
// device go, weighs the new one without a restart and zeroes against it.
TEST(ScalesCore, UnpluggedScalesAreNeverBilledByTheirLastWeightAndRepluggedOnesWeigh) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root: the simulator links " << kScalesPath;
    }
    if (testsupport::FileExists(kScalesPath)) {
        GTEST_SKIP() << "something already stands at " << kScalesPath << "; not replacing it";
    }
    testsupport::ChildProcess unplugged(SCALES_SIM_BINARY, {"--weight", "0"}, "", {}, true);
    ASSERT_TRUE(unplugged.WaitForOutput(std::string(kScalesPath) + " links to /dev/pts/"));
    e2e::Station station;
    auto core = station.Start({"disable_lidar", "disable_automeasure"});
    ASSERT_TRUE(core->WaitForOutput("Calibrating scales with new coeff: 0 on weight 0\n"))
        << core->Output();
    ASSERT_TRUE(unplugged.Input("weight 1.25\n"));
    ASSERT_TRUE(MeasuresWeight(station, 1250.0, false)) << core->Output();

    const std::string gone = PseudoTerminal(unplugged);
    ASSERT_TRUE(unplugged.Input("unplug\n"));
    ASSERT_TRUE(
        core->WaitForOutput("SCALES2: The scales' port is gone (the line hung up); "
                            "opening it again every second.\n"))
        << core->Output();
    for (int request = 0; request < 3; ++request) {
        const nlohmann::json answer = Measure(station);
        ASSERT_TRUE(answer.is_object());
        EXPECT_EQ(answer["W"], 0.0);
        EXPECT_EQ(answer["MEASURE_ERROR_EMPTY_W"], true);
        EXPECT_EQ(answer["SERVER_ERROR_NO_SCALES"], true);
    }
    EXPECT_FALSE(HoldsOpen(core->pid(), gone)) << gone << " is still open in the core";

    testsupport::ChildProcess replugged(SCALES_SIM_BINARY, {"--weight", "3"});
    ASSERT_TRUE(replugged.WaitForOutput(std::string(kScalesPath) + " links to /dev/pts/"));
    EXPECT_TRUE(core->WaitForOutput("SCALES2: The scales' port is open again.\n"));
    EXPECT_TRUE(MeasuresWeight(station, 3000.0, false)) << core->Output();

    testsupport::ChildProcess calibrate(CLIENT_BINARY, {"--dir", station.Dir(), "calibrate"});
    ASSERT_EQ(calibrate.WaitExit(), 0) << calibrate.Output() << calibrate.Errors();
    EXPECT_TRUE(core->WaitForOutput("Calibrating scales with new coeff: 3 on weight 3\n"));
    EXPECT_TRUE(MeasuresWeight(station, 0.0, true)) << core->Output();

    testsupport::ChildProcess stop(CLIENT_BINARY, {"--dir", station.Dir(), "stop"});
    EXPECT_EQ(stop.WaitExit(), 0);
    EXPECT_EQ(core->WaitExit(), 0);
    const std::string out = core->Output();
    const std::string silent = "SCALES2: The scales do not reply.";
    const std::string back = "SCALES2: The scales reply again.\n";
    EXPECT_EQ(out.find("Calibrating scales with new coeff: 1.25"), std::string::npos);
    ASSERT_NE(out.find(silent), std::string::npos) << out;
    EXPECT_EQ(out.find(silent), out.rfind(silent)) << "once, not once a weighing";
    ASSERT_NE(out.find(back), std::string::npos) << out;
    EXPECT_EQ(out.find(back), out.rfind(back));
    EXPECT_EQ(core->Errors(), "");
}

}  // namespace
