// Reading a results log beside the core that writes it: for station-results, the forwarder and
// the web view.
//
// A reader opens the database read-only and never creates or changes anything, so it needs only
// read access to the folder's files (the service's group). Every call reads one consistent
// snapshot (one read transaction): a record is seen whole with its picture, or not at all, and a
// record committed after the call began is not seen. Readers never hold up the core's commits:
// in WAL mode the writer appends while readers read, and the core's checkpoints skip what a
// reader still needs rather than wait for it.
//
// Not thread-safe: one reader per thread. Cheap to keep open, cheap to reopen.
//
// Trust: a record's fields mean what they say only once it verifies. VerifyAll checks the whole
// log; VerifyRecord one record's link to the one before it, its signature and its picture, which
// suits a program showing a single record (a change anywhere else goes unseen by it).
#pragma once

#include <SQLiteCpp/Database.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ResultRecord.h"
#include "ResultsSchema.h"
#include "Retention.h"
#include "SigningKey.h"

namespace stationresults {

// Which records to read. Bounds are inclusive; absent bounds do not limit.
struct RecordQuery {
    std::optional<std::int64_t> fromId;
    std::optional<std::int64_t> toId;
    std::optional<std::int64_t> fromUtcMs;
    std::optional<std::int64_t> toUtcMs;
    std::optional<RecordKind> kind;
    // Only the newest N of the records that match (still handed over in ascending ID order).
    std::optional<std::int64_t> last;
};

struct LogSummary {
    LogIdentity identity;
    Anchor anchor;
    // The oldest and newest record (0 and 0 for an empty log), and how many there are.
    std::int64_t firstId = 0;
    std::int64_t lastId = 0;
    std::int64_t records = 0;
    // The newest record's counters: they never go back.
    Counters counters;
    std::int64_t pictures = 0;
    std::int64_t pictureBytes = 0;
    std::vector<Consumer> consumers;
};

// The first thing that failed to verify.
struct VerifyFailure {
    // The record concerned; 0 for the log as a whole (its key, its anchor).
    std::int64_t id = 0;
    std::string what;
};

struct VerifyOptions {
    // The key the signatures must verify with. Without one, the key the log names is taken,
    // which only shows that the log is consistent with itself: give the key exported at the
    // station (SigningKey.h) to show that the station signed it.
    std::optional<PublicKey> trustedKey;
    // Check each stored picture against its digest.
    bool pictures = true;
};

struct VerifyReport {
    std::optional<VerifyFailure> failure;
    std::int64_t recordsChecked = 0;
    std::int64_t picturesChecked = 0;
    // Records whose picture has been pruned (their digest is still checked as part of them).
    std::int64_t picturesPruned = 0;
    PublicKey key{};

    bool ok() const { return !failure.has_value(); }
};

struct RecordVerdict {
    bool found = false;
    std::optional<VerifyFailure> failure;
    // The record names a picture that has been pruned.
    bool picturePruned = false;

    bool ok() const { return found && !failure; }
};

class ResultsReader {
  public:
    // Throws ResultsError when there is no readable results log at `databasePath`.
    explicit ResultsReader(const std::string& databasePath);

    // Up to `limit` records with IDs above `afterId`, in ascending ID order: how a consumer
    // follows the log (after 0 for the oldest).
    std::vector<Record> After(std::int64_t afterId, std::size_t limit);
    std::optional<Record> ById(std::int64_t id);
    // Those matching, in ascending ID order.
    std::vector<Record> List(const RecordQuery& query);
    // The same, handed one at a time to `each` (false stops), for exports of any size.
    void Scan(const RecordQuery& query, const std::function<bool(const Record&)>& each);
    // The stored picture; nothing when the record has none, it was pruned, or there is no such
    // record.
    std::optional<Picture> PictureOf(std::int64_t id);
    // The newest ID, 0 for an empty log: a consumer polls it to learn of new records.
    std::int64_t LastId();
    // The ID of the first record after `afterId`, found without reading the record; nothing when
    // there is none. A consumer that cannot read a record learns from it which one to skip.
    std::optional<std::int64_t> NextId(std::int64_t afterId);
    LogSummary Summary();

    // Checks the whole log from its anchor: the database file's structure, the anchor's signature,
    // every ID in sequence, each record's chain hash and signature, each stored picture. Stops at
    // the first failure.
    VerifyReport VerifyAll(const VerifyOptions& options);
    // Checks one record: its content against its chain hash from the record before it (or the
    // anchor), its signature, and its picture.
    RecordVerdict VerifyRecord(std::int64_t id, const VerifyOptions& options);

    const std::string& DatabasePath() const { return path_; }

  private:
    template <typename Work>
    auto InSnapshot(Work work);

    std::string path_;
    SQLite::Database db_;
};

}  // namespace stationresults
