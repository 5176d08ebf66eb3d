/*
 * Builds the JSON that station-web hands out, on top of the results library's own conversion.
 * WebRecord adds the reason words and a FLAGGED verdict to RecordToJson's members. KeyFor picks
 * the key records are checked against, VerdictJson reports one check against it, and Dump turns
 * any of these into one line of text.
 */
#include "WebJson.h"

#include "Reason.h"
#include "RecordJson.h"
#include "ResultsError.h"
#include "ResultsWriter.h"
#include "SigningKey.h"

namespace stationweb {

namespace {

using nlohmann::json;

// Reason 0 means no reason and gives null; any other value is cast to Reason and put into words by
// ReasonText.
json ReasonWords(int reason) {
    return reason == 0 ? json(nullptr) : json(ReasonText(static_cast<Reason>(reason)));
}

}  // namespace

json WebRecord(const stationresults::Record& record) {
    json out = stationresults::RecordToJson(record);
    const stationresults::RecordContent& c = record.content;
    out["REASON_TEXT"] = ReasonWords(c.reason);
    out["WEIGHT_REASON_TEXT"] = ReasonWords(c.weightReason);
    const stationresults::ErrorFlags& f = c.flags;
    const bool anyFlag =
        f.handsDetected || f.emptyX || f.emptyY || f.emptyZ || f.emptyW || f.noLidar || f.noScales;
    // An absent STATUS alone does not flag. Example: no status, no flags, reason 0 and
    // weightReason 3 gives true.
    out["FLAGGED"] = (c.status && !*c.status) || anyFlag || c.reason != 0 || c.weightReason != 0;
    return out;
}

// The key starts with its default source "log". "exported" is set only after the file has been
// read, so a ResultsError leaves the source "log" and the trusted key empty.
TrustedKey KeyFor(const std::string& database) {
    TrustedKey key;
    try {
        key.options.trustedKey = stationresults::ReadPublicKeyFile(
            stationresults::PublicKeyPath(stationresults::DefaultKeyPath(database)));
        key.source = "exported";
    } catch (const stationresults::ResultsError&) {
        key.options.trustedKey.reset();
    }
    return key;
}

json VerdictJson(const stationresults::RecordVerdict& verdict, const char* keySource) {
    json out;
    out["VERIFIED"] = verdict.ok();
    out["FAILURE"] = verdict.failure
                         ? json{{"ID", verdict.failure->id}, {"WHAT", verdict.failure->what}}
                         : json(nullptr);
    out["PICTURE_PRUNED"] = verdict.picturePruned;
    out["KEY"] = keySource;
    return out;
}

std::string Dump(const json& value) {
    // An indent of -1 puts everything on one line. ensure_ascii false keeps UTF-8 as it is, and
    // the replace handler stands in for invalid bytes instead of throwing.
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace stationweb
