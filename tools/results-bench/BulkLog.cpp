/*
 * Builds a long results log quickly. The first record goes through ResultsWriter, and every later
 * one is inserted directly in one transaction, with its counters, chain hash and signature derived
 * from the record before it. Time stamps run one second apart, read by the writer through a clock
 * bound to a local variable.
 */
#include "BulkLog.h"

#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>

#include <chrono>

#include "CanonicalContent.h"
#include "RecordRows.h"
#include "ResultsSchema.h"
#include "ResultsWriter.h"
#include "SigningKey.h"

namespace resultsbench {

using namespace stationresults;

// Fields cycle with n: n = 123 gives x 323, y 423 and w 1373, so records differ while staying in
// fixed ranges.
RecordContent SampleMeasurement(std::int64_t n) {
    RecordContent content;
    content.kind = RecordKind::kMeasure;
    content.status = true;
    content.x = 300.0 + static_cast<double>(n % 100);
    content.y = 400.0 + static_cast<double>(n % 50);
    content.z = 200.0;
    content.w = 1250.0 + static_cast<double>(n % 1000);
    content.method = "top-face";
    content.frames = 3;
    content.parameters =
        R"({"DIGITAL_GAIN":2,"DRAW_SIZE":true,"FOW_HEIGHT":40.0,"FOW_WIDTH":65.0,)"
        R"("MAX_AREA":200000.0,"MAX_DEPTH":1500.0,"MIN_AREA":100.0,"MIN_DEPTH":0.28999999165534973,)"
        R"("REGION_HEIGHT":550.0,"REGION_OFFSET_X":0,"REGION_OFFSET_Y":40,"REGION_WIDTH":680.0,)"
        R"("VISUAL_PRESET":3})";
    content.settingsSha256.fill(0x5A);
    content.softwareVersion = "0.1.0";
    content.cameraSerial = "SIM0001";
    return content;
}

void MakeBulkLog(const std::string& databasePath, std::int64_t records) {
    const std::int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    std::int64_t time = now - (records - 1) * 1000;
    WriterOptions options;
    options.databasePath = databasePath;
    options.utcNowMs = [&time] { return time; };
    Record previous = ResultsWriter(options).Append(SampleMeasurement(1), {});
    const SigningKey key = LoadOrCreateKey(DefaultKeyPath(databasePath), false).key;

    SQLite::Database db = OpenForWriting(databasePath);
    SQLite::Transaction transaction(db);
    SQLite::Statement insert(db, InsertRecordSql());
    for (std::int64_t id = 2; id <= records; ++id) {
        Record record;
        record.id = id;
        record.content = SampleMeasurement(id);
        // Example: 3 records at now N put the first at N - 2000, then N - 1000 and N here; the
        // monotonic clock below steps by the same second.
        record.content.utcMs = (time += 1000);
        record.content.monotonicNs = previous.content.monotonicNs + 1000000000;
        record.counters = previous.counters;
        ++record.counters.measurements;
        // The hash covers content and counters, so both are set first; the signature covers the
        // hash, so it follows.
        record.chainHash = ChainHash(previous.chainHash, CanonicalContent(record));
        record.signature = key.Sign(RecordSignedMessage(record.chainHash));
        insert.reset();
        insert.clearBindings();
        BindRecord(insert, record);
        insert.exec();
        previous = std::move(record);
    }
    transaction.commit();
    // Writes the write-ahead log back into the database file and empties it, so that file alone
    // holds every record when its size is measured.
    db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
}

}  // namespace resultsbench
