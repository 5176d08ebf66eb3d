// The scales service with scales: weighing and zeroing requests served from the simulator.
#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <memory>
#include <string>

#include "CoreParams.h"
#include "Measurement.h"
#include "Reason.h"
#include "Scales2.h"
#include "ScalesSimulator.h"
#include "ScalesTestSupport.h"
#include "TestSupport.h"

namespace {

using scalessim::Reading;
using scalessim::ScalesSimulator;
using scalestest::kScalesPath;
using testsupport::StdoutCapture;
using testsupport::WaitFor;

class ScalesService : public ::testing::Test {
  protected:
    void SetUp() override {
        if (auto reason = scalestest::ScalesPathUnusable()) {
            GTEST_SKIP() << *reason;
        }
        params->APPLICATION_STOP_REQUEST = false;
        record->is_scaled = true;
        record->is_scales_calibrated = true;
        record->SERVER_ERROR_NO_SCALES = false;
    }

    void TearDown() override {
        if (run.valid()) {
            params->APPLICATION_STOP_REQUEST = true;
            run.get();
        }
        params->APPLICATION_STOP_REQUEST = false;
        params->ScalesSettled = false;
        record->MEASURE_ERROR_EMPTY_W = false;
        record->weightReason = Reason::kNone;
    }

    void Start(const Reading& reading) {
        simulator = std::make_unique<ScalesSimulator>(reading);
        simulator->Link(kScalesPath);
        run = std::async(std::launch::async, [] { return scalesmod::Scales2().Run(false); });
    }

    // Sets the scales' reading and waits until the reader has taken it: the replies to the next
    // two requests carry it, and the reader takes the first once the second has confirmed it,
    // before it sends the third.
    bool Load(const Reading& reading) {
        simulator->SetWeight(reading.weightKg);
        simulator->SetSettled(reading.settled);
        simulator->SetCode(reading.code);
        const int requests = simulator->Requests();
        return WaitFor([&] { return simulator->Requests() >= requests + 3; });
    }

    bool Weigh() {
        record->is_scaled = false;
        return WaitFor([&] { return record->is_scaled.load(); });
    }

    // Weighs; true when the scales gave the answer.
    bool WeighsWithScales() {
        record->SERVER_ERROR_NO_SCALES = false;
        return Weigh() && !record->SERVER_ERROR_NO_SCALES;
    }

