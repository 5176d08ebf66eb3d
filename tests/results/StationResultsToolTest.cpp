// station-results, the real program, over logs made by the library.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "DamagedLogs.h"
#include "ResultsFixtures.h"

namespace {

using namespace stationresults;
using resultstest::LogDir;
using resultstest::Measurement;
using resultstest::OfKind;
using resultstest::SomePicture;
using testsupport::ChildProcess;
using testsupport::ReadFile;

struct ToolRun {
    int status;
    std::string out;
    std::string err;
};

// Runs the built tool and waits for it; a run with no exit status fails the test and comes back
// with status -1.
ToolRun Tool(const std::vector<std::string>& args) {
    ChildProcess tool(STATION_RESULTS_BINARY, args);
    const std::optional<int> status = tool.WaitExit();
    EXPECT_TRUE(status.has_value());
    return {status.value_or(-1), tool.Output(), tool.Errors()};
}

// A last line without a newline still counts; empty text gives no lines.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        lines.push_back(line);
    }
    return lines;
}

// START, MEASURE with a picture, CALIBRATE, then MEASUREs 4 to 6 with pictures, a minute apart
// from 2024-05-01 12:01 UTC on.
void FillLog(const LogDir& log) {
    auto writer = log.Writer();
    for (int i = 1; i <= 6; ++i) {
        *log.clock += 60000;
        // The clock moves a minute before each append, so record i is stamped i minutes past the
        // start, which the time filters and the table row below rely on.
        const RecordKind kind = i == 1   ? RecordKind::kStart
                                : i == 3 ? RecordKind::kCalibrate
                                         : RecordKind::kMeasure;
        // Pictures go only on MEASURE records, which are 2, 4, 5 and 6: the four that verify
        // counts.
        writer->Append(OfKind(kind, i), kind == RecordKind::kMeasure ? SomePicture(i) : Picture{});
    }
}

TEST(StationResultsTool, VerifyExitsZeroWhenAllVerifiesAndOneNamingTheFirstFailure) {
    LogDir log;
    FillLog(log);
    // Compared after verify to show that it leaves the database file byte for byte as it was.
    const std::string before = ReadFile(log.Database());

    ToolRun run = Tool({"verify", "--database", log.Database()});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("verified 6 records, 4 pictures"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(log.Key() + ".pub"), std::string::npos) << run.out;
    // Read-only: the log is as it was.
    EXPECT_EQ(ReadFile(log.Database()), before);

    // Against a key that is not the station's.
    testsupport::WriteFile(log.Path() + "/other.pub", Hex(SigningKey::Generate().Public()) + "\n");
    run = Tool({"verify", "--public-key", log.Path() + "/other.pub", "--database", log.Database()});
    // A key that is not the station's fails the log as a whole, with status 1.
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find("FAILED at the log"), std::string::npos) << run.out;

    log.Raw().exec("DELETE FROM records WHERE id = 4");
    // Options may come before the command. With record 4 gone, verify stops there and counts 1 to
    // 3 as verified.
    run = Tool({"--database", log.Database(), "verify"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find("FAILED at record 4: it is missing"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("3 records verified before it"), std::string::npos) << run.out;

    // show still exits 0 for a record past the break, but it must mark that record unverified.
    run = Tool({"show", "5", "--database", log.Database()});
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.out.find("VERIFIED: NO"), std::string::npos) << run.out;

    // Status 1 is for a log that fails or cannot be read, and 2 is for a bad command line: a
    // missing option value, an unknown option, or no command at all.
    EXPECT_EQ(Tool({"verify", "--database", log.Path() + "/absent.db"}).status, 1);
    EXPECT_EQ(Tool({"verify", "--database"}).status, 2);
    EXPECT_EQ(Tool({"verify", "--bogus"}).status, 2);
    EXPECT_EQ(Tool({}).status, 2);
}

