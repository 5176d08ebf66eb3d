// The scales reader thread against the simulator at the scales' path.
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <cmath>
#include <memory>
#include <optional>
#include <string>

#include "ScalesSimulator.h"
#include "ScalesTestSupport.h"
#include "TestSupport.h"
#include "WeightWorker.h"

namespace {

using scalesmod::Freshness;
using scalesmod::WeightningData;
using scalesmod::WeightWorker;
using scalessim::Fault;
using scalessim::Reading;
using scalessim::ScalesSimulator;
using scalessim::Step;
using scalestest::kScalesPath;
using scalestest::kScalesPort;
using testsupport::StdoutCapture;
using testsupport::WaitFor;

constexpr int kForever = 1000000;

class ReaderThread : public ::testing::Test {
  protected:
    void SetUp() override {
        if (auto reason = scalestest::ScalesPathUnusable()) {
            GTEST_SKIP() << *reason;
        }
    }

    // The simulator at the scales' path, answering `reading` from the start.
    void Plug(const Reading& reading) {
        simulator.reset();
        simulator = std::make_unique<ScalesSimulator>(reading);
        simulator->Link(kScalesPath);
    }

    // Waits until the reader has taken a reply sent after this call: the reply to the next
    // request counts once the reply to the one after has confirmed it, which is read before the
    // third request is sent.
    bool NextReplyDecoded() {
        const int requests = simulator->Requests();
        return WaitFor([&] { return simulator->Requests() >= requests + 3; });
    }

    // Waits until `requests` requests after the first step of a script have reached the scales.
    bool ScriptServed(int start, int requests) {
        return WaitFor([&] { return simulator->Requests() >= start + requests; });
    }

    // Waits until the corrected weight is `kilograms`.
    bool Reads(float kilograms) {
        return WaitFor([&] { return worker.getWeightningData().getRealWeight() == kilograms; });
    }

