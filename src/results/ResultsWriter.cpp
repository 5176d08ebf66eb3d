#include "ResultsWriter.h"

#include <SQLiteCpp/Column.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <nlohmann/json.hpp>

#include "DurableFiles.h"
#include "PictureFiles.h"
#include "RecordRows.h"
#include "ResultsError.h"

namespace stationresults {

namespace {

// A passive checkpoint once about this much has gone into the write-ahead log: small enough to
// keep the log file short, large enough that a page rewritten by consecutive records is copied
// back once.
constexpr std::int64_t kCheckpointBytes = std::int64_t{1} << 20;
// What a record adds to the write-ahead log: a page of the table and one of its index.
constexpr std::int64_t kRecordBytes = 2048;

std::int64_t SystemUtcMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::int64_t MonotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

// A value the answer wrote as null is none in the record.
std::optional<double> Finite(const std::optional<double>& value) {
    if (value && !std::isfinite(*value)) {
        return std::nullopt;
    }
    return value;
}

bool ChangesSomething(const std::string& changes) {
    const nlohmann::json parsed = nlohmann::json::parse(changes, nullptr, false);
    return parsed.is_object() && !parsed.empty();
}

Counters NextCounters(Counters counters, const RecordContent& content) {
    if (IsMeasurement(content.kind)) {
        ++counters.measurements;
    } else if (content.kind == RecordKind::kCalibrate) {
        ++counters.calibrations;
    } else if ((content.kind == RecordKind::kSetConfiguration ||
                content.kind == RecordKind::kUpdateConfiguration) &&
               ChangesSomething(content.changes)) {
        ++counters.configurationChanges;
    }
    return counters;
}

std::string Describe(const std::string& path, const SQLite::Exception& error) {
    return "results log " + path + ": " + error.what();
}

// SQLite finds a damaged page only when it reads it, and a commit reads few: records appended to
// a damaged file would stand in a log that no longer verifies.
void CheckStructure(SQLite::Database& db, const std::string& path) {
    const std::string verdict = db.execAndGet("PRAGMA quick_check(1)").getString();
    if (verdict != "ok") {
        throw ResultsError("results log " + path + ": the file is damaged (" + verdict + ")");
    }
}

}  // namespace

struct ResultsWriter::Tail {
    std::int64_t id = 0;
    Digest chainHash{};
    Counters counters;
};

std::string DefaultKeyPath(const std::string& databasePath) {
    return databasePath + ".key";
}

ResultsWriter::ResultsWriter(WriterOptions options) : options_(std::move(options)) {
    if (options_.keyPath.empty()) {
        options_.keyPath = DefaultKeyPath(options_.databasePath);
    }
    if (!options_.utcNowMs) {
        options_.utcNowMs = SystemUtcMs;
    }
    Open();
}

ResultsWriter::~ResultsWriter() = default;

std::int64_t ResultsWriter::Now() const {
    return options_.utcNowMs();
}

void ResultsWriter::Open() {
    db_.reset();
    try {
        auto db = std::make_unique<SQLite::Database>(OpenForWriting(options_.databasePath));
        struct stat info {};
        if (::stat(options_.databasePath.c_str(), &info) != 0) {
            throw ResultsError("results log " + options_.databasePath + " vanished as it opened");
        }
        // Once per file: reading it all takes a while on a long log, and a failed commit (a full
        // disk) opens the same file again.
        if (info.st_dev != checkedDevice_ || info.st_ino != checkedInode_) {
            CheckStructure(*db, options_.databasePath);
            checkedDevice_ = info.st_dev;
            checkedInode_ = info.st_ino;
        }
        const bool existing = HoldsLog(*db);
        // A key is made only with its log: a log whose key is lost must not go on under another.
        LoadedKey loaded = LoadOrCreateKey(options_.keyPath, !existing);
        keyCreated_ = keyCreated_ || loaded.created;
        key_ = std::make_unique<SigningKey>(loaded.key);
        identity_ = existing ? ReadIdentity(*db) : CreateLog(*db, *key_, Now());
        if (identity_.publicKey != key_->Public()) {
            throw ResultsError("the results log " + options_.databasePath +
                               " is signed by another key than " + options_.keyPath);
        }
        EnsurePictureDirectory(options_.databasePath);
        const Anchor anchor = ReadAnchor(*db);
        RemoveStalePictureFiles(options_.databasePath, anchor.pictureId);
        const SQLite::Column newest = db->execAndGet("SELECT max(id) FROM records");
        lastId_ = newest.isNull() ? anchor.recordId : newest.getInt64();
        preparedPicture_.clear();
        SQLite::Statement stored(*db, "SELECT total(picture_bytes) FROM records WHERE id > ?");
        stored.bind(1, static_cast<std::int64_t>(anchor.pictureId));
        stored.executeStep();
        pictureBytes_ = stored.getColumn(0).getInt64();
        device_ = info.st_dev;
        inode_ = info.st_ino;
        db_ = std::move(db);
    } catch (const SQLite::Exception& error) {
        throw ResultsError(Describe(options_.databasePath, error));
    }
}

void ResultsWriter::EnsureOpen() {
    struct stat info {};
    const bool samePlace = ::stat(options_.databasePath.c_str(), &info) == 0 &&
                           info.st_dev == device_ && info.st_ino == inode_;
    if (!db_ || !samePlace) {
        Open();
    }
}

ResultsWriter::Tail ResultsWriter::ReadTail() {
    SQLite::Statement newest(*db_,
                             "SELECT id, chain_hash, measurements, calibrations, "
                             "configuration_changes FROM records ORDER BY id DESC LIMIT 1");
    Tail tail;
    if (newest.executeStep()) {
        tail.id = newest.getColumn(0).getInt64();
        const SQLite::Column hash = newest.getColumn(1);
        if (hash.getBytes() != static_cast<int>(tail.chainHash.size())) {
            throw ResultsError("results log " + options_.databasePath + ": record " +
                               std::to_string(tail.id) + " has a damaged chain hash");
        }
        std::memcpy(tail.chainHash.data(), hash.getBlob(), tail.chainHash.size());
        tail.counters = {newest.getColumn(2).getInt64(), newest.getColumn(3).getInt64(),
                         newest.getColumn(4).getInt64()};
        return tail;
    }
    const Anchor anchor = ReadAnchor(*db_);
    tail.id = anchor.recordId;
    tail.chainHash = anchor.chainHash;
    return tail;
}

Record ResultsWriter::Append(const RecordContent& content, const Picture& picture) {
    Record record;
    record.content = content;
    record.content.utcMs = Now();
    record.content.monotonicNs = MonotonicNs();
    record.content.x = Finite(content.x);
    record.content.y = Finite(content.y);
    record.content.z = Finite(content.z);
    record.content.w = Finite(content.w);
    const bool withPicture = picture.format != PictureFormat::kNone && !picture.bytes.empty();
    if (withPicture) {
        record.picture.format = picture.format;
        record.picture.sha256 = Sha256(picture.bytes);
        record.picture.bytes = static_cast<std::int64_t>(picture.bytes.size());
    }
    std::string picturePath;
    try {
        EnsureOpen();
        SQLite::Transaction transaction(*db_, SQLite::TransactionBehavior::IMMEDIATE);
        const Tail tail = ReadTail();
        record.id = tail.id + 1;
        record.counters = NextCounters(tail.counters, record.content);
        record.chainHash = ChainHash(tail.chainHash, CanonicalContent(record));
        record.signature = key_->Sign(RecordSignedMessage(record.chainHash));
        // On storage before the record that names it: a file left by a failed commit is
        // replaced by the next record of the same ID.
        if (withPicture) {
            picturePath = PictureFilePath(options_.databasePath, record.id, picture.format);
            StorePictureFile(picturePath, picture.bytes, picturePath == preparedPicture_);
        }
        SQLite::Statement insert(*db_, InsertRecordSql());
        BindRecord(insert, record);
        insert.exec();
        transaction.commit();
    } catch (const SQLite::Exception& error) {
        db_.reset();
        throw ResultsError(Describe(options_.databasePath, error));
    } catch (const ResultsError&) {
        db_.reset();
        throw;
    }
    pictureBytes_ += record.picture.bytes;
    bytesSinceCheckpoint_ += kRecordBytes;
    lastId_ = record.id;
    if (withPicture) {
        nextPictureFormat_ = picture.format;
    }
    // Made for a picture this record does not have, or has in another format. (Made for an ID
    // that another writer took, it may be that writer's picture now, and is left alone.)
    if (!preparedPicture_.empty() && preparedId_ == record.id && preparedPicture_ != picturePath) {
        ::unlink(preparedPicture_.c_str());
    }
    preparedPicture_.clear();
    return record;
}

PruneFacts ResultsWriter::GatherFacts(std::vector<std::string>& holdProblems) {
    PruneFacts facts;
    SQLite::Statement extent(*db_, "SELECT min(id), max(id) FROM records");
    extent.executeStep();
    if (extent.getColumn(0).isNull()) {
        return facts;
    }
    facts.firstId = extent.getColumn(0).getInt64();
    facts.lastId = extent.getColumn(1).getInt64();
    facts.firstYoungId = facts.firstId;
    if (options_.limits.maxAgeDays > 0) {
        const std::int64_t cutoff = Now() - options_.limits.maxAgeDays * 86400 * 1000;
        // Counted from the oldest: a record stamped by a clock set back later in the log does
        // not take the records before it along.
        SQLite::Statement young(*db_,
                                "SELECT id FROM records WHERE utc_ms >= ? ORDER BY id LIMIT 1");
        young.bind(1, static_cast<std::int64_t>(cutoff));
        facts.firstYoungId = young.executeStep() ? young.getColumn(0).getInt64() : facts.lastId + 1;
    }
    for (const Consumer& consumer : ReadConsumers(*db_)) {
        const Hold hold = ReadHold(consumer);
        if (!hold.takenId) {
            holdProblems.push_back("consumer " + consumer.name + ": " + hold.problem);
        }
        facts.holdId = std::min(facts.holdId, hold.takenId.value_or(0));
    }
    facts.pictureBytes = pictureBytes_;
    struct statvfs disk {};
    if (::statvfs(DirectoryOf(options_.databasePath).c_str(), &disk) == 0) {
        const std::int64_t pageSize = db_->execAndGet("PRAGMA page_size").getInt64();
        const std::int64_t freePages = db_->execAndGet("PRAGMA freelist_count").getInt64();
        facts.freeBytes =
            static_cast<std::int64_t>(disk.f_bavail) * static_cast<std::int64_t>(disk.f_frsize) +
            freePages * pageSize;
    }
    return facts;
}

void ResultsWriter::Prune(const PrunePlan& plan, std::int64_t holdId, Housekeeping& report) {
    SQLite::Transaction transaction(*db_, SQLite::TransactionBehavior::IMMEDIATE);
    const Anchor before = ReadAnchor(*db_);
    Anchor anchor = before;
    if (plan.recordsThrough > anchor.recordId) {
        SQLite::Statement last(*db_, "SELECT chain_hash FROM records WHERE id = ?");
        last.bind(1, static_cast<std::int64_t>(plan.recordsThrough));
        if (!last.executeStep() || last.getColumn(0).getBytes() != 32) {
            throw ResultsError("results log " + options_.databasePath + ": record " +
                               std::to_string(plan.recordsThrough) + " is missing or damaged");
        }
        std::memcpy(anchor.chainHash.data(), last.getColumn(0).getBlob(), 32);
        anchor.recordId = plan.recordsThrough;
    }
    // The pictures of the pruned records go with them; then the oldest others, never one that a
    // consumer still holds, until enough is freed.
    std::int64_t freed = 0;
    std::int64_t picturesThrough = before.pictureId;
    SQLite::Statement oldest(*db_,
                             "SELECT id, picture_bytes FROM records WHERE id > ? "
                             "AND picture_format != 'none' ORDER BY id");
    oldest.bind(1, static_cast<std::int64_t>(before.pictureId));
    while (oldest.executeStep()) {
        const std::int64_t id = oldest.getColumn(0).getInt64();
        if (id > anchor.recordId && (freed >= plan.pictureBytesToFree || id > holdId)) {
            break;
        }
        picturesThrough = id;
        freed += oldest.getColumn(1).getInt64();
        ++report.picturesPruned;
    }
    oldest.reset();
    picturesThrough = std::max(picturesThrough, anchor.recordId);
    if (anchor.recordId == before.recordId && picturesThrough == before.pictureId) {
        // Nothing it may prune (all held): the transaction ends without writing.
        return;
    }
    if (anchor.recordId > before.recordId) {
        SQLite::Statement records(*db_, "DELETE FROM records WHERE id <= ?");
        records.bind(1, static_cast<std::int64_t>(anchor.recordId));
        report.recordsPruned = records.exec();
    }
    anchor.pictureId = picturesThrough;
    anchor.utcMs = Now();
    anchor.signature = key_->Sign(AnchorSignedMessage(identity_.databaseId, anchor));
    WriteAnchor(*db_, anchor);
    transaction.commit();
    // Only once the anchor says they are pruned: a crash before this leaves files that the next
    // opening removes.
    RemovePictureFiles(options_.databasePath, before.pictureId, anchor.pictureId);
    report.pictureBytesPruned = freed;
    pictureBytes_ -= freed;
}

void ResultsWriter::PrepareNextPicture() {
    if (nextPictureFormat_ == PictureFormat::kNone) {
        return;
    }
    const std::string path =
        PictureFilePath(options_.databasePath, lastId_ + 1, nextPictureFormat_);
    if (path == preparedPicture_) {
        return;
    }
    preparedPicture_.clear();
    try {
        // One that stands there already (a commit that failed) is not this writer's to flush.
        if (PreparePictureFile(path)) {
            preparedPicture_ = path;
            preparedId_ = lastId_ + 1;
        }
    } catch (const ResultsError&) {
        // The commit then makes the file and flushes the folder itself, and reports what fails.
    }
}

Housekeeping ResultsWriter::Housekeep() {
    Housekeeping report;
    try {
        EnsureOpen();
        const PruneFacts facts = GatherFacts(report.holdProblems);
        const PrunePlan plan = PlanPruning(options_.limits, facts);
        if (plan.recordsThrough >= facts.firstId || plan.pictureBytesToFree > 0) {
            Prune(plan, facts.holdId, report);
            bytesSinceCheckpoint_ += kCheckpointBytes;
        }
        if (bytesSinceCheckpoint_ >= kCheckpointBytes) {
            // Passive: copies what no reader still needs, and never waits for a reader.
            db_->exec("PRAGMA wal_checkpoint(PASSIVE)");
            bytesSinceCheckpoint_ = 0;
            report.checkpointed = true;
        }
        PrepareNextPicture();
    } catch (const SQLite::Exception& error) {
        db_.reset();
        throw ResultsError(Describe(options_.databasePath, error));
    } catch (const ResultsError&) {
        db_.reset();
        throw;
    }
    return report;
}

}  // namespace stationresults