// A log whose file storage has damaged: verify fails and says so, list says why it cannot list,
// and neither crashes nor passes off what it read as sound.
TEST(StationResultsTool, ADamagedFileFailsVerifyAndListWithAClearLine) {
    for (const resultstest::Damage& damage : resultstest::Damages()) {
        SCOPED_TRACE(damage.name);
        LogDir log;
        {
            auto writer = log.Writer();
            // Enough records that the middle of the file is theirs.
            for (int i = 1; i <= 60; ++i) {
                writer->Append(Measurement(i), i % 10 == 0 ? SomePicture(i) : Picture{});
            }
        }
        damage.apply(log.Database());

        ToolRun run = Tool({"verify", "--database", log.Database()});
        EXPECT_EQ(run.status, 1) << run.out << run.err;
        // Whatever the damage, verify must never claim all 60 records.
        EXPECT_EQ(run.out.find("verified 60"), std::string::npos) << run.out;
        const std::string said = run.out + run.err;
        // Either the verifier fails the log, or opening it fails with an error line naming the
        // program and the database.
        EXPECT_TRUE(said.find("FAILED at the log: ") != std::string::npos ||
                    said.find("station-results: results log " + log.Database() + ": ") !=
                        std::string::npos)
            << said;

        run = Tool({"list", "--database", log.Database()});
        EXPECT_EQ(run.status, 1) << run.out << run.err;
        // list fails with exactly one line on stderr, and that line starts with the program name
        // and the database path.
        EXPECT_EQ(Lines(run.err).size(), 1u) << run.err;
        EXPECT_EQ(run.err.rfind("station-results: results log " + log.Database() + ": ", 0), 0u)
            << run.err;
    }
}

