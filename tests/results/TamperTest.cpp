// The verifier against every kind of change someone with write access to the file could make.
#include <gtest/gtest.h>

#include <SQLiteCpp/Column.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "PictureFiles.h"
#include "RecordRows.h"
#include "ResultsFixtures.h"
#include "ResultsReader.h"

namespace {

using namespace stationresults;
using resultstest::LogDir;
using resultstest::Measurement;
using resultstest::OfKind;
using resultstest::SomePicture;
using testsupport::ReadFile;
using testsupport::WriteFile;

// The record every case changes: a MEASURE with a picture, between others.
constexpr std::int64_t kTarget = 3;

// START, then five records, four of them with pictures; returns the station's public key.
PublicKey FillLog(const LogDir& log) {
    // Record 1 is START with no picture, at the starting time. Records 2 to 6 follow a second
    // apart: 4 is an AUTOMEASURE, 5 is a CALIBRATE without a picture, and the rest are MEASUREs,
    // so pictures sit on 2, 3, 4 and 6.
    auto writer = log.Writer();
    writer->Append(OfKind(RecordKind::kStart, 0), {});
    for (int i = 2; i <= 6; ++i) {
        *log.clock += 1000;
        const RecordKind kind = i == 5   ? RecordKind::kCalibrate
                                : i == 4 ? RecordKind::kAutomeasure
                                         : RecordKind::kMeasure;
        writer->Append(OfKind(kind, i),
                       kind == RecordKind::kCalibrate ? Picture{} : SomePicture(i));
    }
    // Tests verify against this key, so cases that re-sign or re-key the log are checked against
    // the station's true key.
    return writer->Identity().publicKey;
}

// Reads one row with the library's column list and row decoder; a missing row fails the test.
Record Read(SQLite::Database& db, std::int64_t id) {
    SQLite::Statement query(db, std::string("SELECT ") + kRecordColumns +
                                    " FROM records WHERE id = " + std::to_string(id));
    EXPECT_TRUE(query.executeStep());
    return RecordFromRow(query);
}

// Deletes the row, then inserts the changed Record under its same ID through the library's own
// insert and binding.
void Replace(SQLite::Database& db, const Record& record) {
    db.exec("DELETE FROM records WHERE id = " + std::to_string(record.id));
    SQLite::Statement insert(db, InsertRecordSql());
    BindRecord(insert, record);
    insert.exec();
}

// Re-signs records from `from` on with another key, keeping their content and chain.
void SignWithAnotherKey(SQLite::Database& db, std::int64_t from) {
    const SigningKey other = SigningKey::Generate();
    // Runs to ID 6, the last record FillLog writes. The new signature is made from the chain hash
    // alone, so content and chain stay as they were and only the key behind each signature
    // changes.
    for (std::int64_t id = from; id <= 6; ++id) {
        Record record = Read(db, id);
        record.signature = other.Sign(RecordSignedMessage(record.chainHash));
        Replace(db, record);
    }
}

// Changes one byte of the value stored in `column` of the row `where` in `table`, keeping the
// value's type: an integer's lowest bit, a number's lowest mantissa bit, a text's or a blob's
// first byte (an empty text gains one).
void ChangeOneByte(SQLite::Database& db, const std::string& table, const std::string& column,
                   const std::string& where) {
    SQLite::Statement read(db, "SELECT " + column + " FROM " + table + " WHERE " + where);
    ASSERT_TRUE(read.executeStep());
    // The column belongs to the current row of read, so it is used before read is reset.
    const SQLite::Column value = read.getColumn(0);
    SQLite::Statement write(db, "UPDATE " + table + " SET " + column + " = ? WHERE " + where);
    switch (value.getType()) {
        case SQLITE_INTEGER:
            write.bind(1, static_cast<std::int64_t>(value.getInt64() ^ 1));
            break;
        case SQLITE_FLOAT: {
            double number = value.getDouble();
            std::uint64_t bits = 0;
            std::memcpy(&bits, &number, sizeof bits);
            bits ^= 1;
            std::memcpy(&number, &bits, sizeof bits);
            write.bind(1, number);
            break;
        }
        case SQLITE_TEXT: {
            std::string text = value.getString();
            // An empty text gains a byte.
            if (text.empty()) {
                text = " ";
            } else {
                text[0] = static_cast<char>(text[0] ^ 1);
            }
            write.bind(1, text);
            break;
        }
        case SQLITE_BLOB: {
            const auto* data = static_cast<const std::uint8_t*>(value.getBlob());
            std::vector<std::uint8_t> bytes(data, data + value.getBytes());
            // An empty blob has no byte to change and fails the test; the ASSERT returns from
            // here, so nothing is written.
            ASSERT_FALSE(bytes.empty()) << column;
            bytes[0] ^= 1;
            write.bind(1, bytes.data(), static_cast<int>(bytes.size()));
            break;
        }
        default:
            // A NULL value lands here.
            FAIL() << column << " holds no value to change";
    }
    // The read is reset so it no longer holds its row on the connection that the update then uses.
    read.reset();
    write.exec();
}

std::vector<std::string> ColumnsOf(SQLite::Database& db, const std::string& table) {
    std::vector<std::string> columns;
    SQLite::Statement query(db, "SELECT name FROM pragma_table_info('" + table + "')");
    while (query.executeStep()) {
        columns.push_back(query.getColumn(0).getString());
    }
    return columns;
}

TEST(Tampering, AChangeOfAnySingleByteOfAnyFieldIsCaughtAtItsRecord) {
    std::vector<std::string> columns;
    {
        LogDir log;
        FillLog(log);
        SQLite::Database db = log.Raw();
        // The names come from a log of their own, so every column is then tampered with on a fresh
        // log.
        columns = ColumnsOf(db, "records");
    }
    // A column added or dropped changes this count and stops the test here until the count is
    // updated.
    ASSERT_EQ(columns.size(), 34u);
    for (const std::string& column : columns) {
        SCOPED_TRACE(column);
        LogDir log;
        const PublicKey key = FillLog(log);
        {
            SQLite::Database db = log.Raw();
            if (column == "id") {
                // An ID changed to one that is free.
                db.exec("UPDATE records SET id = 100 WHERE id = 3");
            } else {
                ChangeOneByte(db, "records", column, "id = 3");
            }
        }
        ResultsReader reader(log.Database());
        // Every field must be caught at record 3 itself, with records 1 and 2 counted as verified
        // before it.
        const VerifyReport report = reader.VerifyAll({key, true});
        ASSERT_FALSE(report.ok());
        EXPECT_EQ(report.failure->id, kTarget) << report.failure->what;
        EXPECT_EQ(report.recordsChecked, kTarget - 1);
        // Checked alone, record 3 fails and record 2 passes; an ID moved to 100 leaves no record 3
        // to check alone.
        if (column != "id") {
            EXPECT_FALSE(reader.VerifyRecord(kTarget, {key, true}).ok());
            EXPECT_TRUE(reader.VerifyRecord(kTarget - 1, {key, true}).ok());
        }
    }
}

// The picture file of record `id` in the log at `database`.
std::string PictureOf(const std::string& database, std::int64_t id) {
    return PictureFilePath(database, id, PictureFormat::kJpeg);
}

struct TamperCase {
    const char* name;
    // The log's database, and a connection to it.
    std::function<void(const std::string&, SQLite::Database&)> change;
    // The first record the verifier must name; 0 for the log as a whole.
    std::int64_t failsAt;
};

// Runs each TamperCase on its own freshly filled log.
class Tampering : public ::testing::TestWithParam<TamperCase> {};

TEST_P(Tampering, IsCaughtAtTheFirstRecordItTouches) {
    LogDir log;
    const PublicKey key = FillLog(log);
    {
        SQLite::Database db = log.Raw();
        // The change is committed in one transaction before the reader opens the log.
        SQLite::Transaction transaction(db);
        GetParam().change(log.Database(), db);
        transaction.commit();
    }
    ResultsReader reader(log.Database());
    const VerifyReport report = reader.VerifyAll({key, true});
    ASSERT_FALSE(report.ok());
    EXPECT_EQ(report.failure->id, GetParam().failsAt) << report.failure->what;
}

// Each case is named by its name field, so the names must be unique and usable as test names.
INSTANTIATE_TEST_SUITE_P(
    Cases, Tampering,
    ::testing::Values(
        TamperCase{"OneByteOfAPicture",
                   [](const std::string& database, SQLite::Database&) {
                       std::string bytes = ReadFile(PictureOf(database, 3));
                       // Flips one bit of the picture's 101st byte, keeping its size.
                       bytes[100] = static_cast<char>(bytes[100] ^ 1);
                       WriteFile(PictureOf(database, 3), bytes);
                   },
                   kTarget},
        TamperCase{"APictureReplacedByAnother",
                   [](const std::string& database, SQLite::Database&) {
                       // Record 4's picture is genuine and has a valid digest, but it belongs to
                       // another record.
                       WriteFile(PictureOf(database, 3), ReadFile(PictureOf(database, 4)));
                   },
                   kTarget},
        TamperCase{"APictureReplacedWithItsDigestInTheRecord",
                   [](const std::string& database, SQLite::Database& db) {
                       // The record's digest and size are set to match the new 3000-byte file, so
                       // the file agrees with its record; record 3 must still fail.
                       const Picture other = SomePicture(99, 3000);
                       Record record = Read(db, kTarget);
                       record.picture.sha256 = Sha256(other.bytes);
                       record.picture.bytes = 3000;
                       Replace(db, record);
                       WriteFile(PictureOf(database, 3),
                                 std::string(other.bytes.begin(), other.bytes.end()));
                   },
                   kTarget},
        TamperCase{"APictureDeleted",
                   [](const std::string& database, SQLite::Database&) {
                       ASSERT_EQ(std::remove(PictureOf(database, 3).c_str()), 0);
                   },
                   kTarget},
        TamperCase{"APictureDeletedAndTheAnchorSayingItWasPruned",
                   [](const std::string& database, SQLite::Database& db) {
                       // Pictures 2 and 3 go and the anchor claims pictures through 3 were pruned;
                       // the verifier must fail the log as a whole rather than take them as
                       // pruned.
                       std::remove(PictureOf(database, 2).c_str());
                       std::remove(PictureOf(database, 3).c_str());
                       db.exec("UPDATE anchor SET picture_id = 3");
                   },
                   0},
        TamperCase{"ARecordDeleted",
                   [](const std::string&, SQLite::Database& db) {
                       db.exec("DELETE FROM records WHERE id = 3");
                   },
                   kTarget},
        TamperCase{"TheOldestRecordDeleted",
                   [](const std::string&, SQLite::Database& db) {
                       db.exec("DELETE FROM records WHERE id = 1");
                   },
                   1},
        TamperCase{"TheOldestRecordsDeletedAsIfPruned",
                   [](const std::string&, SQLite::Database& db) {
                       // The anchor is pointed at record 2 and given that record's chain hash,
                       // then records 1 and 2 are removed; this still fails the log as a whole.
                       db.exec(
                           "UPDATE anchor SET record_id = 2, chain_hash = (SELECT chain_hash "
                           "FROM records WHERE id = 2)");
                       db.exec("DELETE FROM records WHERE id <= 2");
                   },
                   0},
        TamperCase{"TwoRecordsSwappedByTheirIds",
                   [](const std::string&, SQLite::Database& db) {
                       // ID 100 is free and serves as the spare slot for swapping records 3 and 4.
                       db.exec("UPDATE records SET id = 100 WHERE id = 3");
                       db.exec("UPDATE records SET id = 3 WHERE id = 4");
                       db.exec("UPDATE records SET id = 4 WHERE id = 100");
                   },
                   kTarget},
        TamperCase{"TwoRecordsContentsSwapped",
                   [](const std::string&, SQLite::Database& db) {
                       Record third = Read(db, 3);
                       Record fourth = Read(db, 4);
                       // Only the content moves; each row keeps its own chain hash and signature.
                       std::swap(third.content, fourth.content);
                       Replace(db, third);
                       Replace(db, fourth);
                   },
                   kTarget},
        TamperCase{
            "RecordsSignedWithAnotherKey",
            [](const std::string&, SQLite::Database& db) { SignWithAnotherKey(db, kTarget); },
            kTarget},
        TamperCase{"ARecordAddedWithAnotherKey",
                   [](const std::string&, SQLite::Database& db) {
                       // The forged record 7 chains correctly from record 6 with its changed
                       // content, so only its signature, made by a new key, is wrong.
                       const Record last = Read(db, 6);
                       Record forged = last;
                       forged.id = 7;
                       forged.content.w = 1.0;
                       forged.chainHash = ChainHash(last.chainHash, CanonicalContent(forged));
                       forged.signature =
                           SigningKey::Generate().Sign(RecordSignedMessage(forged.chainHash));
                       SQLite::Statement insert(db, InsertRecordSql());
                       BindRecord(insert, forged);
                       insert.exec();
                   },
                   7},
        TamperCase{"TheWholeLogRemadeWithAnotherKey",
                   [](const std::string&, SQLite::Database& db) {
                       // The stored public key becomes the new key's 32 bytes and every record is
                       // re-signed with it, giving a log that agrees with itself; it fails because
                       // the verifier is given the station's key.
                       const SigningKey other = SigningKey::Generate();
                       SQLite::Statement key(db, "UPDATE meta SET public_key = ?");
                       key.bind(1, other.Public().data(), 32);
                       key.exec();
                       SignWithAnotherKey(db, 1);
                   },
                   0},
        TamperCase{"OneByteOfTheLogsIdentity",
                   [](const std::string&, SQLite::Database& db) {
                       // meta and anchor are each picked by their row with singleton = 1.
                       ChangeOneByte(db, "meta", "database_id", "singleton = 1");
                   },
                   0},
        TamperCase{"OneByteOfTheAnchor",
                   [](const std::string&,
                      SQLite::Database&
                          db) { ChangeOneByte(db, "anchor", "chain_hash", "singleton = 1"); },
                   0}),
    [](const ::testing::TestParamInfo<TamperCase>& tamper) { return tamper.param.name; });

}  // namespace
