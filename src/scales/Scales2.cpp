#include "Scales2.h"

#include <unistd.h>

#include <exception>
#include <optional>
#include <sstream>
#include <string>

#include "ConsoleLine.h"
#include "CoreParams.h"
#include "WeightWorker.h"

namespace scalesmod {

namespace {

constexpr useconds_t kCyclePause = 100 * 1000;
constexpr float kDummyWeight = 1234567;
constexpr int kScalesPort = 24;
constexpr float kGramsPerKilogram = 1000;
constexpr float kLightestWeight = 1;

constexpr char kSilentLine[] =
    "SCALES2: The scales do not reply. Weighings answer 0 with SERVER_ERROR_NO_SCALES "
    "until they reply again.";
constexpr char kBackLine[] = "SCALES2: The scales reply again.";

}  // namespace

Scales2::Scales2() : measurement(Measurement::getInstance()) {}

int Scales2::Run(bool disable_scales) {
    if (disable_scales) {
        return RunWithoutScales();
    }
    CoreParams* coreParams = CoreParams::getInstance();
    WeightWorker worker;
    if (!worker.init(kScalesPort)) {
        PrintLine(
            "SCALES2: Unable to open com port. Scales module can't work. Please restart core.");
        measurement->SERVER_ERROR_NO_SCALES = true;
        return 1;
    }
    bool answeringStale = false;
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
            if (!measurement->is_scaled.load(std::memory_order_acquire)) {
                AnswerWeighing(worker, answeringStale);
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

void Scales2::AnswerWeighing(WeightWorker& worker, bool& answeringStale) {
    std::optional<WeightningData> reading = worker.getFreshWeightningData();
    if (!reading) {
        // The last reading may be of a load long gone: it is never answered as a weight.
        if (!answeringStale) {
            PrintLine(kSilentLine);
            answeringStale = true;
        }
        measurement->weight = 0;
        measurement->MEASURE_ERROR_EMPTY_W = true;
        measurement->SERVER_ERROR_NO_SCALES = true;
        measurement->is_scaled.store(true, std::memory_order_release);
        return;
    }
    if (answeringStale) {
        PrintLine(kBackLine);
        answeringStale = false;
    }
    const float realWeight = reading->getRealWeight();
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
    measurement->is_scaled.store(true, std::memory_order_release);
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
