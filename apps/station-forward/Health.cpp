/*
 * Builds a heartbeat's Health from the forwarder's counts, the free space of the results log's
 * folder and the core's status file; a failed statvfs leaves the free space unset, and a missing
 * status file name or an unreadable status file leaves the core's fields unset.
 */
#include "Health.h"

#include <sys/statvfs.h>

#include "DurableFiles.h"
#include "StationStatus.h"

namespace stationforward {

Health GatherHealth(const std::string& database, const std::string& statusFile,
                    std::int64_t uptimeSeconds, std::int64_t lastId, std::int64_t acknowledged,
                    std::int64_t utcMs) {
    Health health;
    health.utcMs = utcMs;
    health.uptimeSeconds = uptimeSeconds;
    health.lastId = lastId;
    health.acknowledged = acknowledged;
    struct statvfs disk {};
    if (statvfs(stationresults::DirectoryOf(database).c_str(), &disk) == 0) {
        health.freeDiskBytes =
            static_cast<std::int64_t>(disk.f_bavail) * static_cast<std::int64_t>(disk.f_frsize);
    }
    if (statusFile.empty()) {
        return health;
    }
    const auto status = stationresults::ReadStatusFile(statusFile);
    if (!status) {
        return health;
    }
    // The core rewrites the file at least every kStatusRefreshMs while it runs.
    const bool fresh = utcMs - status->updatedUtcMs <= 3 * stationresults::kStatusRefreshMs;
    health.core = fresh ? "running" : "stopped";
    health.camera = status->camera;
    health.scales = status->scales;
    health.recording = status->recording;
    return health;
}

}  // namespace stationforward
