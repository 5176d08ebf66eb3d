#include "ResultsSchema.h"

#include <SQLiteCpp/Column.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <sodium.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "ResultsError.h"

namespace stationresults {

namespace {

// A reader that meets a lock (a writer's checkpoint, a recovery after a crash) waits this long;
// so does the writer, which no reader can otherwise hold up.
constexpr int kBusyTimeoutMs = 5000;

constexpr const char* kTables = R"(
CREATE TABLE meta(
    singleton INTEGER PRIMARY KEY CHECK (singleton = 1),
    format INTEGER NOT NULL,
    database_id BLOB NOT NULL,
    public_key BLOB NOT NULL,
    created_utc_ms INTEGER NOT NULL);
CREATE TABLE anchor(
    singleton INTEGER PRIMARY KEY CHECK (singleton = 1),
    record_id INTEGER NOT NULL,
    chain_hash BLOB NOT NULL,
    picture_id INTEGER NOT NULL,
    utc_ms INTEGER NOT NULL,
    signature BLOB NOT NULL);
CREATE TABLE records(
    id INTEGER PRIMARY KEY,
    utc_ms INTEGER NOT NULL,
    monotonic_ns INTEGER NOT NULL,
    kind TEXT NOT NULL,
    status INTEGER,
    x REAL,
    y REAL,
    z REAL,
    w REAL,
    hands_detected INTEGER NOT NULL,
    empty_x INTEGER NOT NULL,
    empty_y INTEGER NOT NULL,
    empty_z INTEGER NOT NULL,
    empty_w INTEGER NOT NULL,
    no_lidar INTEGER NOT NULL,
    no_scales INTEGER NOT NULL,
    reason INTEGER NOT NULL,
    weight_reason INTEGER NOT NULL,
    method TEXT NOT NULL,
    frames INTEGER NOT NULL,
    parameters TEXT NOT NULL,
    changes TEXT NOT NULL,
    detail TEXT NOT NULL,
    settings_sha256 BLOB NOT NULL,
    software_version TEXT NOT NULL,
    camera_serial TEXT NOT NULL,
    measurements INTEGER NOT NULL,
    calibrations INTEGER NOT NULL,
    configuration_changes INTEGER NOT NULL,
    picture_format TEXT NOT NULL,
    picture_sha256 BLOB,
    picture_bytes INTEGER NOT NULL,
    chain_hash BLOB NOT NULL,
    signature BLOB NOT NULL);
CREATE INDEX records_by_time ON records(utc_ms);
CREATE TABLE consumers(
    name TEXT PRIMARY KEY,
    hold_file TEXT NOT NULL,
    registered_utc_ms INTEGER NOT NULL);
)";

template <std::size_t N>
std::array<std::uint8_t, N> FixedBlob(const SQLite::Column& column, const char* what) {
    std::array<std::uint8_t, N> bytes{};
    if (column.isNull() || column.getBytes() != static_cast<int>(N)) {
        throw ResultsError(std::string("the log's ") + what + " is damaged");
    }
    std::memcpy(bytes.data(), column.getBlob(), N);
    return bytes;
}

// `path` as the path of a file: URI, its reserved characters escaped.
std::string UriPath(const std::string& path) {
    std::string out;
    for (const char c : path) {
        if (c == '%' || c == '?' || c == '#') {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", static_cast<unsigned char>(c));
            out += escaped;
        } else {
            out += c;
        }
    }
    return out;
}

Bytes BlobBytes(const SQLite::Column& column) {
    const auto* data = static_cast<const std::uint8_t*>(column.getBlob());
    return Bytes(data, data + column.getBytes());
}

}  // namespace

