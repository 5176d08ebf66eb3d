// The scales service: answers weighing and zeroing requests from the shared record.
#pragma once

#include <chrono>
#include <optional>

#include "Measurement.h"

namespace scalesmod {

class WeightWorker;
struct LatestReading;

class Scales2 {
  public:
    Scales2();

    // Serves requests until the application stops; returns 1 when it ends.
    int Run(bool disable_scales);

    Measurement* measurement;

  private:
    using Clock = std::chrono::steady_clock;

    // What the last weighing found, carried from one weighing to the next so that each change
    // is reported once.
    enum class Answering { kWeighing, kSilent, kImplausible };

    int RunWithoutScales();
    // Answers the pending weighing, or leaves it pending while it waits for a settled reading;
    // true when it answered.
    bool AnswerWeighing(WeightWorker& worker);
    void AnswerNoScales(const LatestReading& latest);
    void ReportChange(Answering now, const LatestReading& latest);

    Answering answering = Answering::kWeighing;
    bool settledOnly = false;
    // While a weighing waits for a settled reading: when it gives up.
    std::optional<Clock::time_point> settleBy;
};

}  // namespace scalesmod
