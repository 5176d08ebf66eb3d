// The real core with the results log on: every answer on record before it goes out, with its ID;
// no answer with "STATUS":true that is not on record, whatever happens to the process or the disk;
// and nothing changed without the settings table.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <SQLiteCpp/Database.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "CoreRun.h"
#include "DamagedLogs.h"
#include "RecordJson.h"
#include "ResultsReader.h"
#include "StationStatus.h"
#include "TestSupport.h"

namespace {

using e2e::Station;
using nlohmann::json;
using stationresults::Record;
using stationresults::RecordKind;
using stationresults::ResultsReader;
using testsupport::ChildProcess;
using testsupport::FileExists;
using testsupport::ReadFile;
using testsupport::WaitFor;

const std::vector<std::string> kMock = {"disable_lidar", "disable_scales", "disable_automeasure"};

// Kill -9 at random moments: fewer in the sanitizer builds, where every step is slower.
// Emulated, a core takes seconds to start and a MEASURE far longer: fewer answers, and a core that
// lives long enough to give some before it is killed.
constexpr int kKilledMeasures = STATION_SANITIZED || STATION_EMULATED ? 100 : 500;
constexpr int kCoreLifeMs = STATION_EMULATED ? 8000 : 1500;

class ResultsCore : public ::testing::Test {
  protected:
    // Appends the [results] table, and a real picture for the mock camera: the log keeps it as
    // JPEG.
    void TurnOn(const std::string& database = "results.db", const std::string& more = "") {
        const std::string settings = station.Path("configs/appconfig.toml");
        testsupport::WriteFile(
            settings, ReadFile(settings) + "\n[results]\ndatabase = \"" + database + "\"\n" + more);
        testsupport::WriteFile(station.Path("configs/mock.png"),
                               ReadFile(SOURCE_DIR "/configs/mock.png"));
    }

    json Send(const std::string& request) const {
        return json::parse(station.Send(request), nullptr, false);
    }

    std::unique_ptr<ChildProcess> Start(const std::vector<std::string>& words = kMock) const {
        auto core = station.Start(words);
        EXPECT_TRUE(core->WaitForOutput("CORE: Mode is")) << core->Output() << core->Errors();
        return core;
    }

    // The core in a mount namespace of its own (nothing of it is seen outside), after `prepare`
    // has run there in the station's folder. Needs root.
    std::unique_ptr<ChildProcess> StartIsolated(const std::string& prepare) const {
        std::vector<std::string> args = {"--mount",  "--propagation",
                                         "private",  "/bin/sh",
                                         "-c",       prepare + " && exec \"$0\" \"$@\"",
                                         CORE_BINARY};
        args.insert(args.end(), kMock.begin(), kMock.end());
        auto core = std::make_unique<ChildProcess>("/usr/bin/unshare", args, station.Dir());
        EXPECT_TRUE(core->WaitForOutput("CORE: Mode is")) << core->Output() << core->Errors();
        return core;
    }

    // A program run in the core's mount namespace, in the station's folder.
    std::unique_ptr<ChildProcess> Inside(const ChildProcess& core, const std::string& program,
                                         const std::vector<std::string>& words) const {
        std::vector<std::string> command = {"--target", std::to_string(core.pid()),
                                            "--mount",  "--wd=" + station.Dir(),
                                            "--",       program};
        command.insert(command.end(), words.begin(), words.end());
        return std::make_unique<ChildProcess>("/usr/bin/nsenter", command);
    }

    std::vector<Record> Records(const std::string& database = "results.db") const {
        return ResultsReader(station.Path(database)).After(0, 100000);
    }

    void ExpectVerifies(const std::string& database = "results.db") const {
        ResultsReader reader(station.Path(database));
        const stationresults::VerifyReport report = reader.VerifyAll({});
        EXPECT_TRUE(report.ok()) << report.failure->id << ": " << report.failure->what;
        SQLite::Database db(station.Path(database), SQLite::OPEN_READONLY);
        EXPECT_EQ(db.execAndGet("PRAGMA integrity_check").getString(), "ok");
    }

