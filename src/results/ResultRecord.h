// One record of the results log: what the core measured, calibrated or changed, and what the log
// adds to make it tamper-evident (ID, counters, picture digest, chain hash, signature).
//
// The core fills a RecordContent and hands it to ResultsWriter::Append together with the picture;
// readers get whole Records back from ResultsReader. Every field is part of what is hashed and
// signed (see CanonicalContent.h), so a reader may trust a field only after the record verified.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace stationresults {

using Digest = std::array<std::uint8_t, 32>;     // SHA-256
using Signature = std::array<std::uint8_t, 64>;  // Ed25519, detached

// What the record is of. The names (KindName) are stored in the log and shown by every reader;
// a name once given keeps its meaning, new kinds are added at the end.
enum class RecordKind {
    kMeasure,              // "MEASURE": an answered MEASURE request
    kAutomeasure,          // "AUTOMEASURE": a new automeasure result (a parcel placed or removed)
    kCalibrate,            // "CALIBRATE": an answered CALIBRATE request
    kSetConfiguration,     // "SET_CONFIGURATION": all thirteen parameters at once
    kUpdateConfiguration,  // "UPDATE_CONFIGURATION": some parameters
    kStart,                // "START": the core started recording
    kStop,                 // "STOP": the core is stopping
};

const char* KindName(RecordKind kind);
std::optional<RecordKind> KindFromName(const std::string& name);
// MEASURE and AUTOMEASURE: the records that carry sizes, a weight and a picture.
bool IsMeasurement(RecordKind kind);

enum class PictureFormat { kNone, kJpeg, kPng };

// "none", "jpeg", "png".
const char* PictureFormatName(PictureFormat format);
std::optional<PictureFormat> PictureFormatFromName(const std::string& name);

// The seven error members of the core's documents, as they were in the answer.
struct ErrorFlags {
    bool handsDetected = false;  // MEASURE_ERROR_HANDS_DETECTED
    bool emptyX = false;         // MEASURE_ERROR_EMPTY_X
    bool emptyY = false;         // MEASURE_ERROR_EMPTY_Y
    bool emptyZ = false;         // MEASURE_ERROR_EMPTY_Z
    bool emptyW = false;         // MEASURE_ERROR_EMPTY_W
    bool noLidar = false;        // SERVER_ERROR_NO_LIDAR
    bool noScales = false;       // SERVER_ERROR_NO_SCALES

    bool operator==(const ErrorFlags& other) const;
    bool operator!=(const ErrorFlags& other) const { return !(*this == other); }
};

// Counters that never go back, as they stand after the record they are stored with. The log
// keeps them (each record carries the totals so far), so they survive restarts and pruning.
struct Counters {
    std::int64_t measurements = 0;          // MEASURE and AUTOMEASURE records
    std::int64_t calibrations = 0;          // CALIBRATE records, answered true or false
    std::int64_t configurationChanges = 0;  // configuration records that changed a parameter

    bool operator==(const Counters& other) const;
};

// What the core tells about one event. The writer stamps the times.
struct RecordContent {
    RecordKind kind = RecordKind::kMeasure;
    // Milliseconds since 1970-01-01 00:00 UTC, and CLOCK_MONOTONIC in nanoseconds: the order and
    // the intervals of records within one boot, whatever the wall clock did.
    std::int64_t utcMs = 0;
    std::int64_t monotonicNs = 0;
    // The answer's "STATUS"; none for START and STOP.
    std::optional<bool> status;
    // The answer's "X" (the smaller side), "Y", "Z" (mm) and "W" (g); none for records without
    // sizes, and for a value the document wrote as null (not finite).
    std::optional<double> x;
    std::optional<double> y;
    std::optional<double> z;
    std::optional<double> w;
    ErrorFlags flags;
    // Numbers of the station's table of reasons (src/core/Reason.h); 0 when none.
    int reason = 0;
    int weightReason = 0;
    // The measuring method ("outline", "top-face") and the number of depth frames per result.
    std::string method;
    int frames = 1;
    // The thirteen measuring parameters as a compact JSON object, as they were when the result
    // was made (for configuration records: after the change).
    std::string parameters = "{}";
    // Configuration records: each changed parameter as {"NAME":{"old":V,"new":V}}; "{}" otherwise.
    std::string changes = "{}";
    // Free text: the command-line words at START, why the core stops at STOP; for an answer to a
    // request, the "REQUEST_ID" it echoed (empty without one).
    std::string detail;
    // SHA-256 of the settings file's bytes as the core read them at start.
    Digest settingsSha256{};
    std::string softwareVersion;
    std::string cameraSerial;

    bool operator==(const RecordContent& other) const;
};

// The picture handed to the writer with a record: its encoded bytes as stored.
struct Picture {
    PictureFormat format = PictureFormat::kNone;
    std::vector<std::uint8_t> bytes;
};

// What a record says about its picture. The digest and size stay with the record when the
// picture itself has been pruned.
struct PictureInfo {
    PictureFormat format = PictureFormat::kNone;
    std::optional<Digest> sha256;  // none exactly when the format is kNone
    std::int64_t bytes = 0;

    bool operator==(const PictureInfo& other) const;
};

// A record as stored in the log.
struct Record {
    // Gap-free from 1, never reused, even after pruning.
    std::int64_t id = 0;
    RecordContent content;
    Counters counters;
    PictureInfo picture;
    // SHA-256 over the previous record's chainHash and this record's canonical content.
    Digest chainHash{};
    // Ed25519 over the chain hash (see CanonicalContent.h), by the station's key.
    Signature signature{};
};

}  // namespace stationresults
