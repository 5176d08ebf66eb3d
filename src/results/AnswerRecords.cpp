/*
 * Turns the core's answer documents into RecordContent values. Each helper reads one member and
 * treats a missing or wrongly typed member as absent: nullopt, false or an empty string. Every
 * answer builder sets the kind, status, the seven error flags and the echoed request ID in detail,
 * then adds what its kind carries: measurements, reasons or configuration changes. EventRecord
 * needs no document, and AddStationFacts fills the station-wide fields into a record after it is
 * built.
 */
#include "AnswerRecords.h"

namespace stationresults {

namespace {

using nlohmann::json;

// Any JSON number, integer or floating, is returned as a double; a string such as "1.5" gives
// nullopt, as does a missing member.
std::optional<double> NumberOf(const json& document, const char* name) {
    const auto found = document.find(name);
    if (found == document.end() || !found->is_number()) {
        return std::nullopt;
    }
    return found->get<double>();
}

bool FlagOf(const json& document, const char* name) {
    const auto found = document.find(name);
    // Only a true boolean sets a flag; 1, "true" or a missing member all read as false.
    return found != document.end() && found->is_boolean() && found->get<bool>();
}

// Kept three-valued: nullopt, for missing or non-boolean, stays distinct from false and is encoded
// as 'n' in the canonical content.
std::optional<bool> StatusOf(const json& document) {
    const auto found = document.find("STATUS");
    if (found == document.end() || !found->is_boolean()) {
        return std::nullopt;
    }
    return found->get<bool>();
}

// The client's identifier of the request, as the answer echoed it: the record of an answer can be
// found by it.
std::string RequestIdOf(const json& document) {
    const auto found = document.find("REQUEST_ID");
    // A missing or non-string member gives an empty detail.
    return found != document.end() && found->is_string() ? found->get<std::string>() : "";
}

ErrorFlags FlagsOf(const json& document) {
    ErrorFlags flags;
    flags.handsDetected = FlagOf(document, "MEASURE_ERROR_HANDS_DETECTED");
    flags.emptyX = FlagOf(document, "MEASURE_ERROR_EMPTY_X");
    flags.emptyY = FlagOf(document, "MEASURE_ERROR_EMPTY_Y");
    flags.emptyZ = FlagOf(document, "MEASURE_ERROR_EMPTY_Z");
    flags.emptyW = FlagOf(document, "MEASURE_ERROR_EMPTY_W");
    flags.noLidar = FlagOf(document, "SERVER_ERROR_NO_LIDAR");
    flags.noScales = FlagOf(document, "SERVER_ERROR_NO_SCALES");
    return flags;
}

}  // namespace

// Each of X, Y, Z and W is read independently, so an answer may carry some dimensions and not
// others.
RecordContent MeasurementRecord(RecordKind kind, const json& document, int reason,
                                int weightReason) {
    RecordContent content;
    content.kind = kind;
    content.status = StatusOf(document);
    content.x = NumberOf(document, "X");
    content.y = NumberOf(document, "Y");
    content.z = NumberOf(document, "Z");
    content.w = NumberOf(document, "W");
    content.flags = FlagsOf(document);
    content.detail = RequestIdOf(document);
    content.reason = reason;
    content.weightReason = weightReason;
    return content;
}

RecordContent CalibrationRecord(const json& document) {
    RecordContent content;
    content.kind = RecordKind::kCalibrate;
    content.status = StatusOf(document);
    content.flags = FlagsOf(document);
    content.detail = RequestIdOf(document);
    return content;
}

RecordContent ConfigurationRecord(RecordKind kind, const json& document, const json& before,
                                  const json& after) {
    RecordContent content;
    content.kind = kind;
    content.status = StatusOf(document);
    content.flags = FlagsOf(document);
    content.detail = RequestIdOf(document);
    // The configuration's differences, not the answer document, supply the changes text.
    content.changes = ChangesBetween(before, after);
    return content;
}

// Only members of `after` are visited, so one present only in `before` is not reported. With
// before {"A":1,"B":2} and after {"A":1,"B":3,"C":4}, the result is
// {"B":{"new":3,"old":2},"C":{"new":4,"old":null}}.
std::string ChangesBetween(const json& before, const json& after) {
    json changes = json::object();
    for (const auto& [name, value] : after.items()) {
        const auto old = before.find(name);
        if (old == before.end() || *old != value) {
            // A member new in `after` gets a JSON null as its old value.
            changes[name] = {{"old", old == before.end() ? json(nullptr) : *old}, {"new", value}};
        }
    }
    return changes.dump();
}

// Status, dimensions and flags stay at their defaults; only the kind and the text are set.
RecordContent EventRecord(RecordKind kind, const std::string& detail) {
    RecordContent content;
    content.kind = kind;
    content.detail = detail;
    return content;
}

// Overwrites these fields, so it is applied after a builder rather than before.
void AddStationFacts(RecordContent& content, const StationFacts& facts,
                     const std::string& parameters) {
    content.method = facts.method;
    content.frames = facts.frames;
    content.settingsSha256 = facts.settingsSha256;
    content.softwareVersion = facts.softwareVersion;
    content.cameraSerial = facts.cameraSerial;
    content.parameters = parameters;
}

}  // namespace stationresults