    Station station;
};

json AllParameters(const json& configuration) {
    json request = {{"COMMAND", "SET_CONFIGURATION"}};
    for (const auto& [name, value] : configuration.items()) {
        request[name] = value;
    }
    return request;
}

TEST_F(ResultsCore, EveryAnswerIsOnRecordWithItsIdBeforeItGoesOut) {
    TurnOn();
    auto core = Start();
    EXPECT_TRUE(core->WaitForOutput("ServerJson: Made the key that signs the results log"))
        << core->Output();
    const json first = Send(R"({"COMMAND":"MEASURE"})");
    const json second = Send(R"({"COMMAND":"MEASURE"})");
    EXPECT_EQ(first["ID"], 2) << first;
    EXPECT_EQ(second["ID"], 3) << second;
    EXPECT_FALSE(Send(R"({"COMMAND":"PING"})").contains("ID"));

    json parameters = Send(R"({"COMMAND":"GET_CONFIGURATION"})");
    parameters["MAX_AREA"] = 150000.0;
    EXPECT_EQ(Send(AllParameters(parameters).dump())["STATUS"], true);
    const json update =
        Send(R"({"COMMAND":"UPDATE_CONFIGURATION","REQUEST_ID":"upd-7","MIN_DEPTH":0.25})");
    EXPECT_EQ(update["STATUS"], true) << update;
    EXPECT_FALSE(update.contains("ID")) << update;
    EXPECT_EQ(stationclient::SendRequest(station.Exchange(), R"({"COMMAND":"APPLICATION_STOP"})",
                                         false, testsupport::kPatience)
                  .outcome,
              stationclient::Outcome::Consumed);
    EXPECT_EQ(core->WaitExit(), 0);

    const std::vector<Record> records = Records();
    ASSERT_EQ(records.size(), 6u);
    EXPECT_EQ(records[0].content.kind, RecordKind::kStart);
    EXPECT_EQ(records[0].content.detail,
              std::string(CORE_BINARY) + " disable_lidar disable_scales disable_automeasure");
    for (const auto& [record, answer] : {std::pair{records[1], first}, {records[2], second}}) {
        EXPECT_EQ(record.content.kind, RecordKind::kMeasure);
        EXPECT_EQ(record.content.x, answer["X"].get<double>());
        EXPECT_EQ(record.content.y, answer["Y"].get<double>());
        EXPECT_EQ(record.content.z, answer["Z"].get<double>());
        EXPECT_EQ(record.content.w, answer["W"].get<double>());
        EXPECT_EQ(record.content.status, answer["STATUS"].get<bool>());
        EXPECT_EQ(record.content.flags.noScales, answer["SERVER_ERROR_NO_SCALES"].get<bool>());
        EXPECT_EQ(record.picture.format, stationresults::PictureFormat::kJpeg);
        EXPECT_EQ(record.content.method, "outline");
        EXPECT_EQ(json::parse(record.content.parameters)["MAX_AREA"], 200000000.0);
    }
    EXPECT_EQ(records[3].content.kind, RecordKind::kSetConfiguration);
    EXPECT_EQ(json::parse(records[3].content.changes),
              json::parse(R"({"MAX_AREA":{"new":150000.0,"old":200000000.0}})"));
    EXPECT_EQ(records[3].counters.configurationChanges, 1);
    EXPECT_EQ(records[3].counters.measurements, 2);
    // The record of an answer holds the client's REQUEST_ID, as the answer echoed it.
    EXPECT_EQ(records[4].content.kind, RecordKind::kUpdateConfiguration);
    EXPECT_EQ(records[4].content.detail, "upd-7");
    EXPECT_EQ(json::parse(records[4].content.changes)["MIN_DEPTH"]["new"], 0.25);
    EXPECT_EQ(records[4].counters.configurationChanges, 2);
    EXPECT_EQ(records[5].content.kind, RecordKind::kStop);
    ExpectVerifies();
    ChildProcess verify(STATION_RESULTS_BINARY,
                        {"verify", "--database", station.Path("results.db")});
    EXPECT_EQ(verify.WaitExit(), 0) << verify.Output() << verify.Errors();

    struct stat key {};
    ASSERT_EQ(stat(station.Path("results.db.key").c_str(), &key), 0);
    EXPECT_EQ(key.st_mode & 0777, 0600u);
    const std::optional<stationresults::StationStatus> status =
        stationresults::ReadStatusFile(station.Path("exchange/status.json"));
    ASSERT_TRUE(status);
    EXPECT_EQ(status->lastId, 6);
    EXPECT_EQ(status->camera, stationresults::kModuleDisabled);
}

// The mock camera gives the same result in every cycle: one parcel, one record, however many
// cycles see it; the automeasure file carries that record's ID.
TEST_F(ResultsCore, AnAutomeasureResultIsRecordedOnceAndCalibrationsEachTime) {
    TurnOn();
    auto core = Start({"disable_lidar", "disable_scales"});
    const std::string automeasure = station.Path("exchange/automeasure.json");
    ASSERT_TRUE(WaitFor([&] { return FileExists(automeasure); })) << core->Output();
    const json published = json::parse(ReadFile(automeasure), nullptr, false);
    ASSERT_TRUE(published.contains("ID")) << published;
    EXPECT_EQ(published["STATUS"], true) << published;
    const std::size_t cycles = testsupport::Count(core->Output(), "ServerJson: AUTOMEASURE.");
    ASSERT_TRUE(WaitFor([&] {
        return testsupport::Count(core->Output(), "ServerJson: AUTOMEASURE.") >= cycles + 5;
    }));
    for (int i = 0; i < 2; ++i) {
        const json calibrated = Send(R"({"COMMAND":"CALIBRATE"})");
        EXPECT_EQ(calibrated["STATUS"], true) << calibrated;
        EXPECT_FALSE(calibrated.contains("ID")) << calibrated;
    }
    core->Signal(SIGTERM);
    EXPECT_EQ(core->WaitExit(), 0) << core->Output();

    std::vector<Record> automeasures;
    std::int64_t calibrations = 0;
    std::string seen;
    const std::vector<Record> records = Records();
    for (const Record& record : records) {
        if (record.content.kind == RecordKind::kAutomeasure) {
            automeasures.push_back(record);
        }
        seen += stationresults::RecordToJson(record).dump() + "\n";
        calibrations = std::max(calibrations, record.counters.calibrations);
    }
    ASSERT_EQ(automeasures.size(), 1u) << seen;
    EXPECT_EQ(automeasures[0].id, published["ID"]);
    EXPECT_EQ(automeasures[0].content.x, published["X"].get<double>());
    EXPECT_EQ(automeasures[0].picture.format, stationresults::PictureFormat::kJpeg);
    EXPECT_EQ(calibrations, 2);
    EXPECT_EQ(records.back().content.kind, RecordKind::kStop);
    ExpectVerifies();
}

TEST_F(ResultsCore, KilledAtRandomMomentsEveryIdItAnsweredIsOnRecord) {
    TurnOn();
    std::mt19937 random(19);
    std::set<std::int64_t> answered;
    std::atomic<int> measures{0};
    std::atomic<bool> done{false};
    // The client goes on sending while the core is killed under it and started again: a request
    // left in place is served by the next core; an answer that came is counted, one that never
    // came is not.
    std::thread client([&] {
        while (measures < kKilledMeasures) {
            const stationclient::Reply reply = stationclient::SendRequest(
                station.Exchange(), R"({"COMMAND":"MEASURE"})", true, testsupport::kPatience);
            if (reply.outcome != stationclient::Outcome::Answered) {
                continue;
            }
            const json answer = json::parse(reply.document, nullptr, false);
            if (!answer.contains("ID") || answer["STATUS"] != true) {
                ADD_FAILURE() << "an answer not on record: " << answer;
                break;
            }
            answered.insert(answer["ID"].get<std::int64_t>());
            ++measures;
        }
        done = true;
    });
    int kills = 0;
    while (!done) {
        auto core = Start();
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % kCoreLifeMs));
        core->Signal(SIGKILL);
        core->WaitExit();
        ++kills;
    }
    client.join();
    ASSERT_GE(kills, 2);
    const std::vector<Record> records = Records();
    std::set<std::int64_t> stored;
    for (const Record& record : records) {
        stored.insert(record.id);
    }
    for (const std::int64_t id : answered) {
        EXPECT_EQ(stored.count(id), 1u) << "answered ID " << id << " is not on record";
    }
    // Gap-free: the verifier checks every ID in sequence from the first.
    ExpectVerifies();
    std::cout << kills << " kills during " << measures << " MEASUREs, " << records.size()
              << " records" << std::endl;
}

