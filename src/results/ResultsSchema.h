// The results log's SQLite database: its tables, how the writer and the readers open it, and the
// two rows that say whose log it is (meta) and from where its chain verifies (anchor).
//
// Tables:
//   meta       one row: the content format, the 16 random bytes that name this log (its
//              database_id, from which the genesis hash derives), the public key that signs it,
//              and when it was created.
//   anchor     one row: the last pruned record's ID and chain hash (0 and the genesis hash
//              before any pruning), the highest ID whose picture has been pruned, when, and the
//              station key's signature over these (CanonicalContent.h).
//   records    one row per record, ID the primary key, columns as in CanonicalContent.h plus
//              chain_hash and signature; indexed by utc_ms for lookups by time.
//   consumers  programs that take records from the log (see Retention.h): name, the path of the
//              file holding the last ID the program has taken, and when it was registered.
//
// The pictures are files beside the database (PictureFiles.h).
//
// The database is in WAL mode (readers never wait for the writer, nor the writer for them) and
// the writer commits with synchronous=FULL: a record whose commit returned is on storage. Its
// pages are 1 KB.
#pragma once

#include <SQLiteCpp/Database.h>

#include <cstdint>
#include <string>
#include <vector>

#include "CanonicalContent.h"
#include "Retention.h"
#include "SigningKey.h"

namespace stationresults {

// PRAGMA application_id of a results log ("BXRL"), and the schema version in user_version.
inline constexpr std::int32_t kApplicationId = 0x4258524C;
inline constexpr int kSchemaVersion = 1;

struct LogIdentity {
    Bytes databaseId;
    PublicKey publicKey{};
    std::int64_t createdUtcMs = 0;
};

// The writer's connection: read-write, created if missing, WAL, synchronous=FULL, checkpoints
// left to the writer's housekeeping. Throws SQLite::Exception.
SQLite::Database OpenForWriting(const std::string& path);
// A reader's connection: read-only, never creates anything, also where the folder is read-only
// to the reader. Throws SQLite::Exception.
SQLite::Database OpenForReading(const std::string& path);

// Whether the database already holds a results log (false for a new, empty file). Throws
// ResultsError for a database that is something else, or a later schema.
bool HoldsLog(SQLite::Database& db);

// Makes the tables of a new log signed by `key`, with its genesis anchor, in one transaction.
LogIdentity CreateLog(SQLite::Database& db, const SigningKey& key, std::int64_t utcMs);

LogIdentity ReadIdentity(SQLite::Database& db);
Anchor ReadAnchor(SQLite::Database& db);
void WriteAnchor(SQLite::Database& db, const Anchor& anchor);
std::vector<Consumer> ReadConsumers(SQLite::Database& db);

}  // namespace stationresults
