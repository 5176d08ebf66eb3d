/*
 * Tests the log through its writer and reader together. Every kind is committed and read back with
 * its ID, counters, chain hash, signature and picture. The tests cover numbers that cannot be
 * stored, the key's files and the checks made on reopening, the queries, and refusing files that
 * are no log. They also cover writing again once the files are put back and the picture files kept
 * beside the database.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <SQLiteCpp/Statement.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <vector>

#include "ResultsError.h"
#include "ResultsFixtures.h"
#include "ResultsReader.h"
#include "SigningKey.h"

namespace {

using namespace stationresults;
using resultstest::LogDir;
using resultstest::Measurement;
using resultstest::OfKind;
using resultstest::SomePicture;
using testsupport::FileExists;
using testsupport::ReadFile;
using testsupport::WriteFile;

mode_t ModeOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
    // Keeps only the permission bits, so modes compare as 0600 and 0644 whatever the file type.
    return info.st_mode & 07777;
}

TEST(ResultsLog, EveryKindGoesInWholeWithGapFreeIdsCountersAndItsPicture) {
    LogDir log;
    const std::vector<RecordContent> contents = {
        OfKind(RecordKind::kStart, 0),
        Measurement(1),
        OfKind(RecordKind::kAutomeasure, 2),
        OfKind(RecordKind::kCalibrate, 3),
        OfKind(RecordKind::kSetConfiguration, 4),
        OfKind(RecordKind::kUpdateConfiguration, 5),
        Measurement(6),
        OfKind(RecordKind::kStop, 7),
    };
    std::vector<Record> committed;
    {
        auto writer = log.Writer();
        for (std::size_t i = 0; i < contents.size(); ++i) {
            *log.clock += 1500;
            const Picture picture =
                IsMeasurement(contents[i].kind) ? SomePicture(static_cast<int>(i)) : Picture{};
            committed.push_back(writer->Append(contents[i], picture));
        }
    }
    // An unchanged configuration changes no counter.
    RecordContent unchanged = OfKind(RecordKind::kUpdateConfiguration, 8);
    unchanged.changes = "{}";
    // A second writer on the same log goes on numbering from 9.
    committed.push_back(log.Writer()->Append(unchanged, {}));

    ResultsReader reader(log.Database());
    const std::vector<Record> stored = reader.After(0, 100);
    ASSERT_EQ(stored.size(), committed.size());
    // START counts nothing. MEASURE and AUTOMEASURE add to the first counter and CALIBRATE to the
    // second. Both configuration kinds add to the third, except the update that changed nothing.
    const std::vector<Counters> counters = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {2, 1, 0}, {2, 1, 1},
                                            {2, 1, 2}, {3, 1, 2}, {3, 1, 2}, {3, 1, 2}};
    for (std::size_t i = 0; i < stored.size(); ++i) {
        SCOPED_TRACE(i);
        const Record& record = stored[i];
        EXPECT_EQ(record.id, static_cast<std::int64_t>(i + 1));
        EXPECT_EQ(record.content, committed[i].content);
        EXPECT_EQ(record.counters, counters[i]);
        EXPECT_EQ(record.picture, committed[i].picture);
        EXPECT_EQ(record.chainHash, committed[i].chainHash);
        EXPECT_EQ(record.signature, committed[i].signature);
        if (i < contents.size()) {
            RecordContent expected = contents[i];
            expected.utcMs = 1714564800000 + 1500 * static_cast<std::int64_t>(i + 1);
            // The monotonic time is not under the test's clock, so the stored value is taken over
            // before comparing.
            expected.monotonicNs = record.content.monotonicNs;
            EXPECT_EQ(record.content, expected);
        }
    }
    EXPECT_GT(stored[6].content.monotonicNs, stored[1].content.monotonicNs);

    const std::optional<Picture> picture = reader.PictureOf(2);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->format, PictureFormat::kJpeg);
    EXPECT_EQ(picture->bytes, SomePicture(1).bytes);
    EXPECT_EQ(stored[1].picture.sha256, Sha256(SomePicture(1).bytes));
    // The START record has no picture, and no record has ID 99.
    EXPECT_FALSE(reader.PictureOf(1));
    EXPECT_FALSE(reader.PictureOf(99));

    const VerifyReport report = reader.VerifyAll({});
    EXPECT_TRUE(report.ok()) << report.failure->id << ": " << report.failure->what;
    EXPECT_EQ(report.recordsChecked, 9);
    EXPECT_EQ(report.picturesChecked, 3);
    EXPECT_EQ(reader.LastId(), 9);
    const LogSummary summary = reader.Summary();
    EXPECT_EQ(summary.firstId, 1);
    EXPECT_EQ(summary.lastId, 9);
    EXPECT_EQ(summary.counters, counters.back());
    EXPECT_EQ(summary.pictures, 3);
    EXPECT_EQ(summary.pictureBytes, 6000);
}

TEST(ResultsLog, NumbersTheAnswerCouldNotGiveAreStoredAsNone) {
    LogDir log;
    RecordContent content = Measurement(1);
    content.x = std::numeric_limits<double>::infinity();
    content.y = std::numeric_limits<double>::quiet_NaN();
    content.z = -0.0;
    const Record committed = log.Writer()->Append(content, {});
    EXPECT_FALSE(committed.content.x);
    EXPECT_FALSE(committed.content.y);
    ResultsReader reader(log.Database());
    EXPECT_EQ(reader.ById(1)->content, committed.content);
    EXPECT_TRUE(reader.VerifyAll({}).ok());
}

TEST(ResultsLog, TheKeyIsMadeWithTheLogForItsOwnerAloneAndItsPublicHalfExported) {
    LogDir log;
    auto writer = log.Writer();
    EXPECT_TRUE(writer->KeyCreated());
    // The private key may be read by its owner alone, while its public half may be read by all.
    EXPECT_EQ(ModeOf(log.Key()), 0600u);
    EXPECT_EQ(ModeOf(log.Key() + ".pub"), 0644u);
    EXPECT_EQ(ReadPublicKeyFile(log.Key() + ".pub"), writer->Identity().publicKey);
    writer->Append(Measurement(1), {});
    writer.reset();

    // Reopened, the same key goes on signing.
    writer = log.Writer();
    EXPECT_FALSE(writer->KeyCreated());
    EXPECT_EQ(writer->Append(Measurement(2), {}).id, 2);
    writer.reset();

    const std::string saved = ReadFile(log.Key());
    // A lost key is not replaced for a log that exists: its records were signed by the old one.
    ASSERT_EQ(std::remove(log.Key().c_str()), 0);
    // Without its key the log cannot be opened for writing, and no new key is made in its place.
    EXPECT_THROW(log.Writer(), ResultsError);
    EXPECT_FALSE(FileExists(log.Key()));
    // Another key cannot take over the log.
    WriteFile(log.Key(), Hex(SigningKey::Generate().Public()) + "\n");
    chmod(log.Key().c_str(), 0600);
    EXPECT_THROW(log.Writer(), ResultsError);
    // A key that others may read signs nothing.
    WriteFile(log.Key(), saved);
    chmod(log.Key().c_str(), 0640);
    // Even the right key is refused while its file is readable by the group; with the mode put
    // back, signing goes on at ID 3.
    EXPECT_THROW(log.Writer(), ResultsError);
    chmod(log.Key().c_str(), 0600);
    EXPECT_EQ(log.Writer()->Append(Measurement(3), {}).id, 3);
}

TEST(ResultsLog, QueriesByIdByTimeAndTheLastFew) {
    LogDir log;
    {
        auto writer = log.Writer();
        for (int i = 1; i <= 10; ++i) {
            *log.clock = 1714564800000 + i * 60000;
            writer->Append(Measurement(i), {});
        }
    }
    ResultsReader reader(log.Database());
    const auto ids = [&reader](const RecordQuery& query) {
        std::vector<std::int64_t> found;
        for (const Record& record : reader.List(query)) {
            found.push_back(record.id);
        }
        return found;
    };
    using Ids = std::vector<std::int64_t>;
    using Bound = std::optional<std::int64_t>;
    const auto query = [](Bound fromId, Bound toId, Bound fromUtcMs, Bound toUtcMs, Bound last,
                          std::optional<RecordKind> kind = std::nullopt) {
        RecordQuery chosen;
        chosen.fromId = fromId;
        chosen.toId = toId;
        chosen.fromUtcMs = fromUtcMs;
        chosen.toUtcMs = toUtcMs;
        chosen.last = last;
        chosen.kind = kind;
        return chosen;
    };
    EXPECT_EQ(ids({}), (Ids{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(ids(query(3, 5, {}, {}, {})), (Ids{3, 4, 5}));
    // Time bounds include both ends, so minutes 4 to 6 give three records.
    EXPECT_EQ(ids(query({}, {}, 1714564800000 + 4 * 60000, 1714564800000 + 6 * 60000, {})),
              (Ids{4, 5, 6}));
    // `last` keeps the newest records and still lists them oldest first.
    EXPECT_EQ(ids(query({}, {}, {}, {}, 3)), (Ids{8, 9, 10}));
    // `last` applies after the ID range: of 2 to 6, it keeps 5 and 6.
    EXPECT_EQ(ids(query(2, 6, {}, {}, 2)), (Ids{5, 6}));
    EXPECT_EQ(ids(query(11, {}, {}, {}, {})), Ids{});
    EXPECT_EQ(ids(query({}, {}, {}, {}, 1, RecordKind::kMeasure)), Ids{10});
    EXPECT_EQ(ids(query({}, {}, {}, {}, {}, RecordKind::kCalibrate)), Ids{});
    // After(8, 5) lists the records after ID 8, at most five, so only 9 and 10.
    EXPECT_EQ(reader.After(8, 5).size(), 2u);
    EXPECT_EQ(reader.After(0, 3).back().id, 3);
    EXPECT_EQ(reader.ById(7)->content.x, Measurement(7).x);
    EXPECT_FALSE(reader.ById(11));
    EXPECT_EQ(reader.LastId(), 10);
}

TEST(ResultsLog, AReaderNeverCreatesOrAcceptsWhatIsNotALog) {
    LogDir log;
    // Opening a path with no log throws and creates no file there.
    EXPECT_THROW(ResultsReader(log.Database()), ResultsError);
    EXPECT_FALSE(FileExists(log.Database()));
    {
        SQLite::Database other(log.Database(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        other.exec("CREATE TABLE t(x)");
    }
    // A database without the log's tables is refused both by the reader and by the writer.
    EXPECT_THROW(ResultsReader(log.Database()), ResultsError);
    EXPECT_THROW(log.Writer(), ResultsError);
}

TEST(ResultsLog, AWriterRecordsAgainOnceABrokenLogIsPutRight) {
    LogDir log;
    auto writer = log.Writer();
    writer->Append(Measurement(1), {});
    writer->Append(Measurement(2), {});

    // The log's files moved away, and something that is no database in their place.
    const std::vector<std::string> files = {log.Database(), log.Database() + "-wal",
                                            log.Database() + "-shm"};
    for (const std::string& file : files) {
        ASSERT_EQ(std::rename(file.c_str(), (file + ".aside").c_str()), 0) << file;
    }
    // With the files moved aside, the writer meets 8192 bytes that are no database, and every
    // append throws.
    WriteFile(log.Database(), std::string(8192, 'x'));
    EXPECT_THROW(writer->Append(Measurement(3), {}), ResultsError);
    EXPECT_THROW(writer->Append(Measurement(3), {}), ResultsError);

    for (const std::string& file : files) {
        std::remove(file.c_str());
        ASSERT_EQ(std::rename((file + ".aside").c_str(), file.c_str()), 0) << file;
    }
    // The failed appends used no IDs, so the next record is 3 and the whole chain still verifies.
    EXPECT_EQ(writer->Append(Measurement(3), {}).id, 3);
    ResultsReader reader(log.Database());
    EXPECT_TRUE(reader.VerifyAll({}).ok());
    EXPECT_EQ(reader.LastId(), 3);
}

// The picture files beside the log: the next record's made ready after each answer, a write cut
// short by a crash, a file of an ID never reached: none is ever taken for a record's picture, and
// a record's own picture replaces whatever stood at its name.
TEST(ResultsLog, PictureFilesNoRecordNamesAreNeverTakenForOne) {
    LogDir log;
    const std::string folder = log.Database() + "-pictures/";
    const auto files = [&folder] {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            names.insert(entry.path().filename());
        }
        return names;
    };
    const auto png = [](int n) {
        Picture picture = SomePicture(n);
        picture.format = PictureFormat::kPng;
        return picture;
    };
    auto writer = log.Writer();
    writer->Append(Measurement(1), SomePicture(1));
    writer->Housekeep();
    // After housekeeping, the next record's file, 2.jpg, is already made ready, and it is empty.
    EXPECT_EQ(files(), (std::set<std::string>{"1.jpg", "2.jpg"}));
    EXPECT_EQ(ReadFile(folder + "2.jpg"), "");
    writer->Append(Measurement(2), SomePicture(2, 5000));
    writer->Housekeep();
    // A crash while the third record's picture was written, and a file of an ID never reached.
    WriteFile(folder + "3.jpg", "\xff\xd8 torn");
    WriteFile(folder + "4.png", "left");
    writer.reset();

    writer = log.Writer();
    // Record 3's own picture is written over the torn file at its name.
    writer->Append(Measurement(3), SomePicture(3));
    writer->Housekeep();
    // Made ready as JPEG, the next records have no picture and then a PNG.
    writer->Append(Measurement(4), {});
    writer->Housekeep();
    writer->Append(Measurement(5), png(5));
    // The file made ready for record 4 is gone, since that record has no picture, while the stray
    // 4.png from before is still there.
    EXPECT_EQ(files(), (std::set<std::string>{"1.jpg", "2.jpg", "3.jpg", "4.png", "5.png"}));

    ResultsReader reader(log.Database());
    const VerifyReport report = reader.VerifyAll({});
    EXPECT_TRUE(report.ok()) << report.failure->id << ": " << report.failure->what;
    // Four pictures are verified, those of records 1, 2, 3 and 5, and record 4 is not given the
    // stray 4.png.
    EXPECT_EQ(report.picturesChecked, 4);
    // The file made ready for record 2 now holds its 5000-byte picture.
    EXPECT_EQ(ReadFile(folder + "2.jpg").size(), 5000u);
    EXPECT_EQ(reader.After(3, 1).at(0).picture.format, PictureFormat::kNone);
}

}  // namespace