// Ways the core finds its log's place not writable, and how each is mended while it runs. The
// read-only mounts are made in the core's own mount namespace.
struct Unwritable {
    const char* name;
    // Made and stopped by a core first: the log is there before the core that cannot write it.
    bool existing;
    // Run by sh in the station's folder before the core starts; empty: nothing to prepare.
    const char* prepare;
    // Run in the core's mount namespace once it has refused.
    std::vector<std::string> mend;
};

const Unwritable kUnwritable[] = {
    {"AFolderThatDoesNotExist", false, "", {"/bin/mkdir", "records"}},
    {"AReadOnlyFolder",
     false,
     "mkdir records && mount --bind records records && mount -o remount,bind,ro records",
     {"/bin/mount", "-o", "remount,bind,rw", "records"}},
    {"AReadOnlyDatabaseFile",
     true,
     "mount --bind records/results.db records/results.db && "
     "mount -o remount,bind,ro records/results.db",
     {"/bin/mount", "-o", "remount,bind,rw", "records/results.db"}},
};

void PrintTo(const Unwritable& place, std::ostream* out) {
    *out << place.name;
}

class UnwritableLog : public ResultsCore, public ::testing::WithParamInterface<Unwritable> {};

INSTANTIATE_TEST_SUITE_P(Places, UnwritableLog, ::testing::ValuesIn(kUnwritable),
                         [](const auto& place) { return std::string(place.param.name); });

