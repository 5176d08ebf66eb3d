// Records to and from rows of the table "records"; shared by the writer and the readers.
#pragma once

#include <SQLiteCpp/Statement.h>

#include "ResultRecord.h"

namespace stationresults {

// Every column of "records", in the order of the canonical content, then chain_hash, signature.
extern const char* const kRecordColumns;

// "INSERT INTO records(<kRecordColumns>) VALUES(?, ...)".
const char* InsertRecordSql();

void BindRecord(SQLite::Statement& insert, const Record& record);

// The record in the current row of `query`, whose first columns are kRecordColumns. Throws
// ResultsError for a row that cannot be a record (a digest of the wrong size, an unknown kind):
// the verifier reports such a row as damaged.
Record RecordFromRow(SQLite::Statement& query);

}  // namespace stationresults
