/*
 * Maps a Record onto the 34 columns of "records" and back. kRecordColumns fixes the column order.
 * InsertRecordSql builds the matching statement once, BindRecord binds the fields in that same
 * order, and RecordFromRow reads them back by position from a query that selects kRecordColumns
 * first. The reading helpers check each column's storage type, range and size, and throw
 * ResultsError naming the record and column, so a row becomes a Record only when every value has
 * exactly the form the writer gives it. A new column must be added to kRecordColumns,
 * kColumnCount, BindRecord and RecordFromRow together.
 */
#include "RecordRows.h"

#include <SQLiteCpp/Column.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "ResultsError.h"

namespace stationresults {

const char* const kRecordColumns =
    "id, utc_ms, monotonic_ns, kind, status, x, y, z, w, hands_detected, empty_x, empty_y, "
    "empty_z, empty_w, no_lidar, no_scales, reason, weight_reason, method, frames, parameters, "
    "changes, detail, settings_sha256, software_version, camera_serial, measurements, "
    "calibrations, configuration_changes, picture_format, picture_sha256, picture_bytes, "
    "chain_hash, signature";

namespace {

// This must equal the number of names in kRecordColumns, because InsertRecordSql makes one
// placeholder per column from it.
constexpr int kColumnCount = 34;

template <std::size_t N>
void BindBytes(SQLite::Statement& statement, int index, const std::array<std::uint8_t, N>& bytes) {
    // Exactly N bytes are bound as a blob, so a digest's stored length is fixed by its array type
    // (32 or 64).
    statement.bind(index, bytes.data(), static_cast<int>(N));
}

void BindNumber(SQLite::Statement& statement, int index, const std::optional<double>& value) {
    if (value) {
        // +0 for -0, as the canonical content has it.
        statement.bind(index, *value == 0 ? 0.0 : *value);
    } else {
        // Binding with no value stores SQL NULL, which NumberAt reads back as an absent value.
        statement.bind(index);
    }
}

// Each column is read strictly, as the writer stores it: a value of another type, or a flag
// other than 0 or 1, would read back as the same record under a lax conversion, and a change to
// it would go unnoticed by the chain.
[[noreturn]] void Damaged(SQLite::Statement& query, int index, std::int64_t id, const char* what) {
    // The message reads, for example, "record 7: status is neither 0 nor 1".
    throw ResultsError("record " + std::to_string(id) + ": " + query.getColumnName(index) + " " +
                       what);
}

std::int64_t IntegerAt(SQLite::Statement& query, int index, std::int64_t id) {
    const SQLite::Column column = query.getColumn(index);
    if (column.getType() != SQLITE_INTEGER) {
        Damaged(query, index, id, "is not an integer");
    }
    return column.getInt64();
}

int SmallIntegerAt(SQLite::Statement& query, int index, std::int64_t id) {
    const std::int64_t value = IntegerAt(query, index, id);
    // The range is checked before narrowing, so a stored 2147483648 is reported instead of
    // wrapping to a negative int.
    if (value < INT32_MIN || value > INT32_MAX) {
        Damaged(query, index, id, "is out of range");
    }
    return static_cast<int>(value);
}

bool BooleanAt(SQLite::Statement& query, int index, std::int64_t id) {
    const std::int64_t value = IntegerAt(query, index, id);
    if (value != 0 && value != 1) {
        Damaged(query, index, id, "is neither 0 nor 1");
    }
    return value == 1;
}

std::string TextAt(SQLite::Statement& query, int index, std::int64_t id) {
    const SQLite::Column column = query.getColumn(index);
    if (column.getType() != SQLITE_TEXT) {
        Damaged(query, index, id, "is not a text");
    }
    return column.getString();
}

std::optional<double> NumberAt(SQLite::Statement& query, int index, std::int64_t id) {
    const SQLite::Column column = query.getColumn(index);
    switch (column.getType()) {
        case SQLITE_NULL:
            return std::nullopt;
        // A column of REAL affinity keeps an integral number as an integer.
        case SQLITE_INTEGER:
        case SQLITE_FLOAT:
            return column.getDouble();
        default:
            Damaged(query, index, id, "is not a number");
    }
}

template <std::size_t N>
std::array<std::uint8_t, N> BytesAt(SQLite::Statement& query, int index, std::int64_t id) {
    const SQLite::Column column = query.getColumn(index);
    // Both type and exact length must match, so a 31-byte blob or a 32-character text in a digest
    // column is rejected.
    if (column.getType() != SQLITE_BLOB || column.getBytes() != static_cast<int>(N)) {
        Damaged(query, index, id, ("is not " + std::to_string(N) + " bytes").c_str());
    }
    std::array<std::uint8_t, N> bytes{};
    std::memcpy(bytes.data(), column.getBlob(), N);
    return bytes;
}

}  // namespace

const char* InsertRecordSql() {
    // The string is built once, on the first call, and the c_str of the static stays valid for the
    // rest of the program. The loop adds 33 ", ?" after the first "?", giving 34 placeholders.
    static const std::string sql = [] {
        std::string text = std::string("INSERT INTO records(") + kRecordColumns + ") VALUES(?";
        for (int i = 1; i < kColumnCount; ++i) {
            text += ", ?";
        }
        return text + ")";
    }();
    return sql.c_str();
}

void BindRecord(SQLite::Statement& insert, const Record& record) {
    const RecordContent& c = record.content;
    // SQLite parameters start at 1, hence the pre-increment. i ends at 34, and the order must stay
    // that of kRecordColumns.
    int i = 0;
    insert.bind(++i, static_cast<std::int64_t>(record.id));
    insert.bind(++i, static_cast<std::int64_t>(c.utcMs));
    insert.bind(++i, static_cast<std::int64_t>(c.monotonicNs));
    insert.bind(++i, KindName(c.kind));
    // An absent status is stored as NULL, not 0, so it reads back as absent rather than false.
    if (c.status) {
        insert.bind(++i, *c.status ? 1 : 0);
    } else {
        insert.bind(++i);
    }
    BindNumber(insert, ++i, c.x);
    BindNumber(insert, ++i, c.y);
    BindNumber(insert, ++i, c.z);
    BindNumber(insert, ++i, c.w);
    for (const bool flag : {c.flags.handsDetected, c.flags.emptyX, c.flags.emptyY, c.flags.emptyZ,
                            c.flags.emptyW, c.flags.noLidar, c.flags.noScales}) {
        // Flags are stored as 0 or 1, the only values BooleanAt accepts back.
        insert.bind(++i, flag ? 1 : 0);
    }
    insert.bind(++i, c.reason);
    insert.bind(++i, c.weightReason);
    insert.bind(++i, c.method);
    insert.bind(++i, c.frames);
    insert.bind(++i, c.parameters);
    insert.bind(++i, c.changes);
    insert.bind(++i, c.detail);
    BindBytes(insert, ++i, c.settingsSha256);
    insert.bind(++i, c.softwareVersion);
    insert.bind(++i, c.cameraSerial);
    insert.bind(++i, static_cast<std::int64_t>(record.counters.measurements));
    insert.bind(++i, static_cast<std::int64_t>(record.counters.calibrations));
    insert.bind(++i, static_cast<std::int64_t>(record.counters.configurationChanges));
    insert.bind(++i, PictureFormatName(record.picture.format));
    // The column is NULL exactly when there is no picture digest, and RecordFromRow tests this
    // column for NULL.
    if (record.picture.sha256) {
        BindBytes(insert, ++i, *record.picture.sha256);
    } else {
        insert.bind(++i);
    }
    insert.bind(++i, static_cast<std::int64_t>(record.picture.bytes));
    BindBytes(insert, ++i, record.chainHash);
    BindBytes(insert, ++i, record.signature);
}

Record RecordFromRow(SQLite::Statement& query) {
    Record record;
    RecordContent& c = record.content;
    // The ID is read without the helpers because their error messages need the ID itself.
    const SQLite::Column idColumn = query.getColumn(0);
    if (idColumn.getType() != SQLITE_INTEGER) {
        throw ResultsError("a record without an ID");
    }
    const std::int64_t id = idColumn.getInt64();
    record.id = id;
    int i = 1;
    c.utcMs = IntegerAt(query, i++, id);
    c.monotonicNs = IntegerAt(query, i++, id);
    const std::string kind = TextAt(query, i, id);
    const std::optional<RecordKind> parsed = KindFromName(kind);
    // i moves past the kind only after this check, so Damaged names the kind column. The name must
    // match a KindName exactly.
    if (!parsed) {
        Damaged(query, i, id, "is no kind of record");
    }
    ++i;
    c.kind = *parsed;
    // A NULL status stays absent, and any other value must be 0 or 1.
    if (query.getColumn(i).isNull()) {
        ++i;
    } else {
        c.status = BooleanAt(query, i++, id);
    }
    c.x = NumberAt(query, i++, id);
    c.y = NumberAt(query, i++, id);
    c.z = NumberAt(query, i++, id);
    c.w = NumberAt(query, i++, id);
    for (bool* flag : {&c.flags.handsDetected, &c.flags.emptyX, &c.flags.emptyY, &c.flags.emptyZ,
                       &c.flags.emptyW, &c.flags.noLidar, &c.flags.noScales}) {
        *flag = BooleanAt(query, i++, id);
    }
    c.reason = SmallIntegerAt(query, i++, id);
    c.weightReason = SmallIntegerAt(query, i++, id);
    c.method = TextAt(query, i++, id);
    c.frames = SmallIntegerAt(query, i++, id);
    c.parameters = TextAt(query, i++, id);
    c.changes = TextAt(query, i++, id);
    c.detail = TextAt(query, i++, id);
    c.settingsSha256 = BytesAt<32>(query, i++, id);
    c.softwareVersion = TextAt(query, i++, id);
    c.cameraSerial = TextAt(query, i++, id);
    record.counters.measurements = IntegerAt(query, i++, id);
    record.counters.calibrations = IntegerAt(query, i++, id);
    record.counters.configurationChanges = IntegerAt(query, i++, id);
    const std::optional<PictureFormat> format = PictureFormatFromName(TextAt(query, i, id));
    // As with the kind, the lookup comes before advancing i so that the message names
    // picture_format.
    if (!format) {
        Damaged(query, i, id, "is no picture format");
    }
    ++i;
    record.picture.format = *format;
    if (query.getColumn(i).isNull()) {
        ++i;
    } else {
        record.picture.sha256 = BytesAt<32>(query, i++, id);
    }
    record.picture.bytes = IntegerAt(query, i++, id);
    record.chainHash = BytesAt<32>(query, i++, id);
    // Reading ends at index 33, the last record column, and any further columns of the query are
    // ignored.
    record.signature = BytesAt<64>(query, i++, id);
    return record;
}

}  // namespace stationresults
