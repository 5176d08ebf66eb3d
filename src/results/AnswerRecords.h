// The records of the core's answers, made from the documents as the client receives them, so
// that a record says exactly what the answer said. Pure functions.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "ResultRecord.h"

namespace stationresults {

// What every record of one station has in common, filled in by the recorder.
struct StationFacts {
    std::string method;
    int frames = 1;
    Digest settingsSha256{};
    std::string softwareVersion;
    std::string cameraSerial;
};

// MEASURE or AUTOMEASURE: "X", "Y", "Z", "W", "STATUS" and the seven error members of the
// document; the reasons as the shared record gave them.
RecordContent MeasurementRecord(RecordKind kind, const nlohmann::json& document, int reason,
                                int weightReason);

// CALIBRATE: "STATUS" and the error members.
RecordContent CalibrationRecord(const nlohmann::json& document);

// SET_CONFIGURATION or UPDATE_CONFIGURATION: "STATUS", and each parameter that differs between
// `before` and `after` (the thirteen parameters as the GET_CONFIGURATION document has them).
RecordContent ConfigurationRecord(RecordKind kind, const nlohmann::json& document,
                                  const nlohmann::json& before, const nlohmann::json& after);

// {"NAME":{"new":V,"old":V}} for each member whose value differs; compact, members sorted.
std::string ChangesBetween(const nlohmann::json& before, const nlohmann::json& after);

// START and STOP, with what they say in words.
RecordContent EventRecord(RecordKind kind, const std::string& detail);

// The facts, and the parameters as they stood (compact JSON), added to `content`.
void AddStationFacts(RecordContent& content, const StationFacts& facts,
                     const std::string& parameters);

}  // namespace stationresults
