// The station's health as the page shows it: what the core last said of its camera, scales and
// calibration (its health file), whether the core is still running, the results log's extent,
// the backlog of each program that takes records from the log (the forwarder), and the free
// space where the log lives.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "ResultsReader.h"

namespace stationweb {

// What the log says of itself; `available` false, and `problem` why, when it cannot be read.
struct LogFacts {
    bool available = false;
    std::string problem;
    stationresults::LogSummary summary;
};

LogFacts ReadLogFacts(stationresults::ResultsReader& reader);

// The status document (README, "The JSON API"). `nowMs`: milliseconds since 1970 UTC.
nlohmann::json HealthDocument(const std::string& statusFile, const std::string& database,
                              const LogFacts& log, std::int64_t nowMs);

std::int64_t NowUtcMs();

}  // namespace stationweb
