// The accuracy map's pictures: for each method and region, the worst error of the answers a
// client would bill at each box position, with a title, axes in millimetres and a colour bar.
#pragma once

#include <string>
#include <vector>

#include "Grid.h"
#include "Runner.h"

namespace accuracymap {

// Writes heatmap-<method>-<region>.png into `dir` for each method and region; the paths written.
std::vector<std::string> WriteHeatMaps(const std::vector<Record>& records,
                                       const GridOptions& options, const std::string& dir);

}  // namespace accuracymap
