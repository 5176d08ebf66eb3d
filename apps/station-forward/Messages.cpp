/*
 * Builds the topic names and JSON payloads the forwarder publishes, each as a pure function of a
 * record, a station name or a Health snapshot. Result and event messages start from RecordToJson's
 * full form of the record: a result copies a fixed list of its members, and an event takes all of
 * it less SIGNATURE. Skipped, status and heartbeat messages are built member by member. Stamped
 * adds UTC_MS and its formatted TIME to status and heartbeat payloads.
 */
#include "Messages.h"

#include <algorithm>

#include "RecordJson.h"

namespace stationforward {

namespace {

using nlohmann::json;

// Takes the message by value and returns the stamped copy, so StatusMessage can return either the
// stamped copy or the message as built.
json Stamped(json message, std::int64_t utcMs) {
    message["UTC_MS"] = utcMs;
    message["TIME"] = stationresults::FormatUtc(utcMs);
    return message;
}

}  // namespace

// Example: prefix "site" and station "s1" give site/s1/result, site/s1/events, site/s1/status,
// site/s1/heartbeat and the picture prefix site/s1/picture/, to which Topics::Picture appends the
// record ID.
Topics TopicsOf(const std::string& prefix, const std::string& station) {
    const std::string base = prefix + "/" + station + "/";
    return {base + "result", base + "events", base + "status", base + "heartbeat",
            base + "picture/"};
}

bool IsResult(const stationresults::Record& record) {
    return stationresults::IsMeasurement(record.content.kind);
}

json ResultMessage(const stationresults::Record& record, const std::string& station) {
    // Every name here must be present in RecordToJson's output, since at() throws on a missing
    // member rather than writing null. nlohmann::json keeps object members sorted by key, so this
    // list's order does not carry into the message.
    static const char* const kMembers[] = {
        "ID",
        "TIME",
        "UTC_MS",
        "KIND",
        "STATUS",
        "X",
        "Y",
        "Z",
        "W",
        "MEASURE_ERROR_HANDS_DETECTED",
        "MEASURE_ERROR_EMPTY_X",
        "MEASURE_ERROR_EMPTY_Y",
        "MEASURE_ERROR_EMPTY_Z",
        "MEASURE_ERROR_EMPTY_W",
        "SERVER_ERROR_NO_LIDAR",
        "SERVER_ERROR_NO_SCALES",
        "REASON",
        "WEIGHT_REASON",
        "METHOD",
        "FRAMES",
        "PICTURE_FORMAT",
        "PICTURE_SHA256",
        "PICTURE_BYTES",
        "CHAIN_HASH",
    };
    const json whole = stationresults::RecordToJson(record);
    json message = {{"STATION", station}};
    for (const char* member : kMembers) {
        message[member] = whole.at(member);
    }
    return message;
}

json EventMessage(const stationresults::Record& record, const std::string& station) {
    json message = stationresults::RecordToJson(record);
    // erase by key does nothing when SIGNATURE is absent.
    message.erase("SIGNATURE");
    message["STATION"] = station;
    return message;
}

json SkippedMessage(std::int64_t fromId, std::int64_t toId, const std::string& problem,
                    const std::string& station) {
    return {{"STATION", station},
            {"KIND", "SKIPPED"},
            {"FROM_ID", fromId},
            {"TO_ID", toId},
            {"PROBLEM", problem}};
}

json StatusMessage(bool online, const std::string& station, const std::string& reason,
                   std::int64_t utcMs) {
    json message = {{"STATE", online ? "online" : "offline"},
                    {"STATION", station},
                    {"VERSION", STATION_VERSION}};
    if (!online) {
        message["REASON"] = reason;
    }
    // A utcMs of zero or below means no time is known, as for the last will built before
    // connecting, so UTC_MS and TIME are left out.
    return utcMs > 0 ? Stamped(message, utcMs) : message;
}

json HeartbeatMessage(const Health& health, const std::string& station) {
    // BACKLOG is clamped at zero: lastId 120 and acknowledged 118 give 2, and acknowledged 125
    // gives 0, not -5. A negative freeDiskBytes and an empty recording both become JSON null.
    json message = {
        {"STATION", station},
        {"UPTIME_S", health.uptimeSeconds},
        {"LAST_ID", health.lastId},
        {"ACKNOWLEDGED", health.acknowledged},
        {"BACKLOG", std::max<std::int64_t>(0, health.lastId - health.acknowledged)},
        {"FREE_DISK_BYTES", health.freeDiskBytes >= 0 ? json(health.freeDiskBytes) : json(nullptr)},
        {"CORE", health.core},
        {"CAMERA", health.camera},
        {"SCALES", health.scales},
        {"RECORDING", health.recording ? json(*health.recording) : json(nullptr)},
        {"VERSION", STATION_VERSION}};
    return Stamped(message, health.utcMs);
}

}  // namespace stationforward
