// station-client against the real core: every command, the exit status for a refused request,
// "STATUS" false and a time-out, and clients that send at the same moment.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "CoreRun.h"
#include "TestSupport.h"

namespace {

using e2e::Fixture;
using testsupport::Count;
using testsupport::ReadFile;

struct ClientRun {
    int status;
    std::string out;
    std::string err;
};

ClientRun Client(const e2e::Station& station, std::vector<std::string> args) {
    args.insert(args.begin(), {"--dir", station.Dir()});
    testsupport::ChildProcess client(CLIENT_BINARY, args);
    const auto status = client.WaitExit();
    EXPECT_TRUE(status.has_value());
    return {status.value_or(-2), client.Output(), client.Errors()};
}

TEST(StationClient, ServesEveryCommandAgainstTheRunningCore) {
    e2e::Station station;
    auto core = station.Start({"disable_lidar", "disable_scales", "disable_automeasure"});

    ClientRun run = Client(station, {"ping"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, Fixture("ping.json"));

    run = Client(station, {"measure"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, Fixture("measure_mock.json"));

    run = Client(station, {"calibrate"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, Fixture("ping.json"));

    // The defaults hold a MAX_AREA outside its own range, so changing one value alone is
    // refused with "STATUS" false.
    run = Client(station, {"set-config", "MIN_DEPTH=0.5"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find("\"STATUS\":false"), std::string::npos) << run.out;

    run = Client(station, {"set-config", "MAX_AREA=150000", "DRAW_SIZE=false"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("\"STATUS\":true"), std::string::npos) << run.out;

    run = Client(station, {"get-config"});
    EXPECT_EQ(run.status, 0) << run.err;
    nlohmann::json expected = nlohmann::json::parse(Fixture("get_configuration_defaults.json"));
    expected["MAX_AREA"] = 150000.0;
    expected["DRAW_SIZE"] = false;
    expected["REGION_OFFSET_X"] = 0;
    expected["REGION_OFFSET_Y"] = 40;
    EXPECT_EQ(nlohmann::json::parse(run.out), expected);

    run = Client(station, {"set-config", "DRAW_SIZE=1"});
    EXPECT_EQ(run.status, 4) << "the core refuses a number for DRAW_SIZE";
    EXPECT_EQ(run.out, "");

    run = Client(station, {"set-config", "NOT_A_PARAMETER=1"});
    EXPECT_EQ(run.status, 2);

    run = Client(station, {"stop"});
    EXPECT_EQ(run.status, 0) << run.err;
    ASSERT_EQ(core->WaitExit(), 0);
    EXPECT_EQ(ReadFile(station.Path("shutdown.log")), "-P now\n");

    // Nobody answers any more: a time-out, and the request is withdrawn.
    run = Client(station, {"--timeout", "0.3", "ping"});
    EXPECT_EQ(run.status, 3);
    EXPECT_NE(run.err.find("no response within 0.3 s"), std::string::npos) << run.err;
    EXPECT_FALSE(testsupport::FileExists(station.Path("exchange/request.json")));
}

// The requests that clients have written and not yet placed.
size_t WaitingRequests(const e2e::Station& station) {
    size_t waiting = 0;
    for (const auto& entry : std::filesystem::directory_iterator(station.Path("exchange"))) {
        waiting += entry.path().filename().string().rfind("request.json.tmp.", 0) == 0;
    }
    return waiting;
}

// Started before the core, one client's request is in place and two wait with theirs; the core
// serves each once, and each client prints the answer to its own request.
TEST(StationClient, ClientsSendingAtTheSameMomentAreEachServedOnce) {
    e2e::Station station;
    const std::vector<std::vector<std::string>> commands = {
        {"--dir=" + station.Dir(), "ping"},
        {"measure", "--dir", station.Dir()},
        {"--dir", station.Dir(), "get-config"},
    };
    std::vector<std::unique_ptr<testsupport::ChildProcess>> clients;
    for (const auto& args : commands) {
        clients.push_back(std::make_unique<testsupport::ChildProcess>(CLIENT_BINARY, args));
    }
    ASSERT_TRUE(testsupport::WaitFor([&] {
        return testsupport::FileExists(station.Path("exchange/request.json")) &&
               WaitingRequests(station) == 2;
    }));
    auto core = station.Start({"disable_lidar", "disable_scales", "disable_automeasure"});

    std::vector<std::string> answers;
    for (auto& client : clients) {
        EXPECT_EQ(client->WaitExit(), 0) << client->Errors();
        answers.push_back(client->Output());
    }
    EXPECT_EQ(answers[0], Fixture("ping.json"));
    EXPECT_EQ(answers[1], Fixture("measure_mock.json"));
    const nlohmann::json configuration = nlohmann::json::parse(answers[2]);
    EXPECT_EQ(configuration.size(), 20u) << answers[2];
    EXPECT_TRUE(configuration.contains("VISUAL_PRESET")) << answers[2];
    for (const char* line : {"ServerJson: Command is PING.\n", "ServerJson: Command is MEASURE.\n",
                             "ServerJson: Command is GET_CONFIGURATION.\n"}) {
        EXPECT_EQ(Count(core->Output(), line), 1u) << line << core->Output();
    }
    EXPECT_EQ(WaitingRequests(station), 0u);
    EXPECT_FALSE(testsupport::FileExists(station.Path("exchange/request.json")));
}

}  // namespace
