// What the accuracy map tells: the summary tables, one CSV row per scene and method, and a heat
// map per method and region of the worst error at each box position.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "Runner.h"

namespace accuracymap {

// Absolute errors of one method on one scene, sides matched longer to longer; a scene measured
// as nothing has the whole size as its error.
struct Errors {
    double longer;
    double shorter;
    double height;

    double Worst() const;
};

Errors ErrorsOf(const Record& record, Method method);

void PrintSummary(const std::vector<Record>& records, std::FILE* out);

// False when the file cannot be written.
bool WriteCsv(const std::vector<Record>& records, const std::string& path);

// Writes heatmap-<method>-<region>.png into `dir` for each method and region; the paths written.
std::vector<std::string> WriteHeatMaps(const std::vector<Record>& records,
                                       const GridOptions& options, const std::string& dir);

}  // namespace accuracymap
