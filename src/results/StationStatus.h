// The station's health as the core sees it, for the programs beside it (the forwarder's
// heartbeat, the web view's health panel): kept by the core, only with the results log on, in a
// small JSON file in RAM beside the exchange files ([results] status, by default "status.json"
// in the response file's folder).
//
// The core replaces the file whole (a reader never sees a part) whenever something in it
// changes, and at least every kStatusRefreshMs so that its "UPDATED_UTC_MS" shows it alive: a
// reader that finds it older than three periods, or the process "PID" gone, knows the core is
// not running. Example:
//   {"CAMERA":"up","CAMERA_SERIAL":"SIM0001","DATABASE":"/var/lib/boxstation/results/results.db",
//    "LAST_CALIBRATION":{"ID":17,"STATUS":true,"UTC_MS":1714564800123},"LAST_ID":42,"PID":812,
//    "RECORDING":true,"RECORDING_PROBLEM":"","SCALES":"up","SOFTWARE_VERSION":"0.1.0",
//    "STARTED_UTC_MS":1714564700000,"UPDATED_UTC_MS":1714564812345}
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace stationresults {

inline constexpr std::int64_t kStatusRefreshMs = 5000;

// What the core last learnt of a module: "up" (it answered its last request), "down" (its last
// wait gave up), "disabled" (switched off on the command line) or "unknown" (not asked yet).
inline constexpr const char* kModuleUp = "up";
inline constexpr const char* kModuleDown = "down";
inline constexpr const char* kModuleDisabled = "disabled";
inline constexpr const char* kModuleUnknown = "unknown";

struct LastCalibration {
    std::int64_t id = 0;
    std::int64_t utcMs = 0;
    bool status = false;

    bool operator==(const LastCalibration& other) const;
};

struct StationStatus {
    std::int64_t updatedUtcMs = 0;
    std::int64_t startedUtcMs = 0;
    std::int64_t pid = 0;
    std::string softwareVersion;
    std::string camera = kModuleUnknown;
    std::string cameraSerial;
    std::string scales = kModuleUnknown;
    // The newest CALIBRATE record, whoever made it; none before the first.
    std::optional<LastCalibration> lastCalibration;
    // The newest ID the core committed (0 before its first).
    std::int64_t lastId = 0;
    // False while the core cannot commit records (and so answers "STATUS":false); then why.
    bool recording = true;
    std::string recordingProblem;
    std::string database;

    // Equal but for the time of the update.
    bool SameState(const StationStatus& other) const;
};

nlohmann::json StatusToJson(const StationStatus& status);
// Nothing when the document is not a status.
std::optional<StationStatus> StatusFromJson(const nlohmann::json& document);

// Replaces the file at `path` whole (mode 0640: the service's group reads it). Throws
// ResultsError.
void WriteStatusFile(const std::string& path, const StationStatus& status);
// Nothing when there is no file, or it cannot be read or is not a status.
std::optional<StationStatus> ReadStatusFile(const std::string& path);

}  // namespace stationresults
