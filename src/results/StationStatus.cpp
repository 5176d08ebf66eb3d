/*
 * Turns a StationStatus into a fixed JSON object with upper-case keys and back, and stores it by
 * whole-file replacement. SameState lets the core tell a real change from a mere refresh, since it
 * ignores the update time. Reading forgives everything: a missing file, a read error, invalid JSON
 * or a missing or mistyped field all give nothing rather than a throw, so a reader caught
 * mid-update or at start-up simply finds no status.
 */
#include "StationStatus.h"

#include "DurableFiles.h"
#include "ResultsError.h"

namespace stationresults {

using nlohmann::json;

bool LastCalibration::operator==(const LastCalibration& other) const {
    // All three fields must match; optional comparison in SameState relies on this operator.
    return id == other.id && utcMs == other.utcMs && status == other.status;
}

bool StationStatus::SameState(const StationStatus& other) const {
    // Every field but updatedUtcMs is compared; a field added to StationStatus but not here would
    // never count as a change.
    return startedUtcMs == other.startedUtcMs && pid == other.pid &&
           softwareVersion == other.softwareVersion && camera == other.camera &&
           cameraSerial == other.cameraSerial && scales == other.scales &&
           lastCalibration == other.lastCalibration && lastId == other.lastId &&
           recording == other.recording && recordingProblem == other.recordingProblem &&
           database == other.database;
}

json StatusToJson(const StationStatus& status) {
    json out;
    out["UPDATED_UTC_MS"] = status.updatedUtcMs;
    out["STARTED_UTC_MS"] = status.startedUtcMs;
    out["PID"] = status.pid;
    out["SOFTWARE_VERSION"] = status.softwareVersion;
    out["CAMERA"] = status.camera;
    out["CAMERA_SERIAL"] = status.cameraSerial;
    out["SCALES"] = status.scales;
    // Written as null rather than left out, because StatusFromJson reads every key with at(),
    // which throws on a missing key; so a status with no calibration still reads back.
    if (status.lastCalibration) {
        out["LAST_CALIBRATION"] = {{"ID", status.lastCalibration->id},
                                   {"UTC_MS", status.lastCalibration->utcMs},
                                   {"STATUS", status.lastCalibration->status}};
    } else {
        out["LAST_CALIBRATION"] = nullptr;
    }
    out["LAST_ID"] = status.lastId;
    out["RECORDING"] = status.recording;
    out["RECORDING_PROBLEM"] = status.recordingProblem;
    out["DATABASE"] = status.database;
    return out;
}

std::optional<StationStatus> StatusFromJson(const json& document) {
    try {
        StationStatus status;
        // at() throws on a missing key and get() throws on a wrong type; both derive from
        // json::exception and end as nothing.
        status.updatedUtcMs = document.at("UPDATED_UTC_MS").get<std::int64_t>();
        status.startedUtcMs = document.at("STARTED_UTC_MS").get<std::int64_t>();
        status.pid = document.at("PID").get<std::int64_t>();
        status.softwareVersion = document.at("SOFTWARE_VERSION").get<std::string>();
        status.camera = document.at("CAMERA").get<std::string>();
        status.cameraSerial = document.at("CAMERA_SERIAL").get<std::string>();
        status.scales = document.at("SCALES").get<std::string>();
        const json& calibration = document.at("LAST_CALIBRATION");
        // Null means no calibration yet; any other value that is not an object with those three
        // keys makes at() throw, and the whole document is refused.
        if (!calibration.is_null()) {
            status.lastCalibration = LastCalibration{calibration.at("ID").get<std::int64_t>(),
                                                     calibration.at("UTC_MS").get<std::int64_t>(),
                                                     calibration.at("STATUS").get<bool>()};
        }
        status.lastId = document.at("LAST_ID").get<std::int64_t>();
        status.recording = document.at("RECORDING").get<bool>();
        status.recordingProblem = document.at("RECORDING_PROBLEM").get<std::string>();
        status.database = document.at("DATABASE").get<std::string>();
        return status;
    } catch (const json::exception&) {
        return std::nullopt;
    }
}

void WriteStatusFile(const std::string& path, const StationStatus& status) {
    // In RAM and rewritten every few seconds: not worth a flush to storage.
    ReplaceFile(path, StatusToJson(status).dump() + "\n", 0640, false);
}

std::optional<StationStatus> ReadStatusFile(const std::string& path) {
    try {
        const std::optional<std::string> text = ReadSmallFile(path);
        if (!text) {
            return std::nullopt;
        }
        // With exceptions off, a syntax error gives a discarded value instead of a throw.
        const json document = json::parse(*text, nullptr, false);
        return document.is_discarded() ? std::nullopt : StatusFromJson(document);
    } catch (const ResultsError&) {
        return std::nullopt;
    }
}

}  // namespace stationresults
