/*
 * Translates record kinds and picture formats to and from their stored names, and compares records
 * field by field. Each name table is searched linearly in both directions, so a pair added to a
 * table is known to both of its functions at once. Each equality operator compares every field of
 * its struct, and RecordContent's also relies on the ErrorFlags comparison.
 */
#include "ResultRecord.h"

#include <utility>

namespace stationresults {

namespace {

constexpr std::pair<RecordKind, const char*> kKindNames[] = {
    {RecordKind::kMeasure, "MEASURE"},
    {RecordKind::kAutomeasure, "AUTOMEASURE"},
    {RecordKind::kCalibrate, "CALIBRATE"},
    {RecordKind::kSetConfiguration, "SET_CONFIGURATION"},
    {RecordKind::kUpdateConfiguration, "UPDATE_CONFIGURATION"},
    {RecordKind::kStart, "START"},
    {RecordKind::kStop, "STOP"},
};

constexpr std::pair<PictureFormat, const char*> kFormatNames[] = {
    {PictureFormat::kNone, "none"},
    {PictureFormat::kJpeg, "jpeg"},
    {PictureFormat::kPng, "png"},
};

}  // namespace

const char* KindName(RecordKind kind) {
    for (const auto& [value, name] : kKindNames) {
        if (value == kind) {
            return name;
        }
    }
    // A value missing from the table gives "UNKNOWN", which KindFromName does not accept, so a
    // record stored with it would fail RecordFromRow.
    return "UNKNOWN";
}

std::optional<RecordKind> KindFromName(const std::string& name) {
    for (const auto& [value, text] : kKindNames) {
        // The match is exact and case-sensitive, so "measure" or "Measure" gives nothing.
        if (name == text) {
            return value;
        }
    }
    return std::nullopt;
}

bool IsMeasurement(RecordKind kind) {
    return kind == RecordKind::kMeasure || kind == RecordKind::kAutomeasure;
}

const char* PictureFormatName(PictureFormat format) {
    for (const auto& [value, name] : kFormatNames) {
        if (value == format) {
            return name;
        }
    }
    // This is the same fallback as KindName, and "unknown" is not in the table either, so it does
    // not read back.
    return "unknown";
}

std::optional<PictureFormat> PictureFormatFromName(const std::string& name) {
    for (const auto& [value, text] : kFormatNames) {
        if (name == text) {
            return value;
        }
    }
    return std::nullopt;
}

bool ErrorFlags::operator==(const ErrorFlags& other) const {
    return handsDetected == other.handsDetected && emptyX == other.emptyX &&
           emptyY == other.emptyY && emptyZ == other.emptyZ && emptyW == other.emptyW &&
           noLidar == other.noLidar && noScales == other.noScales;
}

bool Counters::operator==(const Counters& other) const {
    return measurements == other.measurements && calibrations == other.calibrations &&
           configurationChanges == other.configurationChanges;
}

bool RecordContent::operator==(const RecordContent& other) const {
    // The doubles compare with ==, so -0 equals +0. Two absent values are equal, while an absent
    // and a present one are not.
    return kind == other.kind && utcMs == other.utcMs && monotonicNs == other.monotonicNs &&
           status == other.status && x == other.x && y == other.y && z == other.z && w == other.w &&
           flags == other.flags && reason == other.reason && weightReason == other.weightReason &&
           method == other.method && frames == other.frames && parameters == other.parameters &&
           changes == other.changes && detail == other.detail &&
           settingsSha256 == other.settingsSha256 && softwareVersion == other.softwareVersion &&
           cameraSerial == other.cameraSerial;
}

bool PictureInfo::operator==(const PictureInfo& other) const {
    // The digests compare as optionals: two absent ones are equal, and otherwise all 32 bytes must
    // match.
    return format == other.format && sha256 == other.sha256 && bytes == other.bytes;
}

}  // namespace stationresults
