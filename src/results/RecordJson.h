// Records as JSON and as rows of text: what station-results prints and exports, and the form the
// forwarder and the web view hand on. Members are named as in the core's documents where those
// have them ("ID", "X", "STATUS", "MEASURE_ERROR_HANDS_DETECTED" ...), the others alike.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "ResultRecord.h"

namespace stationresults {

// Every member of RecordToJson, in the order of a record's fields: the columns of an export.
const std::vector<const char*>& RecordMemberNames();

// One object with the members of RecordMemberNames. "PARAMETERS" and "CHANGES" are objects;
// digests and the signature lower-case hexadecimal; absent values null.
nlohmann::json RecordToJson(const Record& record);

// A member of RecordToJson as one field of text: strings as they are, null empty, anything else
// as compact JSON.
std::string MemberText(const nlohmann::json& value);

// "2024-05-01T12:00:00.123Z".
std::string FormatUtc(std::int64_t utcMs);
// Milliseconds since 1970 UTC from "YYYY-MM-DD", "YYYY-MM-DDTHH:MM", "YYYY-MM-DDTHH:MM:SS" or
// the same with a fraction of a second, each optionally ending in "Z" (a space may stand for the
// "T"); all UTC. Nothing for anything else.
std::optional<std::int64_t> ParseUtc(const std::string& text);

}  // namespace stationresults
