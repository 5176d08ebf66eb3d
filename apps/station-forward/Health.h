// The facts of a heartbeat, gathered from the results log's file system and the core's health file
// (StationStatus.h).
#pragma once

#include <cstdint>
#include <string>

#include "Messages.h"

namespace stationforward {

// `lastId` and `acknowledged` as the forwarder knows them; the rest is read now.
Health GatherHealth(const std::string& database, const std::string& statusFile,
                    std::int64_t uptimeSeconds, std::int64_t lastId, std::int64_t acknowledged,
                    std::int64_t utcMs);

}  // namespace stationforward