    CoreParams* params = CoreParams::getInstance();
    Measurement* record = Measurement::getInstance();
    StdoutCapture out;
    std::unique_ptr<ScalesSimulator> simulator;
    std::future<int> run;
};

TEST_F(ScalesService, AnswersWeighingInGramsWithTheEmptyWeightFlag) {
    Start({0, true, 1});
    ASSERT_TRUE(out.WaitForText("Calibrating scales with new coeff: 0 on weight 0\n"));
    const struct {
        Reading reading;
        float grams;
        bool empty;
        const char* line;
    } cases[] = {
        {{0.0125, true, 1}, 12.5f, false, "SCALES2: RealWeight = 0.0125\n"},
        {{0.0005, true, 1}, 0, true, "SCALES2: RealWeight = 0.0005\n"},
        {{2.5, true, 0}, 2500, false, "SCALES2: RealWeight = 2.5\n"},
        {{-0.2, true, 0}, 0, true, "SCALES2: RealWeight = -0.2\n"},
        {{0.001, true, 0}, 1, false, "SCALES2: RealWeight = 0.001\n"},
        {{2.5, false, 0}, 0, true, "SCALES2: RealWeight = 0\n"},
    };
    // Each answer differs from the one before, so it comes from the new reading.
    for (const auto& c : cases) {
        ASSERT_TRUE(Load(c.reading));
        EXPECT_TRUE(WaitFor([&] {
            return Weigh() && std::fabs(record->weight - c.grams) < 1e-4f &&
                   record->MEASURE_ERROR_EMPTY_W == c.empty;
        })) << c.reading.weightKg
            << " kg gave " << record->weight << " g";
        EXPECT_TRUE(out.WaitForText(c.line)) << c.line;
    }
}

TEST_F(ScalesService, ZeroingIsConfirmedAtOnceAndDoneOnTheNextSettledReading) {
    Start({1, true, 0});
    ASSERT_TRUE(
        WaitFor([&] { return out.Text().find("Calibrating scales") != std::string::npos; }));
    ASSERT_TRUE(Load({3, true, 0}));
    EXPECT_TRUE(WaitFor([&] { return Weigh() && record->weight == 2000; }));

    // While the scales are unsettled the zeroing cannot happen, yet it is confirmed.
    ASSERT_TRUE(Load({3, false, 0}));
    record->is_scales_calibrated = false;
    ASSERT_TRUE(WaitFor([&] { return record->is_scales_calibrated.load(); }));
    ASSERT_TRUE(Load({3, false, 0}));
    EXPECT_EQ(out.Text().find("Calibrating scales with new coeff: 3"), std::string::npos);

    ASSERT_TRUE(Load({3, true, 0}));
    ASSERT_TRUE(out.WaitForText("Calibrating scales with new coeff: 3 on weight 3\n"));
    ASSERT_TRUE(Load({3, true, 0}));
    ASSERT_TRUE(Weigh());
    EXPECT_EQ(record->weight, 0);
    EXPECT_TRUE(record->MEASURE_ERROR_EMPTY_W);
}

// Scales whose cable is pulled with a parcel on them, then scales plugged back at the same
// path. Once the port is seen gone, a weighing never answers the last reply of the gone scales;
// one line says so, and one line says when they answer again.
TEST_F(ScalesService, UnpluggedScalesAreNotWeighedByTheirLastReplyAndRepluggedOnesAre) {
    Start({0, true, 0});
    ASSERT_TRUE(out.WaitForText("Calibrating scales with new coeff: 0 on weight 0\n"));
    ASSERT_TRUE(Load({1.25, true, 0}));
    ASSERT_TRUE(WaitFor([&] { return Weigh() && record->weight == 1250; }));

    simulator->Unplug();
    ASSERT_TRUE(out.WaitForText("SCALES2: The scales' port is gone"));
    for (int weighing = 0; weighing < 3; ++weighing) {
        record->SERVER_ERROR_NO_SCALES = false;
        ASSERT_TRUE(Weigh());
        EXPECT_EQ(record->weight, 0);
        EXPECT_TRUE(record->MEASURE_ERROR_EMPTY_W);
        EXPECT_TRUE(record->SERVER_ERROR_NO_SCALES);
    }
    // The zeroing is confirmed as ever, but the requester learns that it cannot happen now.
    record->SERVER_ERROR_NO_SCALES = false;
    record->is_scales_calibrated = false;
    ASSERT_TRUE(WaitFor([&] { return record->is_scales_calibrated.load(); }));
    EXPECT_TRUE(record->SERVER_ERROR_NO_SCALES);

    simulator = std::make_unique<ScalesSimulator>(Reading{3, true, 0});
    simulator->Link(kScalesPath);
    EXPECT_TRUE(out.WaitForText("Calibrating scales with new coeff: 3 on weight 3\n"))
        << "the pending zeroing is made on the replugged scales";
    ASSERT_TRUE(Load({3.5, true, 0}));
    record->SERVER_ERROR_NO_SCALES = false;
    EXPECT_TRUE(WaitFor([&] { return Weigh() && record->weight == 500; }));
    EXPECT_FALSE(record->MEASURE_ERROR_EMPTY_W);
    EXPECT_FALSE(record->SERVER_ERROR_NO_SCALES);

    const std::string text = out.Text();
    const std::string silent =
        "SCALES2: The scales do not reply. Weighings answer 0 with SERVER_ERROR_NO_SCALES "
        "until they reply again.\n";
    const std::string back = "SCALES2: The scales reply again.\n";
    ASSERT_NE(text.find(silent), std::string::npos);
    EXPECT_EQ(text.find(silent), text.rfind(silent)) << "once, not once a weighing";
    ASSERT_NE(text.find(back), std::string::npos);
    EXPECT_EQ(text.find(back), text.rfind(back));
    EXPECT_LT(text.find(silent), text.find(back));
    EXPECT_EQ(text.find("SCALES2: RealWeight = 1.25\n", text.find(silent)), std::string::npos)
        << text;
}

TEST_F(ScalesService, StopFlagEndsTheLoopAndClosesThePort) {
    Start({1, true, 0});
    ASSERT_TRUE(WaitFor([&] { return WeighsWithScales(); }));
    EXPECT_FALSE(scalestest::LockIsFree(kScalesPath));
    params->APPLICATION_STOP_REQUEST = true;
    EXPECT_EQ(run.get(), 1);
    EXPECT_EQ(scalestest::DescriptorsOn(simulator->SlavePath()).size(), 1u)
        << "only the simulator's own";
    EXPECT_TRUE(scalestest::LockIsFree(kScalesPath));
    EXPECT_FALSE(record->SERVER_ERROR_NO_SCALES);
}

// Scales absent at start: every weighing is answered at once, and scales plugged in later are
// zeroed as at start and weighed.
TEST_F(ScalesService, WithoutScalesWeighingsAnswerAtOnceAndScalesPluggedInLaterWeigh) {
    scalestest::StderrCapture err;
    run = std::async(std::launch::async, [] { return scalesmod::Scales2().Run(false); });
    for (int weighing = 0; weighing < 3; ++weighing) {
        record->SERVER_ERROR_NO_SCALES = false;
        ASSERT_TRUE(Weigh());
        EXPECT_EQ(record->weight, 0);
        EXPECT_TRUE(record->MEASURE_ERROR_EMPTY_W);
        EXPECT_TRUE(record->SERVER_ERROR_NO_SCALES);
    }
    EXPECT_FALSE(params->APPLICATION_STOP_REQUEST) << "the rest of the process carries on";
    EXPECT_EQ(out.Text(),
              "Can not open comport\n"
              "SCALES2: Unable to open com port. Opening it again every second.\n"
              "SCALES2: The scales do not reply. Weighings answer 0 with SERVER_ERROR_NO_SCALES "
              "until they reply again.\n");
    EXPECT_EQ(err.Text(), "unable to open comport : No such file or directory\n");

    simulator = std::make_unique<ScalesSimulator>(Reading{0.5, true, 0});
    simulator->Link(kScalesPath);
    ASSERT_TRUE(out.WaitForText("Calibrating scales with new coeff: 0.5 on weight 0.5\n"));
    ASSERT_TRUE(Load({2, true, 0}));
    EXPECT_TRUE(WaitFor([&] { return WeighsWithScales() && record->weight == 1500; }));
    EXPECT_TRUE(out.WaitForText("SCALES2: The scales reply again.\n"));
}

// Scales that answer garbage are answered as silent scales are, with the reason in one line,
// and weighed again once their replies make sense.
TEST_F(ScalesService, ImplausibleRepliesAnswerNoScalesUntilPlausibleOnesCome) {
    Start({0, true, 0});
    ASSERT_TRUE(out.WaitForText("Calibrating scales with new coeff: 0 on weight 0\n"));
    ASSERT_TRUE(Load({1, true, 0}));
    ASSERT_TRUE(WaitFor([&] { return WeighsWithScales() && record->weight == 1000; }));

    simulator->SetFault(scalessim::Fault::kGarbage, 1000000);
    ASSERT_TRUE(WaitFor([&] { return !WeighsWithScales(); }));
    for (int weighing = 0; weighing < 3; ++weighing) {
        EXPECT_FALSE(WeighsWithScales());
        EXPECT_EQ(record->weight, 0);
        EXPECT_TRUE(record->MEASURE_ERROR_EMPTY_W);
    }
    simulator->SetFault(scalessim::Fault::kNone, 0);
    EXPECT_TRUE(WaitFor([&] { return WeighsWithScales() && record->weight == 1000; }));

    const std::string text = out.Text();
    const std::string refused =
        "SCALES2: The scales' replies are not plausible (discreteness code 19 is not one the "
        "scales define). Weighings answer 0 with SERVER_ERROR_NO_SCALES until plausible "
        "replies come.\n";
    const std::string back = "SCALES2: The scales' replies are plausible again.\n";
    ASSERT_NE(text.find(refused), std::string::npos) << text;
    EXPECT_EQ(text.find(refused), text.rfind(refused)) << "once, not once a weighing";
    ASSERT_NE(text.find(back), std::string::npos) << text;
    EXPECT_EQ(text.find(back), text.rfind(back));
    EXPECT_EQ(text.find("SCALES2: The scales do not reply"), std::string::npos);
}

// With [scales] settled = true a weighing waits for a settled reading, up to its limit, and
// answers with the reason when none comes; without it an unsettled reading answers 0 at once
// (the table of AnswersWeighingInGramsWithTheEmptyWeightFlag).
TEST_F(ScalesService, SettledOnlyWaitsForASettledReadingUpToItsLimit) {
    params->ScalesSettled = true;
    Start({0, true, 0});
    ASSERT_TRUE(out.WaitForText("Calibrating scales with new coeff: 0 on weight 0\n"));
    ASSERT_TRUE(Load({2, false, 0}));
    record->weightReason = Reason::kSeveralObjects;
    record->is_scaled = false;
    const int asked = simulator->Requests();
    ASSERT_TRUE(WaitFor([&] { return simulator->Requests() >= asked + 10; }));
    EXPECT_FALSE(record->is_scaled) << "still waiting after a second";
    simulator->SetSettled(true);
    ASSERT_TRUE(WaitFor([&] { return record->is_scaled.load(); }));
    EXPECT_EQ(record->weight, 2000);
    EXPECT_EQ(record->weightReason, Reason::kNone);

    ASSERT_TRUE(Load({3, false, 0}));
    ASSERT_TRUE(Weigh());
    EXPECT_EQ(record->weight, 0);
    EXPECT_TRUE(record->MEASURE_ERROR_EMPTY_W);
    EXPECT_FALSE(record->SERVER_ERROR_NO_SCALES);
    EXPECT_EQ(record->weightReason, Reason::kWeightNotSettled);
    EXPECT_TRUE(out.WaitForText(
        "SCALES2: The weight has not settled within 5 s; answering 0 (the weight has not "
        "settled).\n"));
}

}  // namespace
