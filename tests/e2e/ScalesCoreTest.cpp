// The real core process finds the scales simulator at the scales' fixed path.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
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

// Why a test that links the simulator at the scales' path cannot run here, if it cannot.
std::optional<std::string> ScalesPathUnusable() {
    if (geteuid() != 0) {
        return std::string("needs root: the simulator links ") + kScalesPath;
    }
    if (testsupport::FileExists(kScalesPath)) {
        return std::string("something already stands at ") + kScalesPath + "; not replacing it";
    }
    return std::nullopt;
}

// A scales-sim linked at the scales' path, taking commands.
std::unique_ptr<testsupport::ChildProcess> PlugSimulator(const std::string& weight) {
    auto simulator = std::make_unique<testsupport::ChildProcess>(
        SCALES_SIM_BINARY, std::vector<std::string>{"--weight", weight}, "",
        std::map<std::string, std::string>{}, true);
    EXPECT_TRUE(simulator->WaitForOutput(std::string(kScalesPath) + " links to /dev/pts/"))
        << simulator->Output() << simulator->Errors();
    return simulator;
}

TEST(ScalesCore, CoreOpensTheSimulatedScalesAndZeroesThemAtStart) {
    if (auto reason = ScalesPathUnusable()) {
        GTEST_SKIP() << *reason;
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
    if (auto reason = ScalesPathUnusable()) {
        GTEST_SKIP() << *reason;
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
    EXPECT_EQ(core->WaitExit(), 0) << core->Output();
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

// The cable of scales carrying a parcel is pulled, then the same scales are plugged back
// carrying it still: the core never bills the parcel while they are away, lets the gone device
// go, and weighs again on the old zero without a restart, since they read as before.
TEST(ScalesCore, UnpluggedScalesAreNeverBilledByTheirLastWeightAndRepluggedOnesWeigh) {
    if (auto reason = ScalesPathUnusable()) {
        GTEST_SKIP() << *reason;
    }
    auto unplugged = PlugSimulator("0");
    e2e::Station station;
    auto core = station.Start({"disable_lidar", "disable_automeasure"});
    ASSERT_TRUE(core->WaitForOutput("Calibrating scales with new coeff: 0 on weight 0\n"))
        << core->Output();
    ASSERT_TRUE(unplugged->Input("weight 1.25\n"));
    ASSERT_TRUE(MeasuresWeight(station, 1250.0, false)) << core->Output();

    const std::string gone = PseudoTerminal(*unplugged);
    ASSERT_TRUE(unplugged->Input("unplug\n"));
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

    auto replugged = PlugSimulator("1.25");
    EXPECT_TRUE(core->WaitForOutput("SCALES2: The scales' port is open again.\n"));
    EXPECT_TRUE(core->WaitForOutput(
        "SCALES2: The scales read 1.25 kg on their return, as before: their zero holds.\n"))
        << core->Output();
    EXPECT_TRUE(MeasuresWeight(station, 1250.0, false)) << core->Output();

    testsupport::ChildProcess calibrate(CLIENT_BINARY, {"--dir", station.Dir(), "calibrate"});
    ASSERT_EQ(calibrate.WaitExit(), 0) << calibrate.Output() << calibrate.Errors();
    EXPECT_TRUE(core->WaitForOutput("Calibrating scales with new coeff: 1.25 on weight 1.25\n"));
    EXPECT_TRUE(MeasuresWeight(station, 0.0, true)) << core->Output();

    testsupport::ChildProcess stop(CLIENT_BINARY, {"--dir", station.Dir(), "stop"});
    EXPECT_EQ(stop.WaitExit(), 0);
    EXPECT_EQ(core->WaitExit(), 0) << core->Output();
    const std::string out = core->Output();
    const std::string silent = "SCALES2: The scales do not reply.";
    const std::string back = "SCALES2: The scales reply again.\n";
    ASSERT_NE(out.find(silent), std::string::npos) << out;
    EXPECT_EQ(out.find(silent), out.rfind(silent)) << "once, not once a weighing";
    ASSERT_NE(out.find(back), std::string::npos) << out;
    EXPECT_EQ(out.find(back), out.rfind(back));
    EXPECT_EQ(core->Errors(), "");
}

// The station was zeroed with 1.111 kg on its scales; then other scales, carrying 2.222 kg,
// stand at the link. Nothing is weighed against the old zero: every answer is flagged until
// CALIBRATE zeroes the new scales.
TEST(ScalesCore, OtherScalesAtTheLinkAreNeverWeighedAgainstTheOldZero) {
    if (auto reason = ScalesPathUnusable()) {
        GTEST_SKIP() << *reason;
    }
    auto first = PlugSimulator("1.111");
    e2e::Station station;
    auto core = station.Start({"disable_lidar", "disable_automeasure"});
    ASSERT_TRUE(core->WaitForOutput("Calibrating scales with new coeff: 1.111 on weight 1.111\n"))
        << core->Output();
    ASSERT_TRUE(MeasuresWeight(station, 0.0, true)) << core->Output();

    ASSERT_TRUE(first->Input("unplug\n"));
    ASSERT_TRUE(core->WaitForOutput("SCALES2: The scales' port is gone"));
    auto other = PlugSimulator("2.222");
    const std::string doubt =
        "SCALES2: The scales read 2.222 kg on their return, 1.111 kg before: their zero no "
        "longer holds. Weighings answer 0 with SERVER_ERROR_NO_SCALES until CALIBRATE zeroes "
        "them.\n";
    // Every answer from the swap on, before the reader has compared and after.
    int answersAfterDoubt = 0;
    EXPECT_TRUE(testsupport::WaitFor([&] {
        const bool doubted = core->Output().find(doubt) != std::string::npos;
        const nlohmann::json answer = Measure(station);
        EXPECT_TRUE(answer.is_object());
        EXPECT_EQ(answer["W"], 0.0) << answer.dump();
        EXPECT_EQ(answer["SERVER_ERROR_NO_SCALES"], true) << answer.dump();
        answersAfterDoubt += doubted ? 1 : 0;
        return answersAfterDoubt >= 3 || HasFailure();
    })) << core->Output();

    testsupport::ChildProcess calibrate(CLIENT_BINARY, {"--dir", station.Dir(), "calibrate"});
    ASSERT_EQ(calibrate.WaitExit(), 0) << calibrate.Output() << calibrate.Errors();
    EXPECT_TRUE(core->WaitForOutput("Calibrating scales with new coeff: 2.222 on weight 2.222\n"));
    EXPECT_TRUE(MeasuresWeight(station, 0.0, true)) << core->Output();
    ASSERT_TRUE(other->Input("weight 3.222\n"));
    EXPECT_TRUE(MeasuresWeight(station, 1000.0, false)) << core->Output();
    EXPECT_EQ(testsupport::Count(core->Output(), doubt), 1u);
}

// What the attack fed the core: scales answering random bytes, which it billed in tonnes, and
// the simulator's garbage, which it answered as an empty platform. Both are answered as
// scales that do not reply, and the scales are weighed again once they make sense.
TEST(ScalesCore, RandomBytesAndGarbageAreAnsweredAsNoScalesNeverAsAWeight) {
    if (auto reason = ScalesPathUnusable()) {
        GTEST_SKIP() << *reason;
    }
    auto simulator = PlugSimulator("0");
    e2e::Station station;
    auto core = station.Start({"disable_lidar", "disable_automeasure"});
    ASSERT_TRUE(core->WaitForOutput("Calibrating scales with new coeff: 0 on weight 0\n"));
    ASSERT_TRUE(simulator->Input("weight 1.25\n"));
    ASSERT_TRUE(MeasuresWeight(station, 1250.0, false)) << core->Output();

    for (const char* fault : {"random", "garbage"}) {
        ASSERT_TRUE(simulator->Input(std::string("fault ") + fault + " 1000000000\n"));
        ASSERT_TRUE(simulator->WaitForOutput(std::string("fault ") + fault + " for"));
        // The last plausible reading stays fresh for a second at most.
        ASSERT_TRUE(testsupport::WaitFor([&] {
            const nlohmann::json answer = Measure(station);
            return answer.is_object() && answer["SERVER_ERROR_NO_SCALES"] == true;
        })) << fault
            << "\n"
            << core->Output();
        for (int request = 0; request < 5; ++request) {
            const nlohmann::json answer = Measure(station);
            ASSERT_TRUE(answer.is_object()) << fault;
            EXPECT_EQ(answer["W"], 0.0) << fault << ": " << answer.dump();
            EXPECT_EQ(answer["SERVER_ERROR_NO_SCALES"], true) << fault << ": " << answer.dump();
        }
    }
    ASSERT_TRUE(simulator->Input("fault none\n"));
    EXPECT_TRUE(MeasuresWeight(station, 1250.0, false)) << core->Output();

    const std::string out = core->Output();
    EXPECT_EQ(testsupport::Count(out, "SCALES2: The scales' replies are not plausible ("), 1u)
        << out;
    EXPECT_EQ(testsupport::Count(out, "SCALES2: The scales' replies are plausible again.\n"), 1u)
        << out;
}

// Scales absent when the core starts: a weighing is answered at once, not after the server's
// long wait, and scales plugged in later are found, zeroed as at start, and weighed.
TEST(ScalesCore, ScalesAbsentAtStartAnswerAtOnceAndArePluggedInLater) {
    if (auto reason = ScalesPathUnusable()) {
        GTEST_SKIP() << *reason;
    }
    e2e::Station station;
    auto core = station.Start({"disable_lidar", "disable_automeasure"});
    ASSERT_TRUE(
        core->WaitForOutput("SCALES2: Unable to open com port. Opening it again every second.\n"))
        << core->Output();
    const nlohmann::json answer = Measure(station);
    ASSERT_TRUE(answer.is_object()) << core->Output();
    EXPECT_EQ(answer["W"], 0.0);
    EXPECT_EQ(answer["SERVER_ERROR_NO_SCALES"], true);
    EXPECT_EQ(answer["STATUS"], true) << "the scales service answered, the server did not give up";
    EXPECT_EQ(core->Output().find("SCALES MODULE IS NOT RESPONDING"), std::string::npos);

    auto simulator = PlugSimulator("0.5");
    EXPECT_TRUE(core->WaitForOutput("SCALES2: The scales' port is open.\n")) << core->Output();
    EXPECT_TRUE(core->WaitForOutput("Calibrating scales with new coeff: 0.5 on weight 0.5\n"));
    ASSERT_TRUE(simulator->Input("weight 2\n"));
    EXPECT_TRUE(MeasuresWeight(station, 1500.0, false)) << core->Output();
}

// The table [scales]: a weighing waits for a settled weight and answers with the reason when
// none comes; a reply beyond the capacity does not count.
TEST(ScalesCore, ScalesTableSetsTheWaitForASettledWeightAndTheCapacity) {
    if (auto reason = ScalesPathUnusable()) {
        GTEST_SKIP() << *reason;
    }
    auto simulator = PlugSimulator("0");
    e2e::Station station;
    const std::string settings = testsupport::ReadFile(station.Path("configs/appconfig.toml"));
    testsupport::WriteFile(station.Path("configs/appconfig.toml"),
                           settings + "\n[scales]\ncapacity_kg = 10\nsettled = true\n");
    auto core = station.Start({"disable_lidar", "disable_automeasure"});
    ASSERT_TRUE(core->WaitForOutput("Calibrating scales with new coeff: 0 on weight 0\n"))
        << core->Output() << core->Errors();
    EXPECT_NE(core->Output().find("CORE: Scales capacity is 10 kg\n"), std::string::npos);
    EXPECT_NE(core->Output().find("CORE: Weighings wait for a settled weight\n"),
              std::string::npos);

    // Once the reader has the unsettled reading, a weighing waits for it to settle, in vain.
    ASSERT_TRUE(simulator->Input("settled 0\nweight 2\n"));
    const std::string unsettled =
        "SCALES2: The weight has not settled within 5 s; answering 0 (the weight has not "
        "settled).\n";
    nlohmann::json answer;
    ASSERT_TRUE(testsupport::WaitFor([&] {
        answer = Measure(station);
        return core->Output().find(unsettled) != std::string::npos;
    })) << core->Output();
    EXPECT_EQ(answer["W"], 0.0) << answer.dump();
    EXPECT_EQ(answer["MEASURE_ERROR_EMPTY_W"], true) << answer.dump();
    EXPECT_EQ(answer["SERVER_ERROR_NO_SCALES"], false) << answer.dump();
    EXPECT_EQ(answer["STATUS"], true) << answer.dump();

    ASSERT_TRUE(simulator->Input("settled 1\n"));
    EXPECT_TRUE(MeasuresWeight(station, 2000.0, false)) << core->Output();

    ASSERT_TRUE(simulator->Input("weight 12\n"));
    EXPECT_TRUE(testsupport::WaitFor([&] {
        answer = Measure(station);
        return answer.is_object() && answer["SERVER_ERROR_NO_SCALES"] == true;
    })) << core->Output();
    EXPECT_EQ(answer["W"], 0.0) << answer.dump();
    EXPECT_TRUE(
        core->WaitForOutput("SCALES2: The scales' replies are not plausible (12 kg is "
                            "beyond the capacity of 10 kg)."))
        << core->Output();
}

}  // namespace
