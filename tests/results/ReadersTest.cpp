// Readers beside the writer, each with its own connection, as the forwarder and the web view run
// beside the core.
#include <gtest/gtest.h>

#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "ResultsFixtures.h"
#include "ResultsReader.h"

namespace {

using namespace stationresults;
using resultstest::LogDir;
using resultstest::Measurement;
using resultstest::SomePicture;

TEST(Readers, FollowingTheLogWhileItIsWrittenNeverSeeATornRecord) {
    LogDir log;
    auto writer = log.Writer();
    writer->Append(Measurement(0), {});
    constexpr int kRecords = 200;
    std::atomic<bool> done{false};
    std::atomic<int> problems{0};
    std::vector<std::string> firstProblem(2);

    const auto follow = [&](int reader) {
        try {
            ResultsReader results(log.Database());
            std::int64_t last = 0;
            while (true) {
                const bool finished = done.load();
                const std::vector<Record> records = results.After(last, 16);
                for (const Record& record : records) {
                    // Each record whole: it verifies against the one before it, with its picture.
                    const RecordVerdict verdict = results.VerifyRecord(record.id, {});
                    if (record.id != last + 1 || !verdict.ok()) {
                        firstProblem[reader] = "record " + std::to_string(record.id) + " after " +
                                               std::to_string(last);
                        ++problems;
                        return;
                    }
                    last = record.id;
                }
                if (finished && records.empty()) {
                    if (last != kRecords + 1) {
                        firstProblem[reader] = "stopped at " + std::to_string(last);
                        ++problems;
                    }
                    return;
                }
                std::this_thread::yield();
            }
        } catch (const std::exception& error) {
            firstProblem[reader] = error.what();
            ++problems;
        }
    };
    std::thread first(follow, 0);
    std::thread second(follow, 1);
    for (int i = 1; i <= kRecords; ++i) {
        writer->Append(Measurement(i), SomePicture(i, 20000));
        writer->Housekeep();
    }
    done = true;
    first.join();
    second.join();
    EXPECT_EQ(problems.load(), 0) << firstProblem[0] << " / " << firstProblem[1];
}

TEST(Readers, AReaderHoldingItsSnapshotNeverHoldsUpTheWriter) {
    LogDir log;
    auto writer = log.Writer();
    writer->Append(Measurement(0), SomePicture(0));

    // A reader in the middle of a long read, as a verification of a large log would be.
    SQLite::Database reader(log.Database(), SQLite::OPEN_READONLY);
    SQLite::Transaction snapshot(reader);
    SQLite::Statement count(reader, "SELECT count(*) FROM records");
    ASSERT_TRUE(count.executeStep());
    EXPECT_EQ(count.getColumn(0).getInt64(), 1);
    count.reset();

    // Enough for several checkpoints: each is skipped past what the reader needs, never waited
    // for.
    for (int i = 1; i <= 300; ++i) {
        ASSERT_EQ(writer->Append(Measurement(i), SomePicture(i, 20000)).id, i + 1);
        writer->Housekeep();
    }
    ASSERT_TRUE(count.executeStep());
    EXPECT_EQ(count.getColumn(0).getInt64(), 1) << "the snapshot moved";
    count.reset();
    snapshot.commit();
    ASSERT_TRUE(count.executeStep());
    EXPECT_EQ(count.getColumn(0).getInt64(), 301);
}

}  // namespace