SQLite::Database OpenForWriting(const std::string& path) {
    SQLite::Database db(path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE, kBusyTimeoutMs);
    // SQLite opens a file it may not write read-only, without a word: such a connection would
    // refuse every commit, even once the file can be written again.
    if (sqlite3_db_readonly(db.getHandle(), "main") == 1) {
        throw SQLite::Exception("the file cannot be written (read-only)", SQLITE_READONLY);
    }
    // Set for a new file only. A record is about half a kilobyte: with small pages a commit
    // writes about 2 KB to the write-ahead log where 4 KB pages would have it write 8 KB.
    db.exec("PRAGMA page_size=1024");
    db.exec("PRAGMA journal_mode=WAL");
    db.exec("PRAGMA synchronous=FULL");
    // Checkpoints run after the answer (ResultsWriter::Housekeep); this is only the backstop
    // for a writer that never gets round to it.
    db.exec("PRAGMA wal_autocheckpoint=8192");
    db.exec("PRAGMA journal_size_limit=8388608");
    // The write-ahead log and its index stay when the writer closes: a reader that may only read
    // the folder (the service's group) can open the log only while they exist.
    int persist = 1;
    sqlite3_file_control(db.getHandle(), "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
    return db;
}

SQLite::Database OpenForReading(const std::string& path) {
    SQLite::Database db(path, SQLite::OPEN_READONLY, kBusyTimeoutMs);
    if (::access((path + "-wal").c_str(), F_OK) == 0) {
        return db;
    }
    // Where the folder is read-only to the reader (a confined service) and no writer has the
    // log open, SQLite cannot make the shared memory it reads a log in WAL mode through. The
    // file then changes only when a writer opens it again, which makes the write-ahead file
    // first: read as it stands, the reader sees it whole.
    try {
        db.execAndGet("PRAGMA schema_version");
        return db;
    } catch (const SQLite::Exception& error) {
        if ((error.getExtendedErrorCode() & 0xff) != SQLITE_CANTOPEN) {
            throw;
        }
    }
    return SQLite::Database("file:" + UriPath(path) + "?immutable=1",
                            SQLite::OPEN_READONLY | SQLite::OPEN_URI, kBusyTimeoutMs);
}

bool HoldsLog(SQLite::Database& db) {
    const std::int64_t application = db.execAndGet("PRAGMA application_id").getInt64();
    const std::int64_t version = db.execAndGet("PRAGMA user_version").getInt64();
    if (application == kApplicationId) {
        if (version > kSchemaVersion) {
            throw ResultsError("the results log " + db.getFilename() +
                               " was made by a later version (schema " + std::to_string(version) +
                               ")");
        }
        return true;
    }
    const std::int64_t tables = db.execAndGet("SELECT count(*) FROM sqlite_schema").getInt64();
    if (application != 0 || tables != 0) {
        throw ResultsError(db.getFilename() + " is a database but not a results log");
    }
    return false;
}

LogIdentity CreateLog(SQLite::Database& db, const SigningKey& key, std::int64_t utcMs) {
    SQLite::Transaction transaction(db, SQLite::TransactionBehavior::IMMEDIATE);
    // Another writer may have made it while this one waited for the lock.
    if (HoldsLog(db)) {
        transaction.commit();
        return ReadIdentity(db);
    }
    db.exec(kTables);
    LogIdentity identity;
    identity.databaseId.resize(16);
    randombytes_buf(identity.databaseId.data(), identity.databaseId.size());
    identity.publicKey = key.Public();
    identity.createdUtcMs = utcMs;
    SQLite::Statement meta(db, "INSERT INTO meta VALUES(1, ?, ?, ?, ?)");
    meta.bind(1, kContentFormat);
    meta.bind(2, identity.databaseId.data(), static_cast<int>(identity.databaseId.size()));
    meta.bind(3, identity.publicKey.data(), static_cast<int>(identity.publicKey.size()));
    meta.bind(4, static_cast<std::int64_t>(utcMs));
    meta.exec();
    Anchor anchor;
    anchor.chainHash = GenesisHash(identity.databaseId);
    anchor.utcMs = utcMs;
    anchor.signature = key.Sign(AnchorSignedMessage(identity.databaseId, anchor));
    SQLite::Statement insert(db,
                             "INSERT INTO anchor VALUES(1, 0, zeroblob(32), 0, 0, zeroblob(64))");
    insert.exec();
    WriteAnchor(db, anchor);
    db.exec("PRAGMA application_id=" + std::to_string(kApplicationId));
    db.exec("PRAGMA user_version=" + std::to_string(kSchemaVersion));
    transaction.commit();
    return identity;
}

LogIdentity ReadIdentity(SQLite::Database& db) {
    SQLite::Statement query(db, "SELECT format, database_id, public_key, created_utc_ms FROM meta");
    if (!query.executeStep()) {
        throw ResultsError("the results log " + db.getFilename() + " has lost its identity");
    }
    if (query.getColumn(0).getInt() != kContentFormat) {
        throw ResultsError("the results log " + db.getFilename() + " uses content format " +
                           query.getColumn(0).getString());
    }
    LogIdentity identity;
    identity.databaseId = BlobBytes(query.getColumn(1));
    identity.publicKey = FixedBlob<32>(query.getColumn(2), "public key");
    identity.createdUtcMs = query.getColumn(3).getInt64();
    return identity;
}

Anchor ReadAnchor(SQLite::Database& db) {
    SQLite::Statement query(
        db, "SELECT record_id, chain_hash, picture_id, utc_ms, signature FROM anchor");
    if (!query.executeStep()) {
        throw ResultsError("the results log " + db.getFilename() + " has lost its anchor");
    }
    Anchor anchor;
    anchor.recordId = query.getColumn(0).getInt64();
    anchor.chainHash = FixedBlob<32>(query.getColumn(1), "anchor");
    anchor.pictureId = query.getColumn(2).getInt64();
    anchor.utcMs = query.getColumn(3).getInt64();
    anchor.signature = FixedBlob<64>(query.getColumn(4), "anchor's signature");
    return anchor;
}

void WriteAnchor(SQLite::Database& db, const Anchor& anchor) {
    SQLite::Statement update(db,
                             "UPDATE anchor SET record_id = ?, chain_hash = ?, picture_id = ?, "
                             "utc_ms = ?, signature = ?");
    update.bind(1, static_cast<std::int64_t>(anchor.recordId));
    update.bind(2, anchor.chainHash.data(), static_cast<int>(anchor.chainHash.size()));
    update.bind(3, static_cast<std::int64_t>(anchor.pictureId));
    update.bind(4, static_cast<std::int64_t>(anchor.utcMs));
    update.bind(5, anchor.signature.data(), static_cast<int>(anchor.signature.size()));
    update.exec();
}

std::vector<Consumer> ReadConsumers(SQLite::Database& db) {
    SQLite::Statement query(
        db, "SELECT name, hold_file, registered_utc_ms FROM consumers ORDER BY name");
    std::vector<Consumer> consumers;
    while (query.executeStep()) {
        consumers.push_back({query.getColumn(0).getString(), query.getColumn(1).getString(),
                             query.getColumn(2).getInt64()});
    }
    return consumers;
}

}  // namespace stationresults