TEST_P(UnwritableLog, AnswersStatusFalseWithoutIdSaysWhyOnceThenRecordsAgain) {
    const Unwritable& place = GetParam();
    const bool mounts = place.prepare[0] != '\0';
    if (mounts && geteuid() != 0) {
        GTEST_SKIP() << "read-only mounts in a namespace of the core's own need root";
    }
    TurnOn("records/results.db");
    std::int64_t before = 0;
    if (place.existing) {
        ASSERT_EQ(mkdir(station.Path("records").c_str(), 0755), 0);
        auto first = Start();
        ASSERT_EQ(Send(R"({"COMMAND":"MEASURE"})")["STATUS"], true);
        first->Signal(SIGTERM);
        ASSERT_EQ(first->WaitExit(), 0);
        before = Records("records/results.db").back().id;
    }
    auto core = mounts ? StartIsolated(place.prepare) : Start();
    for (int i = 0; i < 2; ++i) {
        const json refused = Send(R"({"COMMAND":"MEASURE"})");
        EXPECT_EQ(refused["STATUS"], false) << refused;
        EXPECT_FALSE(refused.contains("ID")) << refused;
    }
    EXPECT_TRUE(
        core->WaitForOutput("ServerJson: Cannot record results, answers are STATUS false: "))
        << core->Output();
    EXPECT_EQ(testsupport::Count(core->Output(), "Cannot record results"), 1u) << core->Output();

    auto mend = Inside(*core, place.mend[0], {place.mend.begin() + 1, place.mend.end()});
    ASSERT_EQ(mend->WaitExit(), 0) << mend->Errors();
    const json recorded = Send(R"({"COMMAND":"MEASURE"})");
    EXPECT_EQ(recorded["STATUS"], true) << recorded << core->Output();
    ASSERT_TRUE(recorded.contains("ID")) << recorded;
    EXPECT_GT(recorded["ID"].get<std::int64_t>(), before) << recorded;
    EXPECT_TRUE(core->WaitForOutput("ServerJson: Recording results again")) << core->Output();
    core->Signal(SIGTERM);
    EXPECT_EQ(core->WaitExit(), 0);
    EXPECT_EQ(Records("records/results.db").back().content.kind, RecordKind::kStop);
    ExpectVerifies("records/results.db");
}

// A log whose file storage has damaged: the core records nothing into it and answers
// "STATUS":false without an ID, says why, and goes on answering.
class DamagedLog : public ResultsCore, public ::testing::WithParamInterface<resultstest::Damage> {};

INSTANTIATE_TEST_SUITE_P(Damages, DamagedLog, ::testing::ValuesIn(resultstest::Damages()),
                         [](const auto& damage) {
                             std::string name;
                             for (const char* c = damage.param.name; *c != '\0'; ++c) {
                                 if (std::isalnum(static_cast<unsigned char>(*c)) != 0) {
                                     name += *c;
                                 }
                             }
                             return name;
                         });

