/*
 * Builds the JSON health document from three sources: the core's status file read through
 * ReadStatusFile, the log facts gathered by ReadLogFacts, and statvfs on the log's folder.
 * HealthDocument starts from the core section and adds UTC_MS, LOG, FORWARDERS and DISK. Nothing
 * is cached, so each call rereads the status file, every consumer's hold and the disk figures.
 * ReadLogFacts turns a ResultsError into `available` false with the error text, so the document
 * can still be built while the log cannot be read.
 */
#include "Health.h"

#include <sys/statvfs.h>

#include <chrono>

#include "RecordJson.h"
#include "ResultsError.h"
#include "StationStatus.h"

namespace stationweb {

namespace {

using nlohmann::json;

// The core rewrites its health file at least this often while it runs; three periods without
// a word and it is taken for stopped.
constexpr std::int64_t kCoreSilentMs = 3 * stationresults::kStatusRefreshMs;

// The folder part of a path: "data/log.db" gives "data", "/log.db" gives "/" because a slash at 0
// keeps the root, and a bare "log.db" gives ".".
std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
}

// Without a readable status file every key is still set, to "unknown", null or empty, so the page
// sees the same keys either way.
json CoreSection(const std::string& statusFile, std::int64_t nowMs) {
    json out;
    const std::optional<stationresults::StationStatus> status =
        stationresults::ReadStatusFile(statusFile);
    if (!status) {
        out["CORE"] = "unknown";
        out["CAMERA"] = "unknown";
        out["SCALES"] = "unknown";
        out["LAST_CALIBRATION"] = nullptr;
        out["RECORDING"] = nullptr;
        out["RECORDING_PROBLEM"] = "";
        out["CORE_UPDATED_UTC_MS"] = nullptr;
        out["SOFTWARE_VERSION"] = "";
        out["CAMERA_SERIAL"] = "";
        return out;
    }
    // Running when the last update is at most kCoreSilentMs old; an update stamped later than
    // `nowMs` has a negative age and so also counts as running.
    const bool running = nowMs - status->updatedUtcMs <= kCoreSilentMs;
    out["CORE"] = running ? "running" : "stopped";
    // What a stopped core last said of its modules is history, not health.
    out["CAMERA"] = running ? status->camera : "unknown";
    out["SCALES"] = running ? status->scales : "unknown";
    if (status->lastCalibration) {
        const stationresults::LastCalibration& c = *status->lastCalibration;
        out["LAST_CALIBRATION"] = {{"ID", c.id},
                                   {"UTC_MS", c.utcMs},
                                   {"TIME", stationresults::FormatUtc(c.utcMs)},
                                   {"STATUS", c.status}};
    } else {
        out["LAST_CALIBRATION"] = nullptr;
    }
    out["RECORDING"] = status->recording;
    out["RECORDING_PROBLEM"] = status->recordingProblem;
    out["CORE_UPDATED_UTC_MS"] = status->updatedUtcMs;
    out["SOFTWARE_VERSION"] = status->softwareVersion;
    out["CAMERA_SERIAL"] = status->cameraSerial;
    return out;
}

json LogSection(const std::string& database, const LogFacts& log) {
    const stationresults::LogSummary& s = log.summary;
    json out = {{"DATABASE", database}, {"AVAILABLE", log.available}, {"PROBLEM", log.problem}};
    out["FIRST_ID"] = s.firstId;
    out["LAST_ID"] = s.lastId;
    out["RECORDS"] = s.records;
    out["PICTURES"] = s.pictures;
    out["PICTURE_BYTES"] = s.pictureBytes;
    return out;
}

// Each consumer's backlog: the records after the last one its hold file says it has taken.
json Forwarders(const LogFacts& log) {
    json out = json::array();
    for (const stationresults::Consumer& consumer : log.summary.consumers) {
        const stationresults::Hold hold = stationresults::ReadHold(consumer);
        json entry = {{"NAME", consumer.name}, {"PROBLEM", hold.problem}};
        // TAKEN_ID and BACKLOG are null when the hold gives no taken ID. The backlog is clamped at
        // 0, so a hold ahead of the log (taken 120, last 100) shows 0, not -20.
        entry["TAKEN_ID"] = hold.takenId ? json(*hold.takenId) : json(nullptr);
        entry["BACKLOG"] = hold.takenId
                               ? json(std::max<std::int64_t>(0, log.summary.lastId - *hold.takenId))
                               : json(nullptr);
        out.push_back(entry);
    }
    return out;
}

json DiskSection(const std::string& database) {
    const std::string folder = FolderOf(database);
    struct statvfs info {};
    // When statvfs fails the folder is still reported, with null sizes instead of an error.
    if (::statvfs(folder.c_str(), &info) != 0) {
        return {{"PATH", folder}, {"FREE_BYTES", nullptr}, {"TOTAL_BYTES", nullptr}};
    }
    // Sizes are block counts times the fragment size; f_bavail counts only the blocks free to
    // unprivileged users, so FREE_BYTES can be below the raw free space.
    const auto unit = static_cast<std::int64_t>(info.f_frsize);
    return {{"PATH", folder},
            {"FREE_BYTES", static_cast<std::int64_t>(info.f_bavail) * unit},
            {"TOTAL_BYTES", static_cast<std::int64_t>(info.f_blocks) * unit}};
}

}  // namespace

LogFacts ReadLogFacts(stationresults::ResultsReader& reader) {
    LogFacts facts;
    // Only ResultsError is caught; any other exception reaches the caller.
    try {
        facts.summary = reader.Summary();
        facts.available = true;
    } catch (const stationresults::ResultsError& error) {
        facts.problem = error.what();
    }
    return facts;
}

json HealthDocument(const std::string& statusFile, const std::string& database, const LogFacts& log,
                    std::int64_t nowMs) {
    // The core section is the base object, so its keys sit at the top level beside UTC_MS, LOG,
    // FORWARDERS and DISK.
    json out = CoreSection(statusFile, nowMs);
    out["UTC_MS"] = nowMs;
    out["LOG"] = LogSection(database, log);
    out["FORWARDERS"] = Forwarders(log);
    out["DISK"] = DiskSection(database);
    return out;
}

std::int64_t NowUtcMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace stationweb
