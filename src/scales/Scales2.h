// The scales service: answers weighing and zeroing requests from the shared record.
#pragma once

#include "Measurement.h"

namespace scalesmod {

class WeightWorker;

class Scales2 {
  public:
    Scales2();

    // Serves requests until the application stops; returns 1 when it ends.
    int Run(bool disable_scales);

    Measurement* measurement;

  private:
    int RunWithoutScales();
    // `answeringStale` carries from one weighing to the next whether the scales were found
    // silent, so that each change is reported once.
    void AnswerWeighing(WeightWorker& worker, bool& answeringStale);
};

}  // namespace scalesmod