TEST(StationResultsTool, ListsByIdsTimesAndTheLastFewAsATableOrJsonLines) {
    LogDir log;
    FillLog(log);
    // Runs a list with --json added and returns the ID of each output line in order; a non-zero
    // exit fails the test.
    const auto ids = [&log](std::vector<std::string> args) {
        args.insert(args.end(), {"--json", "--database", log.Database()});
        const ToolRun run = Tool(args);
        EXPECT_EQ(run.status, 0) << run.err;
        std::vector<std::int64_t> found;
        for (const std::string& line : Lines(run.out)) {
            found.push_back(nlohmann::json::parse(line).at("ID").get<std::int64_t>());
        }
        return found;
    };
    using Ids = std::vector<std::int64_t>;
    EXPECT_EQ(ids({"list"}), (Ids{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(ids({"list", "--last", "2"}), (Ids{5, 6}));
    EXPECT_EQ(ids({"list", "--from-id", "2", "--to-id", "4"}), (Ids{2, 3, 4}));
    // Both bounds are inclusive: the records stamped exactly at 12:03 and 12:04 are returned, with
    // the first bound given without seconds or zone.
    EXPECT_EQ(ids({"list", "--since", "2024-05-01T12:03", "--until", "2024-05-01T12:04:00Z"}),
              (Ids{3, 4}));
    EXPECT_EQ(ids({"list", "--since", "2024-05-02"}), Ids{});

    const ToolRun table = Tool({"list", "--last", "1", "--database", log.Database()});
    // A header comes first, then one row per record; the row begins with the ID right-aligned to
    // nine places, then the UTC time to milliseconds, then the kind.
    ASSERT_EQ(Lines(table.out).size(), 2u) << table.out;
    EXPECT_EQ(Lines(table.out)[1].find("        6  2024-05-01T12:06:00.000Z  MEASURE"), 0u)
        << table.out;
    // A count of zero and an unreadable time are usage errors, with status 2.
    EXPECT_EQ(Tool({"list", "--last", "0", "--database", log.Database()}).status, 2);
    EXPECT_EQ(Tool({"list", "--since", "noon", "--database", log.Database()}).status, 2);
}

TEST(StationResultsTool, SavesPicturesAndExportsEveryRecordWhole) {
    LogDir log;
    FillLog(log);
    const std::string saved = log.Path() + "/5.jpg";
    EXPECT_EQ(Tool({"picture", "5", "-o", saved, "--database", log.Database()}).status, 0);
    const std::vector<std::uint8_t> expected = SomePicture(5).bytes;
    EXPECT_EQ(ReadFile(saved), std::string(expected.begin(), expected.end()));
    // Record 3 is the CALIBRATE, which has no picture, and record 9 does not exist; both give
    // status 1.
    const ToolRun none = Tool({"picture", "3", "-o", saved, "--database", log.Database()});
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.err.find("record 3 has no picture"), std::string::npos) << none.err;
    EXPECT_EQ(Tool({"picture", "9", "-o", saved, "--database", log.Database()}).status, 1);

    const ToolRun csv = Tool({"export", "--database", log.Database()});
    EXPECT_EQ(csv.status, 0);
    const std::vector<std::string> rows = Lines(csv.out);
    ASSERT_EQ(rows.size(), 7u);
    EXPECT_EQ(rows[0].rfind("ID,TIME,UTC_MS,", 0), 0u);
    // The parameters hold commas and quotes: one quoted field, its quotes doubled.
    EXPECT_NE(rows[2].find(R"("{""DRAW_SIZE"":true,""MAX_DEPTH"":1500.0,""VISUAL_PRESET"":3}")"),
              std::string::npos)
        << rows[2];

    const std::string file = log.Path() + "/export.jsonl";
    // Exporting from ID 4 as JSON to a file gives records 4 to 6, one line each, carrying the
    // fields and the picture format.
    EXPECT_EQ(Tool({"export", "--format", "json", "--from-id", "4", "-o", file, "--database",
                    log.Database()})
                  .status,
              0);
    const std::vector<std::string> lines = Lines(ReadFile(file));
    ASSERT_EQ(lines.size(), 3u);
    const nlohmann::json fourth = nlohmann::json::parse(lines[0]);
    EXPECT_EQ(fourth["ID"], 4);
    EXPECT_EQ(fourth["X"], *Measurement(4).x);
    EXPECT_EQ(fourth["PICTURE_FORMAT"], "jpeg");
}

// The forwarder and the web view read the log as members of the service's group, which may read
// the log's folder but not write it: a reader there gets on without creating a file, whether the
// core has the log open or has closed it.
TEST(StationResultsTool, AReaderWhoMayOnlyReadTheFolderReadsTheLog) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "reading as another user needs root";
    }
    LogDir log;
    auto writer = log.Writer();
    writer->Append(Measurement(1), SomePicture(1));
    // Makes the folders 0755 and the files 0644, then runs verify as another user and group with
    // no supplementary groups, who may read them but not write them. Each chmod must succeed, so
    // the -wal and -shm files must exist in both runs.
    const auto readOnly = [&log] {
        for (const std::string& entry :
             {log.Path(), log.Database(), log.Database() + "-wal", log.Database() + "-shm",
              log.Database() + "-pictures", log.Database() + "-pictures/1.jpg"}) {
            // find returns the position nine back from the end only when the path ends in
            // -pictures, the picture folder; the 1.jpg inside it gets 0644 like the other files.
            EXPECT_EQ(
                chmod(entry.c_str(),
                      entry == log.Path() || entry.find("-pictures") == entry.size() - 9 ? 0755
                                                                                         : 0644),
                0)
                << entry;
        }
        ChildProcess tool("/usr/bin/setpriv",
                          {"--reuid=65534", "--regid=65534", "--clear-groups",
                           STATION_RESULTS_BINARY, "verify", "--database", log.Database()});
        // Exit 0 with one record and one picture verified shows that the log was read with read
        // access alone.
        EXPECT_EQ(tool.WaitExit(), 0) << tool.Output() << tool.Errors();
        EXPECT_NE(tool.Output().find("verified 1 records, 1 pictures"), std::string::npos)
            << tool.Output() << tool.Errors();
    };
    {
        SCOPED_TRACE("while the writer has it open");
        readOnly();
    }
    writer.reset();
    {
        SCOPED_TRACE("after the writer closed it");
        readOnly();
    }
}

}  // namespace