TEST_P(DamagedLog, IsNotRecordedIntoAndAnswersStatusFalse) {
    TurnOn();
    {
        auto first = Start();
        // Enough records that the middle of the file is theirs.
        for (int i = 0; i < 8; ++i) {
            ASSERT_EQ(Send(R"({"COMMAND":"MEASURE"})")["STATUS"], true);
        }
        first->Signal(SIGTERM);
        ASSERT_EQ(first->WaitExit(), 0);
    }
    GetParam().apply(station.Path("results.db"));
    const std::string damaged = ReadFile(station.Path("results.db"));

    auto core = Start();
    for (int i = 0; i < 2; ++i) {
        const json refused = Send(R"({"COMMAND":"MEASURE"})");
        EXPECT_EQ(refused["STATUS"], false) << refused;
        EXPECT_FALSE(refused.contains("ID")) << refused;
    }
    EXPECT_TRUE(
        core->WaitForOutput("ServerJson: Cannot record results, answers are STATUS false: "
                            "results log results.db: "))
        << core->Output();
    EXPECT_EQ(testsupport::Count(core->Output(), "Cannot record results"), 1u) << core->Output();
    core->Signal(SIGTERM);
    EXPECT_EQ(core->WaitExit(), 0) << core->Errors();
    EXPECT_EQ(ReadFile(station.Path("results.db")), damaged);
}

// The log's folder on a small file system of RAM, filled up while the core runs. The core runs in
// a mount namespace of its own (nothing of it is seen outside); the test reaches the folder through
// the core's /proc/PID/root.
TEST_F(ResultsCore, AFullFileSystemAnswersStatusFalseUntilThereIsRoomAgain) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "mounting a small file system needs root";
    }
    if (!FileExists("/usr/bin/sqlite3")) {
        GTEST_SKIP() << "the log's integrity is checked with sqlite3, which is not installed";
    }
    ASSERT_EQ(mkdir(station.Path("small").c_str(), 0755), 0);
    // Pruning would free the room it needs by removing old pictures.
    TurnOn("small/results.db", "min_free_mb = 0\n");
    auto core = StartIsolated("mount -t tmpfs -o size=2m tmpfs small");
    const std::string small =
        "/proc/" + std::to_string(core->pid()) + "/root" + station.Path("small");
    // SQLite resolves /proc/PID/root to the test's own root: the log is checked inside the core's
    // namespace, by station-results and by sqlite3.
    const auto inside = [this, &core](const std::string& program,
                                      const std::vector<std::string>& words) {
        return Inside(*core, program, words);
    };
    const std::string database = station.Path("small/results.db");
    const auto valid = [&] {
        auto verify = inside(STATION_RESULTS_BINARY, {"verify", "--database", database});
        EXPECT_EQ(verify->WaitExit(), 0) << verify->Output() << verify->Errors();
        auto integrity =
            inside("/usr/bin/sqlite3", {"-readonly", database, "PRAGMA integrity_check"});
        EXPECT_EQ(integrity->WaitExit(), 0) << integrity->Errors();
        EXPECT_EQ(integrity->Output(), "ok\n");
    };

    EXPECT_EQ(Send(R"({"COMMAND":"MEASURE"})")["ID"], 2);
    // Filled to the last byte.
    {
        std::FILE* filler = std::fopen((small + "/filler").c_str(), "w");
        ASSERT_NE(filler, nullptr);
        const std::string block(4096, 'x');
        while (std::fwrite(block.data(), 1, block.size(), filler) == block.size() &&
               std::fflush(filler) == 0) {
        }
        std::fclose(filler);
    }
    for (int i = 0; i < 3; ++i) {
        const json refused = Send(R"({"COMMAND":"MEASURE"})");
        EXPECT_EQ(refused["STATUS"], false) << refused;
        EXPECT_FALSE(refused.contains("ID")) << refused;
        valid();
    }
    EXPECT_TRUE(
        core->WaitForOutput("ServerJson: Cannot record results, answers are STATUS false: "))
        << core->Output();
    EXPECT_EQ(testsupport::Count(core->Output(), "Cannot record results"), 1u) << core->Output();

    ASSERT_EQ(std::remove((small + "/filler").c_str()), 0);
    const json recorded = Send(R"({"COMMAND":"MEASURE"})");
    EXPECT_EQ(recorded["STATUS"], true) << recorded;
    EXPECT_EQ(recorded["ID"], 3) << recorded;
    EXPECT_TRUE(core->WaitForOutput("ServerJson: Recording results again")) << core->Output();
    valid();
    core->Signal(SIGTERM);
    EXPECT_EQ(core->WaitExit(), 0);
}

}  // namespace
