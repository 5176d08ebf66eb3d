// What the results log keeps, and what it must keep for the programs that take records from it.
//
// Pruning (ResultsWriter::Housekeep, after the core has answered) removes the oldest records
// first, with their pictures, when the log holds maxRecords records or its oldest records are
// older than maxAgeDays; and the oldest pictures alone (their records stay, with the picture's
// digest) when the pictures pass maxPictureBytes or the file system has less than minFreeBytes
// free (counting the space freed inside the database, which SQLite reuses before it grows the
// file). Each prune goes a hundredth of the limit below it, so that it runs in batches. The
// newest record is never pruned, so IDs go on from it. The anchor (ResultsSchema.h) moves with
// every prune, so the chain verifies from it.
//
// Holds: a record that a consumer (the forwarder, say) has not yet taken is never pruned, nor its
// picture. A consumer is registered once, at set-up, with RegisterConsumer: a name and the path
// of its hold file. The consumer keeps that file itself, in its own state, and never writes to
// the log: the file's first line is the decimal ID of the last record it has taken (committed
// to its destination), for example "1234\n"; it replaces the file whole (write a temporary file,
// rename it over). At every prune the core reads each registered hold file and keeps every
// record after the smallest ID found. A hold file that is missing, unreadable or malformed holds
// everything (nothing is pruned past it) and is reported on the core's console, so a consumer
// that has not yet taken anything holds the whole log. The core's user must be able to read the
// file. A consumer that is gone for good holds the log until it is removed with
// RemoveConsumer; past its limits the log then grows until the storage is full, when the core
// answers "STATUS":false for want of a record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace stationresults {

struct RetentionLimits {
    std::int64_t maxRecords = 300000;
    // 0: no limit by age.
    std::int64_t maxAgeDays = 0;
    std::int64_t maxPictureBytes = std::int64_t{1} << 30;
    std::int64_t minFreeBytes = std::int64_t{256} << 20;
};

struct Consumer {
    std::string name;
    std::string holdFile;
    std::int64_t registeredUtcMs = 0;
};

// Registers (or re-registers, with a new hold file) a consumer in the log at `databasePath`,
// which must exist. Needs write access to the database; meant for a program's set-up, run once.
// Throws ResultsError.
void RegisterConsumer(const std::string& databasePath, const std::string& name,
                      const std::string& holdFile);
// False when no consumer has that name. Throws ResultsError.
bool RemoveConsumer(const std::string& databasePath, const std::string& name);

struct Hold {
    // The last ID the consumer has taken; nothing when its hold file tells no ID.
    std::optional<std::int64_t> takenId;
    // Why the hold file tells no ID.
    std::string problem;
};

// What a consumer's hold file says now.
Hold ReadHold(const Consumer& consumer);

// The facts that pruning decides on, gathered from the log by the writer.
struct PruneFacts {
    std::int64_t firstId = 1;  // the oldest record
    std::int64_t lastId = 0;   // the newest; lastId < firstId for an empty log
    // The oldest record, counting up from firstId, that is not older than the age limit
    // (lastId + 1 when all are).
    std::int64_t firstYoungId = 1;
    // Records after this ID are held (INT64_MAX when nothing is held).
    std::int64_t holdId = INT64_MAX;
    std::int64_t pictureBytes = 0;
    // Free on the file system plus free pages inside the database.
    std::int64_t freeBytes = INT64_MAX;
};

struct PrunePlan {
    // Prune every record up to this ID (below firstId: none).
    std::int64_t recordsThrough = 0;
    // Then prune the oldest pictures, up to holdId, until this many bytes of pictures are gone
    // (those of the pruned records count).
    std::int64_t pictureBytesToFree = 0;
};

PrunePlan PlanPruning(const RetentionLimits& limits, const PruneFacts& facts);

}  // namespace stationresults
