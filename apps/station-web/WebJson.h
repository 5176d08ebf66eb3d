// The JSON that station-web hands out: records as the results log gives them with what the page
// shows in words, the verdict of a record's check, and answers' text.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "ResultRecord.h"
#include "ResultsReader.h"

namespace stationweb {

// RecordToJson's members, and: "REASON_TEXT" and "WEIGHT_REASON_TEXT" (the station's words for
// the reasons, null for none) and "FLAGGED" (answered "STATUS":false, an error flag set, or a
// reason given: a result not to bill as it stands).
nlohmann::json WebRecord(const stationresults::Record& record);

// The key that records are checked against: the station's public key exported beside the
// signing key where it can be read ("exported"), otherwise the one the log names ("log", which
// shows only that the log agrees with itself).
struct TrustedKey {
    stationresults::VerifyOptions options;
    const char* source = "log";
};
TrustedKey KeyFor(const std::string& database);

// {"VERIFIED":bool, "FAILURE":null or {"ID":n,"WHAT":text}, "PICTURE_PRUNED":bool, "KEY":source}.
nlohmann::json VerdictJson(const stationresults::RecordVerdict& verdict, const char* keySource);

// One line of JSON; bytes that are not UTF-8 (from a client's request, say) are replaced.
std::string Dump(const nlohmann::json& value);

}  // namespace stationweb
