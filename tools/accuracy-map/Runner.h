// Runs both measuring methods on the same rendered frames of every scene of the grid, each with
// the floor its own calibration fixed on the empty floor of the scene's condition.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "Grid.h"
#include "Reason.h"

namespace accuracymap {

struct MethodResult {
    float x = 0;
    float y = 0;
    float z = 0;
    bool flagged = false;
    Reason reason = Reason::kNone;
    double ms = 0;  // the method's own time for the frame
};

enum class Method { kOutline, kTopFace };
inline constexpr Method kMethods[] = {Method::kOutline, Method::kTopFace};
std::string NameOf(Method method);

struct Record {
    ScenePlan plan;
    Truth truth;
    MethodResult outline;
    MethodResult topFace;

    const MethodResult& Of(Method method) const {
        return method == Method::kOutline ? outline : topFace;
    }
};

// Calls `progress(done, total)` now and then, from one thread at a time.
std::vector<Record> RunGrid(const GridOptions& options, int jobs,
                            const std::function<void(size_t, size_t)>& progress);

}  // namespace accuracymap