    StdoutCapture out;
    std::unique_ptr<ScalesSimulator> simulator;
    WeightWorker worker;
};

TEST_F(ReaderThread, ZeroesOnTheFirstSettledReplyAfterStart) {
    Plug({2.5, false, 0});
    ASSERT_TRUE(worker.init(kScalesPort));
    ASSERT_TRUE(NextReplyDecoded());
    ASSERT_TRUE(NextReplyDecoded());
    EXPECT_TRUE(worker.getCalibrate()) << "no settled reading yet, so zeroing stays pending";
    EXPECT_EQ(worker.getWeightningData().getRealWeight(), 0.0f) << "unsettled weighs nothing";

    simulator->SetSettled(true);
    ASSERT_TRUE(WaitFor([&] { return !worker.getCalibrate(); }));
    EXPECT_EQ(worker.getWeightningData().CalibrationDifference, 2.5f);
    EXPECT_EQ(worker.getWeightningData().getRealWeight(), 0.0f);
    EXPECT_NE(out.Text().find("Calibrating scales with new coeff: 2.5 on weight 2.5\n"),
              std::string::npos);

    simulator->SetWeight(3.25);
    EXPECT_TRUE(Reads(0.75f));
}

TEST_F(ReaderThread, ZeroingOnRequestAndUnsettledReadings) {
    Plug({1, true, 0});
    ASSERT_TRUE(worker.init(kScalesPort));
    ASSERT_TRUE(WaitFor([&] { return !worker.getCalibrate(); }));
    simulator->SetWeight(3);
    ASSERT_TRUE(Reads(2.0f));

    // Unsettled replies weigh nothing and cannot be the zero.
    simulator->SetSettled(false);
    ASSERT_TRUE(WaitFor([&] { return !worker.getWeightningData().WeightningFinished; }));
    EXPECT_EQ(worker.getWeightningData().getRealWeight(), 0.0f);
    worker.setCalibrate(true);
    ASSERT_TRUE(NextReplyDecoded());
    ASSERT_TRUE(NextReplyDecoded());
    EXPECT_TRUE(worker.getCalibrate());
    EXPECT_EQ(worker.getWeightningData().CalibrationDifference, 1.0f);

    simulator->SetSettled(true);
    ASSERT_TRUE(WaitFor([&] { return !worker.getCalibrate(); }));
    EXPECT_EQ(worker.getWeightningData().CalibrationDifference, 3.0f);
    EXPECT_EQ(worker.getWeightningData().getRealWeight(), 0.0f);
}

// A reply that comes after the reader stopped listening is read in place of the next one;
// what it leaves queued is discarded before the next request, so the reader is back in step
// at once instead of one reply behind for good.
TEST_F(ReaderThread, LateReplyDoesNotShiftTheLaterOnes) {
    Plug({1, true, 0});
    ASSERT_TRUE(worker.init(kScalesPort));
    ASSERT_TRUE(NextReplyDecoded());
    const int start = simulator->Script({{Fault::kLate, 1, Reading{2, true, 0}},
                                         {Fault::kNone, 1, Reading{3, true, 0}},
                                         {Fault::kNone, 1, Reading{4, true, 0}}});
    ASSERT_TRUE(ScriptServed(start, 4));
    EXPECT_TRUE(WaitFor([&] { return worker.getWeightningData().SourceWeight == 4000; }));
    EXPECT_EQ(simulator->GetStatus().staleBytes, 0)
        << "every request went out on a line with nothing left unread";
}

TEST_F(ReaderThread, GarbageLeftOverIsDiscardedBeforeTheNextRequest) {
    Plug({1, true, 0});
    ASSERT_TRUE(worker.init(kScalesPort));
    ASSERT_TRUE(NextReplyDecoded());
    const int start = simulator->Script({{Fault::kGarbage, 1, std::nullopt}});
    ASSERT_TRUE(ScriptServed(start, 2));
    EXPECT_TRUE(WaitFor([&] {
        const WeightningData reading = worker.getWeightningData();
        return reading.WeightningFinished && !reading.WeightNegative &&
               reading.SourceWeight == 1000;
    })) << "aligned on the replies again";
    EXPECT_EQ(simulator->GetStatus().staleBytes, 0);
}

// A reply cut short has lost weight bytes: decoding it would give a wrong weight.
TEST_F(ReaderThread, PartialReplyLeavesThePreviousReading) {
    Plug({1, true, 0});
    ASSERT_TRUE(worker.init(kScalesPort));
    ASSERT_TRUE(NextReplyDecoded());
    // 100 kg has a count of 0x0186A0; its first three bytes alone would read as 0.16 kg.
    const int start = simulator->Script(
        {{Fault::kPartial, 2, Reading{100, true, 0}}, {Fault::kSilent, kForever, std::nullopt}});
    ASSERT_TRUE(ScriptServed(start, 3));
    const WeightningData reading = worker.getWeightningData();
    EXPECT_TRUE(reading.WeightningFinished);
    EXPECT_EQ(reading.SourceWeight, 1000);
}

TEST_F(ReaderThread, DestroyingTheWorkerClosesThePortAsFound) {
    Plug({1, false, 0});
    const struct termios found = scalestest::PtySettings(simulator->SlavePath());
    {
        WeightWorker pending;
        ASSERT_TRUE(pending.init(kScalesPort));
        ASSERT_TRUE(NextReplyDecoded());
        EXPECT_FALSE(scalestest::LockIsFree(kScalesPath));
        EXPECT_TRUE(pending.getCalibrate()) << "a zeroing request still pending is dropped";
    }
    EXPECT_EQ(scalestest::DescriptorsOn(simulator->SlavePath()).size(), 1u)
        << "only the simulator's own";
    EXPECT_TRUE(scalestest::LockIsFree(kScalesPath));
    EXPECT_TRUE(scalestest::SameSettings(scalestest::PtySettings(simulator->SlavePath()), found));
}

// Scales whose cable is pulled: the reading goes stale, the gone device is let go at once, and
// scales plugged back at the same path are read again, with one line each way. A zeroing asked
// for meanwhile waits for them and is never made against the last reading of the old ones.
TEST_F(ReaderThread, UnpluggedScalesGoStaleAndRepluggedOnesAreReadAgain) {
    scalestest::StderrCapture err;
    Plug({1.5, true, 0});
    ASSERT_TRUE(worker.init(kScalesPort));
    ASSERT_TRUE(WaitFor([&] { return !worker.getCalibrate(); }));
    simulator->SetWeight(2);
    ASSERT_TRUE(WaitFor([&] {
        const auto reading = worker.getFreshWeightningData();
        return reading && reading->SourceWeight == 2000;
    }));

    const std::string unplugged = simulator->SlavePath();
    simulator->Unplug();
    EXPECT_TRUE(
        out.WaitForText("SCALES2: The scales' port is gone (the line hung up); opening "
                        "it again every second.\n"));
    EXPECT_FALSE(worker.getFreshWeightningData()) << "stale at once, not a second later";
    EXPECT_TRUE(scalestest::DescriptorsOn(unplugged).empty()) << "the gone device is let go";
    worker.setCalibrate(true);

    Plug({3, true, 0});
    EXPECT_TRUE(out.WaitForText("SCALES2: The scales' port is open again.\n"));
    EXPECT_TRUE(WaitFor([&] {
        const auto reading = worker.getFreshWeightningData();
        return reading && reading->SourceWeight == 3000;
    }));
    ASSERT_TRUE(WaitFor([&] { return !worker.getCalibrate(); }));
    EXPECT_EQ(worker.getWeightningData().CalibrationDifference, 3.0f) << "zeroed on the new";
    const std::string text = out.Text();
    EXPECT_EQ(text.find("Calibrating scales with new coeff: 2 "), std::string::npos);
    EXPECT_EQ(text.find("on their return"), std::string::npos) << "the zero is replaced anyway";
    EXPECT_EQ(text.find("port is gone"), text.rfind("port is gone")) << "one line, not one a try";
    EXPECT_EQ(text.find("open again"), text.rfind("open again"));
    EXPECT_EQ(err.Text(), "") << "the tries to open the port are quiet";
}

// A path that now leads to other scales while the old ones still answer: the reader follows
// the path, as the core would after a restart.
TEST_F(ReaderThread, PathLeadingToOtherScalesIsFollowed) {
    Plug({1, true, 0});
    ASSERT_TRUE(worker.init(kScalesPort));
    ASSERT_TRUE(NextReplyDecoded());
    ScalesSimulator other(Reading{4, true, 0});
    ASSERT_EQ(unlink(kScalesPath), 0);
    other.Link(kScalesPath);
    EXPECT_TRUE(
        out.WaitForText("SCALES2: The scales' port is gone (its path leads to another "
                        "device); opening it again every second.\n"));
    EXPECT_TRUE(out.WaitForText("SCALES2: The scales' port is open again.\n"));
    EXPECT_TRUE(WaitFor([&] {
        const auto reading = worker.getFreshWeightningData();
        return reading && reading->SourceWeight == 4000;
    }));
    EXPECT_EQ(scalestest::DescriptorsOn(simulator->SlavePath()).size(), 1u)
        << "only the old simulator's own";
}

// Scales that are still there but stop answering: no port is lost, the reading goes stale and
// a zeroing request waits for a fresh settled reply.
TEST_F(ReaderThread, SilentScalesGoStaleAndAreNeverZeroedOnTheirLastReading) {
    Plug({1, true, 0});
    ASSERT_TRUE(worker.init(kScalesPort));
    ASSERT_TRUE(WaitFor([&] { return !worker.getCalibrate(); }));
    simulator->SetWeight(1.5);
    ASSERT_TRUE(WaitFor([&] { return worker.getWeightningData().SourceWeight == 1500; }));

    simulator->Script({{Fault::kSilent, kForever, std::nullopt}});
    ASSERT_TRUE(WaitFor([&] { return !worker.getFreshWeightningData(); }));
    worker.setCalibrate(true);
    ASSERT_TRUE(ScriptServed(simulator->Requests(), 5));
    EXPECT_TRUE(worker.getCalibrate()) << "still waiting for a reply";
    EXPECT_EQ(worker.getWeightningData().CalibrationDifference, 1.0f);

    simulator->Script({{Fault::kNone, 1, Reading{2, true, 0}}});
    ASSERT_TRUE(WaitFor([&] { return !worker.getCalibrate(); }));
    EXPECT_EQ(worker.getWeightningData().CalibrationDifference, 2.0f);
    EXPECT_TRUE(worker.getFreshWeightningData().has_value());
    EXPECT_EQ(out.Text().find("port is gone"), std::string::npos) << "silent is not gone";
}

// Scales plugged in after the start are found as scales plugged back after a loss, and get the
// zeroing asked for at start.
TEST_F(ReaderThread, ScalesAbsentAtStartAreLookedForEverySecond) {
    scalestest::StderrCapture err;
    ASSERT_TRUE(worker.init(kScalesPort));
    EXPECT_EQ(out.Text(),
              "Can not open comport\n"
              "SCALES2: Unable to open com port. Opening it again every second.\n");
    EXPECT_EQ(worker.getLatestReading().freshness, Freshness::kSilent);

    Plug({2, true, 0});
    EXPECT_TRUE(out.WaitForText("SCALES2: The scales' port is open.\n"));
    ASSERT_TRUE(WaitFor([&] { return !worker.getCalibrate(); }));
    EXPECT_EQ(worker.getWeightningData().CalibrationDifference, 2.0f);
    EXPECT_TRUE(worker.getFreshWeightningData().has_value());
    EXPECT_EQ(err.Text(), "unable to open comport : No such file or directory\n")
        << "the tries after the first are quiet";
}

// Garbage and random bytes are no reading: the last plausible one goes stale as if the scales
// were silent, with the reason at hand, and plausible replies are weighed again.
TEST_F(ReaderThread, ImplausibleRepliesAreNoReading) {
    Plug({1, true, 0});
    ASSERT_TRUE(worker.init(kScalesPort));
    ASSERT_TRUE(WaitFor([&] { return worker.getFreshWeightningData().has_value(); }));

    simulator->Script({{Fault::kGarbage, kForever, std::nullopt}});
    ASSERT_TRUE(
        WaitFor([&] { return worker.getLatestReading().freshness == Freshness::kImplausible; }));
    EXPECT_EQ(worker.getLatestReading().refusal,
              "discreteness code 19 is not one the scales define");

    const int start = simulator->Script({{Fault::kRandom, kForever, std::nullopt}});
    bool everFresh = false;
    ASSERT_TRUE(WaitFor([&] {
        everFresh = everFresh || worker.getFreshWeightningData().has_value();
        return simulator->Requests() >= start + 40;
    }));
    EXPECT_FALSE(everFresh);
    EXPECT_EQ(worker.getLatestReading().freshness, Freshness::kImplausible);
    EXPECT_EQ(worker.getWeightningData().SourceWeight, 1000) << "nothing random was decoded";

    simulator->Script({{Fault::kNone, 1, Reading{1.5, true, 0}}});
    EXPECT_TRUE(WaitFor([&] {
        const auto reading = worker.getFreshWeightningData();
        return reading && reading->SourceWeight == 1500;
    }));
}

// The zero of scales that were lost or fell silent holds only when they come back reading what
// they read before; otherwise they may be other scales, or carry another load, and no weight is
// taken against the old zero until the next zeroing.
TEST_F(ReaderThread, AZeroHoldsOnlyForScalesThatComeBackReadingAsBefore) {
    const std::string holds =
        "SCALES2: The scales read 2.002 kg on their return, as before: "
        "their zero holds.\n";
    const std::string doubt =
        "SCALES2: The scales read 2.222 kg on their return, 2 kg before: their zero no longer "
        "holds. Weighings answer 0 with SERVER_ERROR_NO_SCALES until CALIBRATE zeroes them.\n";
    const struct {
        const char* name;
        bool unplug;  // or fall silent
        double back;
        bool inDoubt;
        const std::string& line;
    } cases[] = {
        {"same reading, replugged", true, 2.002, false, holds},
        {"other reading, replugged", true, 2.222, true, doubt},
        {"same reading after a silence", false, 2.002, false, holds},
        {"other reading after a silence", false, 2.222, true, doubt},
    };
    for (const auto& c : cases) {
        StdoutCapture text;
        Plug({1.111, true, 0});
        WeightWorker reader;
        ASSERT_TRUE(reader.init(kScalesPort));
        ASSERT_TRUE(WaitFor([&] { return !reader.getCalibrate(); })) << c.name;
        simulator->SetWeight(2);
        ASSERT_TRUE(WaitFor([&] {
            const auto reading = reader.getFreshWeightningData();
            return reading && reading->SourceWeight == 2000;
        })) << c.name;

        if (c.unplug) {
            simulator->Unplug();
            ASSERT_TRUE(text.WaitForText("port is gone")) << c.name;
            Plug({c.back, true, 0});
        } else {
            simulator->Script({{Fault::kSilent, kForever, std::nullopt}});
            ASSERT_TRUE(WaitFor([&] { return !reader.getFreshWeightningData(); })) << c.name;
            simulator->Script({{Fault::kNone, 1, Reading{c.back, true, 0}}});
        }
        ASSERT_TRUE(WaitFor([&] {
            const auto reading = reader.getFreshWeightningData();
            return reading && reading->SourceWeight == std::lround(c.back * 1000);
        })) << c.name;
        EXPECT_EQ(reader.getWeightningData().ZeroInDoubt, c.inDoubt) << c.name;
        EXPECT_EQ(reader.getWeightningData().CalibrationDifference, 1.111f) << c.name;
        EXPECT_TRUE(text.WaitForText(c.line)) << c.name;

        reader.setCalibrate(true);
        ASSERT_TRUE(WaitFor([&] { return !reader.getCalibrate(); })) << c.name;
        EXPECT_FALSE(reader.getWeightningData().ZeroInDoubt) << c.name;
        EXPECT_FLOAT_EQ(reader.getWeightningData().CalibrationDifference,
                        static_cast<float>(c.back))
            << c.name;
    }
}

}  // namespace
