// What station-forward publishes, as pure functions of what it knows: the topics of a station and
// the JSON of each message. Members are named as in the core's documents and the results log's
// JSON form (RecordJson.h).
//
//   PREFIX/STATION/result        QoS 1   one per MEASURE and AUTOMEASURE record
//   PREFIX/STATION/picture/ID    QoS 1   the record's stored picture, its bytes as stored
//   PREFIX/STATION/events        QoS 1   every other record (calibrations, configuration changes,
//                                        starts, stops), and records that had to be skipped
//   PREFIX/STATION/status        QoS 1, retained: online when connected, offline when stopped or
//                                        lost (the last will)
//   PREFIX/STATION/heartbeat     QoS 0, retained: the station's health every N seconds
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "ResultRecord.h"

namespace stationforward {

struct Topics {
    std::string result;
    std::string events;
    std::string status;
    std::string heartbeat;
    std::string picturePrefix;

    std::string Picture(std::int64_t id) const { return picturePrefix + std::to_string(id); }
};

Topics TopicsOf(const std::string& prefix, const std::string& station);

// MEASURE and AUTOMEASURE records go to the result topic, all others to the events topic.
bool IsResult(const stationresults::Record& record);

// The result: ID, time, kind, STATUS, sizes and weight, the error flags, the reasons, the method
// and frames, the picture's format, SHA-256 and size, and the record's chain hash, which ties it
// to the station's signed log.
nlohmann::json ResultMessage(const stationresults::Record& record, const std::string& station);
// An event: the whole record as the results log shows it, less its signature.
nlohmann::json EventMessage(const stationresults::Record& record, const std::string& station);
// Records FROM_ID to TO_ID that the forwarder could not send and went past, and why.
nlohmann::json SkippedMessage(std::int64_t fromId, std::int64_t toId, const std::string& problem,
                              const std::string& station);

// {"STATE":"online"|"offline", "STATION", "VERSION", "REASON" (offline only), "UTC_MS" and
// "TIME" (when known: the last will is written at connection time, so it has none)}.
nlohmann::json StatusMessage(bool online, const std::string& station, const std::string& reason,
                             std::int64_t utcMs);

// What a heartbeat tells.
struct Health {
    std::int64_t utcMs = 0;
    std::int64_t uptimeSeconds = 0;
    // The newest record in the log, and the last one the broker took.
    std::int64_t lastId = 0;
    std::int64_t acknowledged = 0;
    // Bytes free for the log on its file system; negative when unknown.
    std::int64_t freeDiskBytes = -1;
    // The core as its health file shows it: "running" (updated lately), "stopped" (the file is
    // stale) or "unknown" (no file); the camera's and the scales' state as the core last saw them.
    std::string core = "unknown";
    std::string camera = "unknown";
    std::string scales = "unknown";
    // False while the core cannot commit records; nothing when not known.
    std::optional<bool> recording;
};

nlohmann::json HeartbeatMessage(const Health& health, const std::string& station);

}  // namespace stationforward
