/*
 * Tests the retention planner and the housekeeping that applies it. PlanPruning is checked as a
 * pure function over a table of limits and log facts. The writer's Housekeep is then run on real
 * logs from LogDir, and each step is read back through ResultsReader. Pruning must respect the
 * record, picture-byte and age limits and a consumer's hold file, and must leave an anchor from
 * which the rest of the log still verifies.
 */
#include <gtest/gtest.h>

#include <SQLiteCpp/Statement.h>

#include <string>

#include "ResultsFixtures.h"
#include "ResultsReader.h"
#include "Retention.h"

namespace {

using namespace stationresults;
using resultstest::LogDir;
using resultstest::Measurement;
using resultstest::SomePicture;
using testsupport::WriteFile;

// Read from the rows, the facts are: the first and last IDs, the first ID young enough to keep,
// the last ID the consumers let go (kMax when none is held, 0 when all are), the picture bytes,
// and the free bytes on the file system.
struct PlanCase {
    const char* name;
    RetentionLimits limits;
    PruneFacts facts;
    PrunePlan expected;
};

TEST(Retention, PlansPruneTheOldestPastTheLimitsButNeverTheNewestNorWhatIsHeld) {
    constexpr std::int64_t kMax = INT64_MAX;
    constexpr std::int64_t kMiB = std::int64_t{1} << 20;
    // Worked rows: records 501 to 3000 against a limit of 1000 keep 990, so pruning runs through
    // 3000 - 990 = 2010. 101 MiB of pictures against 100 MiB frees the 1 MiB excess plus a
    // hundredth of the limit. 4 MiB free against a 10 MiB reserve frees the 6 MiB shortfall plus a
    // tenth of a MiB, capped at the 5 MiB of pictures there are.
    const PlanCase cases[] = {
        {"within every limit", {1000, 0, 100 * kMiB, kMiB}, {1, 999, 1, kMax, 0, kMax}, {0, 0}},
        // A hundredth of the limit below it: 990 kept.
        {"count reached", {1000, 0, 100 * kMiB, kMiB}, {1, 1000, 1, kMax, 0, kMax}, {10, 0}},
        {"count far past", {1000, 0, 100 * kMiB, kMiB}, {501, 3000, 501, kMax, 0, kMax}, {2010, 0}},
        {"count reached, held", {1000, 0, 100 * kMiB, kMiB}, {1, 1000, 1, 4, 0, kMax}, {4, 0}},
        {"count reached, all held", {1000, 0, 100 * kMiB, kMiB}, {1, 1000, 1, 0, 0, kMax}, {0, 0}},
        {"too old", {1000, 30, 100 * kMiB, kMiB}, {1, 500, 120, kMax, 0, kMax}, {119, 0}},
        {"all too old: the newest stays",
         {1000, 30, 100 * kMiB, kMiB},
         {1, 500, 501, kMax, 0, kMax},
         {499, 0}},
        {"age limit off", {1000, 0, 100 * kMiB, kMiB}, {1, 500, 120, kMax, 0, kMax}, {0, 0}},
        {"a limit of one record", {1, 0, 100 * kMiB, kMiB}, {7, 9, 7, kMax, 0, kMax}, {8, 0}},
        {"pictures past their limit",
         {1000, 0, 100 * kMiB, kMiB},
         {1, 10, 1, kMax, 101 * kMiB, kMax},
         {0, kMiB + kMiB}},
        {"the file system short of its reserve",
         {1000, 0, 100 * kMiB, 10 * kMiB},
         {1, 10, 1, kMax, 50 * kMiB, 4 * kMiB},
         {0, 6 * kMiB + 10 * kMiB / 100}},
        {"short of the reserve, fewer pictures than that",
         {1000, 0, 100 * kMiB, 10 * kMiB},
         {1, 10, 1, kMax, 5 * kMiB, 4 * kMiB},
         {0, 5 * kMiB}},
        {"an empty log", {1000, 30, 0, kMiB}, {1, 0, 1, kMax, 0, 0}, {0, 0}},
    };
    for (const PlanCase& c : cases) {
        SCOPED_TRACE(c.name);
        const PrunePlan plan = PlanPruning(c.limits, c.facts);
        EXPECT_EQ(plan.recordsThrough, c.expected.recordsThrough);
        EXPECT_EQ(plan.pictureBytesToFree, c.expected.pictureBytesToFree);
    }
}

TEST(Retention, PruningKeepsTheLimitsNeverReusesAnIdAndTheChainVerifiesFromTheAnchor) {
    LogDir log;
    RetentionLimits limits;
    limits.maxRecords = 50;
    limits.maxPictureBytes = 20 * 1000;
    {
        auto writer = log.Writer(limits);
        for (int i = 1; i <= 300; ++i) {
            // Every other record has a 1000-byte picture.
            writer->Append(Measurement(i), i % 2 == 0 ? SomePicture(i, 1000) : Picture{});
            writer->Housekeep();
            ResultsReader reader(log.Database());
            const LogSummary summary = reader.Summary();
            ASSERT_LE(summary.records, 50) << i;
            ASSERT_LE(summary.pictureBytes, 20 * 1000) << i;
            ASSERT_EQ(summary.lastId, i);
            // The anchor holds the last pruned ID, so the oldest record kept follows it directly.
            ASSERT_EQ(summary.firstId, summary.anchor.recordId + 1);
        }
    }
    // Reopened after pruning, the log goes on from its newest ID.
    EXPECT_EQ(log.Writer(limits)->Append(Measurement(301), {}).id, 301);
    ResultsReader reader(log.Database());
    const VerifyReport report = reader.VerifyAll({});
    EXPECT_TRUE(report.ok()) << report.failure->id << ": " << report.failure->what;
    EXPECT_GT(report.picturesPruned, 0);
    EXPECT_GT(report.picturesChecked, 0);
    const LogSummary summary = reader.Summary();
    // Fifty records would carry 25 pictures, which is 25000 bytes, so pictures are pruned further
    // than records.
    EXPECT_GT(summary.anchor.pictureId, summary.anchor.recordId);
    // The counters carry on through pruning.
    EXPECT_EQ(summary.counters.measurements, 301);
}

TEST(Retention, AConsumersHoldKeepsEveryRecordItHasNotTaken) {
    LogDir log;
    RetentionLimits limits;
    limits.maxRecords = 10;
    {
        auto writer = log.Writer(limits);
        writer->Append(Measurement(0), {});
    }
    const std::string holdFile = log.Path() + "/forwarder.acked";
    RegisterConsumer(log.Database(), "forwarder", holdFile);
    auto writer = log.Writer(limits);
    const auto firstId = [&log] { return ResultsReader(log.Database()).Summary().firstId; };

    // Nothing taken yet: the consumer holds the whole log and says why.
    for (int i = 1; i < 40; ++i) {
        writer->Append(Measurement(i), {});
    }
    // With no hold file yet, 40 records against a limit of 10 would prune, but the hold keeps them
    // all and reports one problem naming the consumer.
    const Housekeeping missing = writer->Housekeep();
    EXPECT_EQ(missing.recordsPruned, 0);
    ASSERT_EQ(missing.holdProblems.size(), 1u);
    EXPECT_NE(missing.holdProblems[0].find("forwarder"), std::string::npos);
    EXPECT_EQ(firstId(), 1);

    WriteFile(holdFile, "25\n");
    EXPECT_EQ(writer->Housekeep().recordsPruned, 25);
    EXPECT_EQ(firstId(), 26);

    WriteFile(holdFile, "not a number\n");
    EXPECT_EQ(writer->Housekeep().holdProblems.size(), 1u);
    EXPECT_EQ(firstId(), 26);

    // Records 26 to 40 are 15 against a limit of 10, and a hold at 40 no longer binds. Pruning
    // leaves 32 to 40, which is nine records. A number with no trailing newline is read too.
    WriteFile(holdFile, "40");
    writer->Housekeep();
    EXPECT_EQ(firstId(), 32);

    ASSERT_TRUE(RemoveConsumer(log.Database(), "forwarder"));
    EXPECT_FALSE(RemoveConsumer(log.Database(), "forwarder"));
    EXPECT_TRUE(ResultsReader(log.Database()).VerifyAll({}).ok());
}

TEST(Retention, TheAgeLimitPrunesFromTheOldestOnly) {
    LogDir log;
    RetentionLimits limits;
    limits.maxAgeDays = 1;
    auto writer = log.Writer(limits);
    for (int i = 1; i <= 5; ++i) {
        writer->Append(Measurement(i), {});
    }
    // A clock set back for one record makes it look old; the younger ones before it keep it.
    *log.clock -= 3LL * 86400 * 1000;
    writer->Append(Measurement(6), {});
    *log.clock += 3LL * 86400 * 1000;
    writer->Append(Measurement(7), {});
    *log.clock += 12LL * 3600 * 1000;
    // Records 1 to 5 and 7 are 12 hours old and record 6 looks 3.5 days old, yet nothing goes,
    // because pruning stops at the oldest record still inside a day.
    EXPECT_EQ(writer->Housekeep().recordsPruned, 0);

    *log.clock += 24LL * 3600 * 1000;
    writer->Append(Measurement(8), {});
    EXPECT_EQ(writer->Housekeep().recordsPruned, 7);
    ResultsReader reader(log.Database());
    EXPECT_EQ(reader.Summary().firstId, 8);
    EXPECT_TRUE(reader.VerifyAll({}).ok());
}

}  // namespace
