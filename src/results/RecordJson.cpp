/*
 * Builds the JSON and text forms of a record and converts between epoch milliseconds and UTC text.
 * RecordToJson fills one member per field, turning absent values into null, stored JSON text into
 * embedded values and digests into hexadecimal. RecordMemberNames lists the same members in field
 * order, which the object itself does not keep, since nlohmann::json orders object keys
 * alphabetically. MemberText flattens one member into a field of text, and FormatUtc and ParseUtc
 * give the text form of TIME and read such times back.
 */
#include "RecordJson.h"

#include <cctype>
#include <cstdio>
#include <ctime>

#include "CanonicalContent.h"

namespace stationresults {

namespace {

using nlohmann::json;

json Number(const std::optional<double>& value) {
    return value ? json(*value) : json(nullptr);
}

// The stored JSON text as an object; a text that is not JSON (a damaged record) as the text.
json Embedded(const std::string& text) {
    // Parsing with exceptions off yields a discarded value on bad input, so a damaged record still
    // converts, showing its raw text.
    json parsed = json::parse(text, nullptr, false);
    return parsed.is_discarded() ? json(text) : parsed;
}

// "HH:MM", optionally ":SS" and a fraction of a second; what follows, or null.
const char* ParseTimeOfDay(const char* text, std::tm& parts, std::int64_t& millis) {
    // Each step returns what is left as soon as the next separator is missing, so "12:30" leaves
    // seconds and millis at zero and the caller checks what follows.
    const char* rest = strptime(text, "%H:%M", &parts);
    if (rest == nullptr || *rest != ':') {
        return rest;
    }
    rest = strptime(rest + 1, "%S", &parts);
    if (rest == nullptr || *rest != '.') {
        return rest;
    }
    ++rest;
    // Only the first three digits count and fewer are scaled up: ".5" gives 500, ".12" gives 120,
    // ".1239" gives 123 (cut, not rounded). A dot with no digits returns null, which rejects the
    // text.
    int digits = 0;
    for (; std::isdigit(static_cast<unsigned char>(*rest)) != 0; ++rest, ++digits) {
        if (digits < 3) {
            millis = millis * 10 + (*rest - '0');
        }
    }
    for (int i = digits; i < 3; ++i) {
        millis *= 10;
    }
    return digits == 0 ? nullptr : rest;
}

}  // namespace

const std::vector<const char*>& RecordMemberNames() {
    static const std::vector<const char*> names = {
        "ID",
        "TIME",
        "UTC_MS",
        "MONOTONIC_NS",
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
        "PARAMETERS",
        "CHANGES",
        "DETAIL",
        "SETTINGS_SHA256",
        "SOFTWARE_VERSION",
        "CAMERA_SERIAL",
        "MEASUREMENTS",
        "CALIBRATIONS",
        "CONFIGURATION_CHANGES",
        "PICTURE_FORMAT",
        "PICTURE_SHA256",
        "PICTURE_BYTES",
        "CHAIN_HASH",
        "SIGNATURE",
    };
    return names;
}

json RecordToJson(const Record& record) {
    const RecordContent& c = record.content;
    json out;
    out["ID"] = record.id;
    // TIME is derived from UTC_MS alone, so the two members always agree.
    out["TIME"] = FormatUtc(c.utcMs);
    out["UTC_MS"] = c.utcMs;
    out["MONOTONIC_NS"] = c.monotonicNs;
    out["KIND"] = KindName(c.kind);
    out["STATUS"] = c.status ? json(*c.status) : json(nullptr);
    out["X"] = Number(c.x);
    out["Y"] = Number(c.y);
    out["Z"] = Number(c.z);
    out["W"] = Number(c.w);
    out["MEASURE_ERROR_HANDS_DETECTED"] = c.flags.handsDetected;
    out["MEASURE_ERROR_EMPTY_X"] = c.flags.emptyX;
    out["MEASURE_ERROR_EMPTY_Y"] = c.flags.emptyY;
    out["MEASURE_ERROR_EMPTY_Z"] = c.flags.emptyZ;
    out["MEASURE_ERROR_EMPTY_W"] = c.flags.emptyW;
    out["SERVER_ERROR_NO_LIDAR"] = c.flags.noLidar;
    out["SERVER_ERROR_NO_SCALES"] = c.flags.noScales;
    out["REASON"] = c.reason;
    out["WEIGHT_REASON"] = c.weightReason;
    out["METHOD"] = c.method;
    out["FRAMES"] = c.frames;
    out["PARAMETERS"] = Embedded(c.parameters);
    out["CHANGES"] = Embedded(c.changes);
    out["DETAIL"] = c.detail;
    out["SETTINGS_SHA256"] = Hex(c.settingsSha256);
    out["SOFTWARE_VERSION"] = c.softwareVersion;
    out["CAMERA_SERIAL"] = c.cameraSerial;
    out["MEASUREMENTS"] = record.counters.measurements;
    out["CALIBRATIONS"] = record.counters.calibrations;
    out["CONFIGURATION_CHANGES"] = record.counters.configurationChanges;
    out["PICTURE_FORMAT"] = PictureFormatName(record.picture.format);
    out["PICTURE_SHA256"] =
        record.picture.sha256 ? json(Hex(*record.picture.sha256)) : json(nullptr);
    out["PICTURE_BYTES"] = record.picture.bytes;
    out["CHAIN_HASH"] = Hex(record.chainHash);
    out["SIGNATURE"] = Hex(record.signature);
    return out;
}

// For example, "abc" becomes abc, null becomes an empty field, true becomes true, and an object
// becomes its compact JSON.
std::string MemberText(const json& value) {
    if (value.is_string()) {
        return value.get<std::string>();
    }
    if (value.is_null()) {
        return "";
    }
    return value.dump();
}

std::string FormatUtc(std::int64_t utcMs) {
    // Floor division keeps the milliseconds within 0 to 999 for times before 1970. For example, -1
    // gives seconds -1 and 999 ms, printed as 1969-12-31T23:59:59.999Z. Plain division would give
    // seconds 0 and -1 ms.
    const std::int64_t seconds = utcMs >= 0 ? utcMs / 1000 : (utcMs - 999) / 1000;
    const auto time = static_cast<std::time_t>(seconds);
    std::tm parts{};
    gmtime_r(&time, &parts);
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900,
                  parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                  static_cast<int>(utcMs - seconds * 1000));
    return text;
}

std::optional<std::int64_t> ParseUtc(const std::string& text) {
    std::tm parts{};
    const char* rest = strptime(text.c_str(), "%Y-%m-%d", &parts);
    std::int64_t millis = 0;
    // A date alone means midnight. For example, "2024-05-01T12:00:00.5Z" gives 1714564800000 + 500
    // = 1714564800500.
    if (rest != nullptr && (*rest == 'T' || *rest == ' ')) {
        rest = ParseTimeOfDay(rest + 1, parts, millis);
    }
    if (rest != nullptr && *rest == 'Z') {
        ++rest;
    }
    // A failed strptime or anything left over, such as an offset like "+02:00", rejects the whole
    // text.
    if (rest == nullptr || *rest != '\0') {
        return std::nullopt;
    }
    // timegm reads the parts as UTC, whatever the local time zone is.
    return static_cast<std::int64_t>(timegm(&parts)) * 1000 + millis;
}

}  // namespace stationresults
