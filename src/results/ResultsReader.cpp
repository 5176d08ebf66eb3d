/*
 * Reads a results log through one connection from OpenForReading. Each public query runs inside
 * InSnapshot, so all its statements share one deferred transaction, and any SQLite error comes out
 * as a ResultsError naming the log's path. Queries are built on the shared column list by Select
 * and decoded by RecordFromRow. Scan turns a RecordQuery into a WHERE clause and binds values in
 * the order the clause was written. VerifyAll feeds every record, in ID order, to a ChainWalk
 * seeded from the anchor. VerifyRecord seeds its check from the stored chain hash of the record
 * before.
 */
#include "ResultsReader.h"

#include <SQLiteCpp/Column.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>

#include <algorithm>
#include <cstring>

#include "PictureFiles.h"
#include "RecordRows.h"
#include "ResultsError.h"
#include "Verification.h"

namespace stationresults {

namespace {

// Turns SQLite's exception from opening into a ResultsError carrying the path, so callers see a
// single exception type.
SQLite::Database Open(const std::string& path) {
    try {
        return OpenForReading(path);
    } catch (const SQLite::Exception& error) {
        throw ResultsError("results log " + path + ": " + error.what());
    }
}

// The record's picture file against its digest.
std::optional<VerifyFailure> CheckPictureFile(const std::string& databasePath, const Record& record,
                                              const Anchor& anchor, PictureCheck& outcome) {
    // Stays empty when the record names no picture or LoadPictureFile finds none; CheckPicture
    // then gets a null pointer and size 0.
    std::optional<std::vector<std::uint8_t>> bytes;
    if (record.picture.format != PictureFormat::kNone) {
        bytes = LoadPictureFile(PictureFilePath(databasePath, record.id, record.picture.format));
    }
    std::optional<VerifyFailure> failure = CheckPicture(
        record, anchor, bytes ? bytes->data() : nullptr, bytes ? bytes->size() : 0, outcome);
    // Only a named but absent file is tested for pruning; a present file that mismatches, or a
    // record without a picture, keeps its failure.
    if (failure && !bytes && record.picture.format != PictureFormat::kNone) {
        // The writer may have pruned it after this reader's snapshot began: the anchor as it
        // stands now, read apart from the snapshot, tells.
        SQLite::Database now = Open(databasePath);
        // A second connection sees the anchor as it stands now, which the running snapshot would
        // hide: with pictureId 120 and record 118 the picture counts as pruned, not failed.
        if (ReadAnchor(now).pictureId >= record.id) {
            outcome = PictureCheck::kPruned;
            return std::nullopt;
        }
    }
    return failure;
}

// Every query starts from the shared column list, so each row has the layout RecordFromRow reads;
// `rest` adds the WHERE, ORDER or LIMIT.
std::string Select(const std::string& rest) {
    return std::string("SELECT ") + kRecordColumns + " FROM records " + rest;
}

// The WHERE clause of a query and its values, in order.
struct Conditions {
    // Empty when no bound is set, otherwise it starts with "WHERE ".
    std::string sql;
    // The integer values, in the order their placeholders appear.
    std::vector<std::int64_t> values;
    // Bound after all integers, because its test is appended last.
    std::optional<std::string> kind;
};

// Each present bound adds one "?" test joined by AND; fromId 5 plus a kind gives "WHERE id >= ?
// AND kind = ?", with values {5} and the kind's name.
Conditions Where(const RecordQuery& query) {
    Conditions conditions;
    const auto add = [&conditions](const char* test, const std::optional<std::int64_t>& value) {
        if (value) {
            conditions.sql += conditions.sql.empty() ? "WHERE " : " AND ";
            conditions.sql += test;
            conditions.values.push_back(*value);
        }
    };
    add("id >= ?", query.fromId);
    add("id <= ?", query.toId);
    add("utc_ms >= ?", query.fromUtcMs);
    add("utc_ms <= ?", query.toUtcMs);
    if (query.kind) {
        conditions.sql += conditions.sql.empty() ? "WHERE " : " AND ";
        conditions.sql += "kind = ?";
        conditions.kind = KindName(*query.kind);
    }
    return conditions;
}

}  // namespace

ResultsReader::ResultsReader(const std::string& databasePath)
    : path_(databasePath), db_(Open(databasePath)) {
    try {
        if (!HoldsLog(db_)) {
            throw ResultsError("no results log at " + databasePath);
        }
    } catch (const SQLite::Exception& error) {
        throw ResultsError("results log " + databasePath + ": " + error.what());
    }
}

template <typename Work>
auto ResultsReader::InSnapshot(Work work) {
    try {
        // A deferred transaction on a read-only connection: one snapshot for all its reads.
        SQLite::Transaction snapshot(db_, SQLite::TransactionBehavior::DEFERRED);
        return work();
    } catch (const SQLite::Exception& error) {
        throw ResultsError("results log " + path_ + ": " + error.what());
    }
}

std::vector<Record> ResultsReader::After(std::int64_t afterId, std::size_t limit) {
    return InSnapshot([&] {
        SQLite::Statement query(db_, Select("WHERE id > ? ORDER BY id LIMIT ?"));
        query.bind(1, static_cast<std::int64_t>(afterId));
        // Capped so that a huge size_t does not turn negative when cast, which SQLite would read
        // as no limit; a limit of 0 returns nothing.
        query.bind(2, static_cast<std::int64_t>(std::min<std::size_t>(limit, INT64_MAX)));
        std::vector<Record> records;
        while (query.executeStep()) {
            records.push_back(RecordFromRow(query));
        }
        return records;
    });
}

std::optional<Record> ResultsReader::ById(std::int64_t id) {
    return InSnapshot([&]() -> std::optional<Record> {
        SQLite::Statement query(db_, Select("WHERE id = ?"));
        query.bind(1, static_cast<std::int64_t>(id));
        // No row with that ID gives nothing rather than an error.
        if (!query.executeStep()) {
            return std::nullopt;
        }
        return RecordFromRow(query);
    });
}

std::vector<Record> ResultsReader::List(const RecordQuery& query) {
    std::vector<Record> records;
    // The callback always returns true, so every matching record is collected.
    Scan(query, [&records](const Record& record) {
        records.push_back(record);
        return true;
    });
    return records;
}

void ResultsReader::Scan(const RecordQuery& query, const std::function<bool(const Record&)>& each) {
    InSnapshot([&] {
        const Conditions conditions = Where(query);
        std::string sql = Select(conditions.sql);
        // The newest N are found from the top of the index, then handed over oldest first.
        if (query.last) {
            // The inner query takes the newest N in descending order and the outer one puts them
            // back in ascending order: IDs 1 to 10 with last 3 give 10, 9, 8, then 8, 9, 10.
            sql = "SELECT * FROM (" + sql + " ORDER BY id DESC LIMIT ?) ORDER BY id";
        } else {
            sql += " ORDER BY id";
        }
        SQLite::Statement statement(db_, sql);
        int index = 0;
        // Bind order is integers, then kind, then the limit, which is the order the placeholders
        // were written in.
        for (const std::int64_t value : conditions.values) {
            statement.bind(++index, static_cast<std::int64_t>(value));
        }
        if (conditions.kind) {
            statement.bind(++index, *conditions.kind);
        }
        if (query.last) {
            // A negative count is clamped to 0, giving no records rather than SQLite's unlimited
            // reading of a negative LIMIT.
            statement.bind(++index,
                           static_cast<std::int64_t>(std::max<std::int64_t>(0, *query.last)));
        }
        while (statement.executeStep()) {
            // A false from `each` stops the loop, so the remaining rows are never decoded.
            if (!each(RecordFromRow(statement))) {
                break;
            }
        }
        return true;
    });
}

std::optional<Picture> ResultsReader::PictureOf(std::int64_t id) {
    // The record comes from its own snapshot, and the file is loaded afterwards, outside any
    // transaction.
    const std::optional<Record> record = ById(id);
    if (!record || record->picture.format == PictureFormat::kNone) {
        return std::nullopt;
    }
    // A picture pruned since the record was read is simply not there any more.
    std::optional<std::vector<std::uint8_t>> bytes =
        LoadPictureFile(PictureFilePath(path_, id, record->picture.format));
    if (!bytes) {
        return std::nullopt;
    }
    return Picture{record->picture.format, std::move(*bytes)};
}

std::int64_t ResultsReader::LastId() {
    return InSnapshot([&]() -> std::int64_t {
        SQLite::Statement query(db_, "SELECT max(id) FROM records");
        // The aggregate always yields one row, so the step result goes unchecked; NULL marks an
        // empty table.
        query.executeStep();
        if (!query.getColumn(0).isNull()) {
            return query.getColumn(0).getInt64();
        }
        // With no records left, the anchor's recordId is returned, so the value does not fall back
        // after every record has been pruned.
        return ReadAnchor(db_).recordId;
    });
}

std::optional<std::int64_t> ResultsReader::NextId(std::int64_t afterId) {
    return InSnapshot([&]() -> std::optional<std::int64_t> {
        // The aggregate reads only IDs, so a row that cannot be decoded still yields its ID here.
        SQLite::Statement query(db_, "SELECT min(id) FROM records WHERE id > ?");
        query.bind(1, static_cast<std::int64_t>(afterId));
        query.executeStep();
        if (query.getColumn(0).isNull()) {
            return std::nullopt;
        }
        return query.getColumn(0).getInt64();
    });
}

LogSummary ResultsReader::Summary() {
    // All parts come from one snapshot, so extent, counters and picture totals agree with each
    // other.
    return InSnapshot([&] {
        LogSummary summary;
        summary.identity = ReadIdentity(db_);
        summary.anchor = ReadAnchor(db_);
        SQLite::Statement extent(db_, "SELECT min(id), max(id), count(*) FROM records");
        extent.executeStep();
        // min(id) is NULL only for an empty table; firstId, lastId, records and counters then keep
        // their defaults.
        if (!extent.getColumn(0).isNull()) {
            summary.firstId = extent.getColumn(0).getInt64();
            summary.lastId = extent.getColumn(1).getInt64();
            summary.records = extent.getColumn(2).getInt64();
            SQLite::Statement newest(db_, Select("WHERE id = ?"));
            newest.bind(1, static_cast<std::int64_t>(summary.lastId));
            if (newest.executeStep()) {
                summary.counters = RecordFromRow(newest).counters;
            }
        }
        // Counts only records above the anchor's pictureId that name a format; total() returns 0.0
        // rather than NULL when nothing matches, so both columns read as 0.
        SQLite::Statement pictures(
            db_,
            "SELECT count(*), total(picture_bytes) FROM records WHERE id > ? "
            "AND picture_format != 'none'");
        pictures.bind(1, static_cast<std::int64_t>(summary.anchor.pictureId));
        pictures.executeStep();
        summary.pictures = pictures.getColumn(0).getInt64();
        summary.pictureBytes = pictures.getColumn(1).getInt64();
        summary.consumers = ReadConsumers(db_);
        return summary;
    });
}

VerifyReport ResultsReader::VerifyAll(const VerifyOptions& options) {
    return InSnapshot([&] {
        VerifyReport report;
        // A damaged page the chain walk would not read (an index, a free page) counts as well.
        const std::string structure = db_.execAndGet("PRAGMA integrity_check(1)").getString();
        if (structure != "ok") {
            report.failure = VerifyFailure{0, "the database file is damaged (" + structure + ")"};
            return report;
        }
        const LogIdentity identity = ReadIdentity(db_);
        const Anchor anchor = ReadAnchor(db_);
        // Without a trusted key, the log's own key is used and returned in the report.
        report.key = options.trustedKey.value_or(identity.publicKey);
        // The identity and anchor are checked before any record, so a bad anchor stops the walk
        // before it starts.
        report.failure = CheckLog(identity, anchor, report.key);
        if (report.failure) {
            return report;
        }
        ChainWalk walk(anchor, report.key);
        SQLite::Statement query(db_, Select("ORDER BY id"));
        while (query.executeStep()) {
            Record record;
            try {
                record = RecordFromRow(query);
            } catch (const ResultsError& error) {
                // A row that cannot be decoded is reported under the value of its column 0, read
                // as its ID.
                report.failure = VerifyFailure{query.getColumn(0).getInt64(), error.what()};
                return report;
            }
            report.failure = walk.Next(record);
            // A picture is checked only once the record's chain link and signature have passed.
            if (!report.failure && options.pictures) {
                PictureCheck outcome = PictureCheck::kNone;
                report.failure = CheckPictureFile(path_, record, anchor, outcome);
                report.picturesChecked += outcome == PictureCheck::kChecked ? 1 : 0;
                report.picturesPruned += outcome == PictureCheck::kPruned ? 1 : 0;
            }
            if (report.failure) {
                return report;
            }
            // Counts only records that passed everything, so after a failure it is the number
            // checked before the failing one.
            ++report.recordsChecked;
        }
        return report;
    });
}

RecordVerdict ResultsReader::VerifyRecord(std::int64_t id, const VerifyOptions& options) {
    return InSnapshot([&] {
        RecordVerdict verdict;
        SQLite::Statement query(db_, Select("WHERE id = ?"));
        query.bind(1, static_cast<std::int64_t>(id));
        // Not found leaves found false with no failure, so ok() is false.
        if (!query.executeStep()) {
            return verdict;
        }
        verdict.found = true;
        const LogIdentity identity = ReadIdentity(db_);
        const Anchor anchor = ReadAnchor(db_);
        const PublicKey key = options.trustedKey.value_or(identity.publicKey);
        verdict.failure = CheckLog(identity, anchor, key);
        if (verdict.failure) {
            return verdict;
        }
        Record record;
        try {
            record = RecordFromRow(query);
        } catch (const ResultsError& error) {
            verdict.failure = VerifyFailure{id, error.what()};
            return verdict;
        }
        Digest previous = anchor.chainHash;
        // The first record after the anchor links to the anchor's hash: with anchor recordId 100,
        // record 101 uses it, while record 105 reads 104's chain_hash.
        if (id - 1 != anchor.recordId) {
            SQLite::Statement before(db_, "SELECT chain_hash FROM records WHERE id = ?");
            before.bind(1, static_cast<std::int64_t>(id - 1));
            // A missing row or a blob of the wrong length fails first, so memcpy never reads past
            // the blob.
            if (!before.executeStep() ||
                before.getColumn(0).getBytes() != static_cast<int>(previous.size())) {
                verdict.failure = VerifyFailure{id, "the record before it is missing or damaged"};
                return verdict;
            }
            std::memcpy(previous.data(), before.getColumn(0).getBlob(), previous.size());
        }
        verdict.failure = CheckRecord(previous, record, key);
        if (!verdict.failure && options.pictures) {
            PictureCheck outcome = PictureCheck::kNone;
            verdict.failure = CheckPictureFile(path_, record, anchor, outcome);
            verdict.picturePruned = outcome == PictureCheck::kPruned;
        }
        return verdict;
    });
}

}  // namespace stationresults
