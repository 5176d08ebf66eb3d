#include "Scales2.h"

#include <unistd.h>

#include <exception>
#include <optional>
#include <sstream>
#include <string>

#include "ConsoleLine.h"
#include "CoreParams.h"
#include "Reason.h"
#include "WeightWorker.h"

namespace scalesmod {

namespace {

constexpr useconds_t kCyclePause = 100 * 1000;
constexpr float kDummyWeight = 1234567;
constexpr int kScalesPort = 24;
constexpr float kGramsPerKilogram = 1000;
constexpr float kLightestWeight = 1;
// Scales settle within a second or two of a parcel coming to rest on them.
constexpr std::chrono::seconds kSettleLimit{5};

constexpr char kSilentLine[] =
    "SCALES2: The scales do not reply. Weighings answer 0 with SERVER_ERROR_NO_SCALES "
    "until they reply again.";
constexpr char kBackLine[] = "SCALES2: The scales reply again.";
constexpr char kPlausibleAgainLine[] = "SCALES2: The scales' replies are plausible again.";

}  // namespace

Scales2::Scales2() : measurement(Measurement::getInstance()) {}

int Scales2::Run(bool disable_scales) {
    if (disable_scales) {
        return RunWithoutScales();
    }
    CoreParams* coreParams = CoreParams::getInstance();
    settledOnly = coreParams->ScalesSettled;
    WeightWorker worker(coreParams->ScalesCapacityKg);
    if (!worker.init(kScalesPort)) {
        // Without its reader the service could only leave every weighing to time out; a
        // restart of the core is its best chance.
        PrintLine("SCALES2: Scales module can't work. Stopping the core.");
        measurement->SERVER_ERROR_NO_SCALES = true;
        coreParams->APPLICATION_STOP_REQUEST = true;
        return 1;
    }
    try {
        while (!coreParams->APPLICATION_STOP_REQUEST) {
            // Confirmed before the zeroing has happened: the reader zeroes on its next settled
            // reading. Scales that have stopped answering cannot be zeroed now, and the
            // requester is told so.
            if (!measurement->is_scales_calibrated.load(std::memory_order_acquire)) {
                worker.setCalibrate(true);
                if (!worker.getFreshWeightningData()) {
                    measurement->SERVER_ERROR_NO_SCALES = true;
                }
                measurement->is_scales_calibrated.store(true, std::memory_order_release);
            }
            if (!measurement->is_scaled.load(std::memory_order_acquire) && AnswerWeighing(worker)) {
                usleep(kCyclePause);
            }
            usleep(kCyclePause);
        }
    } catch (const std::exception& error) {
        PrintLine(std::string("SCALES2: Stopping on error: ") + error.what());
        coreParams->APPLICATION_STOP_REQUEST = true;
        measurement->SERVER_ERROR_NO_SCALES = true;
    }
    return 1;
}

bool Scales2::AnswerWeighing(WeightWorker& worker) {
    const LatestReading latest = worker.getLatestReading();
    if (latest.freshness != Freshness::kFresh) {
        AnswerNoScales(latest);
        return true;
    }
    ReportChange(Answering::kWeighing, latest);
    WeightningData reading = latest.reading;
    if (reading.ZeroInDoubt) {
        // The reader has said why, and that CALIBRATE ends it.
        settleBy.reset();
        measurement->weight = 0;
        measurement->MEASURE_ERROR_EMPTY_W = true;
        measurement->SERVER_ERROR_NO_SCALES = true;
        measurement->weightReason = Reason::kNone;
        measurement->is_scaled.store(true, std::memory_order_release);
        return true;
    }
    Reason reason = Reason::kNone;
    if (settledOnly && !reading.WeightningFinished) {
        const Clock::time_point now = Clock::now();
        if (!settleBy) {
            settleBy = now + kSettleLimit;
        }
        if (now < *settleBy) {
            return false;
        }
        reason = Reason::kWeightNotSettled;
        std::ostringstream line;
        line << "SCALES2: The weight has not settled within " << kSettleLimit.count()
             << " s; answering 0 (" << ReasonText(reason) << ").";
        PrintLine(line.str());
    }
    settleBy.reset();
    const float realWeight = reading.getRealWeight();
    float grams = realWeight * kGramsPerKilogram;
    std::ostringstream line;
    line << "SCALES2: RealWeight = " << realWeight;
    PrintLine(line.str());
    // Under a gram, negative readings included, the platform counts as empty.
    if (grams < kLightestWeight) {
        grams = 0;
    }
    measurement->weight = grams;
    measurement->MEASURE_ERROR_EMPTY_W = grams == 0;
    measurement->weightReason = reason;
    measurement->is_scaled.store(true, std::memory_order_release);
    return true;
}

void Scales2::AnswerNoScales(const LatestReading& latest) {
    // The last reading may be of a load long gone: it is never answered as a weight.
    settleBy.reset();
    if (latest.freshness == Freshness::kSilent) {
        ReportChange(Answering::kSilent, latest);
    } else if (latest.freshness == Freshness::kImplausible) {
        ReportChange(Answering::kImplausible, latest);
    }
    measurement->weight = 0;
    measurement->MEASURE_ERROR_EMPTY_W = true;
    measurement->SERVER_ERROR_NO_SCALES = true;
    measurement->weightReason = Reason::kNone;
    measurement->is_scaled.store(true, std::memory_order_release);
}

void Scales2::ReportChange(Answering now, const LatestReading& latest) {
    if (now == answering) {
        return;
    }
    switch (now) {
        case Answering::kSilent:
            PrintLine(kSilentLine);
            break;
        case Answering::kImplausible:
            PrintLine("SCALES2: The scales' replies are not plausible (" + latest.refusal +
                      "). Weighings answer 0 with SERVER_ERROR_NO_SCALES until plausible "
                      "replies come.");
            break;
        case Answering::kWeighing:
            PrintLine(answering == Answering::kSilent ? kBackLine : kPlausibleAgainLine);
            break;
    }
    answering = now;
}

int Scales2::RunWithoutScales() {
    CoreParams* coreParams = CoreParams::getInstance();
    while (!coreParams->APPLICATION_STOP_REQUEST) {
        // There is nothing to zero: confirming at once lets a calibration succeed without scales.
        if (!measurement->is_scales_calibrated.load(std::memory_order_acquire)) {
            measurement->is_scales_calibrated.store(true, std::memory_order_release);
        }
        if (!measurement->is_scaled.load(std::memory_order_acquire)) {
            measurement->weight = kDummyWeight;
            measurement->is_scaled.store(true, std::memory_order_release);
        }
        usleep(kCyclePause);
    }
    return 1;
}

}  // namespace scalesmod
