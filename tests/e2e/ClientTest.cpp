// station-client against the real core: every command, the exit status for "STATUS" false and a
// time-out, clients that send at the same moment, and clients killed at any moment.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "CoreRun.h"
#include "TestSupport.h"

namespace {

using namespace std::chrono_literals;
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

// The client's output, a response that carries the client's own request identifier, without it.
nlohmann::json WithoutRequestId(const std::string& out) {
    nlohmann::json response = nlohmann::json::parse(out, nullptr, false);
    EXPECT_TRUE(response.is_object()) << out;
    if (!response.is_object()) {
        return response;
    }
    const auto id = response.find("REQUEST_ID");
    EXPECT_TRUE(id != response.end() && id->is_string() && id->get<std::string>().size() == 32)
        << out;
    response.erase("REQUEST_ID");
    return response;
}

nlohmann::json Document(const std::string& fixture) {
    return nlohmann::json::parse(Fixture(fixture));
}

TEST(StationClient, ServesEveryCommandAgainstTheRunningCore) {
    e2e::Station station;
    auto core = station.Start({"disable_lidar", "disable_scales", "disable_automeasure"});

    ClientRun run = Client(station, {"ping"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(WithoutRequestId(run.out), Document("ping.json"));

    run = Client(station, {"measure"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(WithoutRequestId(run.out), Document("measure_mock.json"));

    run = Client(station, {"calibrate"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(WithoutRequestId(run.out), Document("ping.json"));

    // Only the named parameters are checked and changed: the default MAX_AREA, outside its own
    // range, stands beside them.
    run = Client(station, {"set-config", "MIN_DEPTH=0.5"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(WithoutRequestId(run.out), Document("ping.json"));

    run = Client(station, {"set-config", "MAX_AREA=150000", "DRAW_SIZE=false"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(WithoutRequestId(run.out)["STATUS"], true) << run.out;

    // Refused as a whole, with "STATUS" false: a value out of its range beside one within, and a
    // number for DRAW_SIZE.
    for (const std::vector<std::string>& refused :
         {std::vector<std::string>{"set-config", "MIN_AREA=200", "MAX_AREA=300000"},
          std::vector<std::string>{"set-config", "MIN_AREA=200", "DRAW_SIZE=1"}}) {
        run = Client(station, refused);
        EXPECT_EQ(run.status, 1) << refused.back();
        EXPECT_EQ(WithoutRequestId(run.out)["STATUS"], false) << run.out;
    }

    run = Client(station, {"get-config"});
    EXPECT_EQ(run.status, 0) << run.err;
    nlohmann::json expected = Document("get_configuration_defaults.json");
    expected["MIN_DEPTH"] = 0.5;
    expected["MAX_AREA"] = 150000.0;
    expected["DRAW_SIZE"] = false;
    expected["REGION_OFFSET_X"] = 0;
    expected["REGION_OFFSET_Y"] = 40;
    EXPECT_EQ(WithoutRequestId(run.out), expected);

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

// Whether `client` holds a request file without a name in the station's exchange folder: one it
// has written, placed or not.
bool HoldsARequestFile(const testsupport::ChildProcess& client, const e2e::Station& station) {
    const std::string unnamed = station.Path("exchange/#");
    const std::filesystem::path fds = "/proc/" + std::to_string(client.pid()) + "/fd";
    std::error_code error;
    for (const auto& fd : std::filesystem::directory_iterator(fds, error)) {
        const std::string target = std::filesystem::read_symlink(fd.path(), error).string();
        if (target.rfind(unnamed, 0) == 0) {
            return true;
        }
    }
    return false;
}

// What the exchange folder holds besides the response and the picture of the last measurement.
std::set<std::string> LeftInExchange(const e2e::Station& station) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(station.Path("exchange"))) {
        const std::string name = entry.path().filename();
        if (name != "response.json" && name != "photo.png") {
            names.insert(name);
        }
    }
    return names;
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
               std::all_of(clients.begin(), clients.end(),
                           [&](const auto& client) { return HoldsARequestFile(*client, station); });
    }));
    EXPECT_EQ(LeftInExchange(station), std::set<std::string>{"request.json"})
        << "a request waiting for its place has no name";
    auto core = station.Start({"disable_lidar", "disable_scales", "disable_automeasure"});

    std::vector<std::string> answers;
    for (auto& client : clients) {
        EXPECT_EQ(client->WaitExit(), 0) << client->Errors();
        answers.push_back(client->Output());
    }
    EXPECT_EQ(WithoutRequestId(answers[0]), Document("ping.json"));
    EXPECT_EQ(WithoutRequestId(answers[1]), Document("measure_mock.json"));
    const nlohmann::json configuration = WithoutRequestId(answers[2]);
    EXPECT_EQ(configuration.size(), 20u) << answers[2];
    EXPECT_TRUE(configuration.contains("VISUAL_PRESET")) << answers[2];
    for (const char* line : {"ServerJson: Command is PING.\n", "ServerJson: Command is MEASURE.\n",
                             "ServerJson: Command is GET_CONFIGURATION.\n"}) {
        // The console lines may reach this process after the clients have had their answers.
        EXPECT_TRUE(testsupport::WaitFor([&] { return Count(core->Output(), line) >= 1; }));
        EXPECT_EQ(Count(core->Output(), line), 1u) << line << core->Output();
    }
    EXPECT_EQ(LeftInExchange(station), std::set<std::string>{});
}

// Clients killed at any moment (while writing, waiting for the place, placed, or reading the
// answer) leave nothing behind that the core does not take: a named temporary file of theirs
// used to stay for good.
TEST(StationClient, ClientsKilledAtRandomMomentsLeaveNothingInTheExchangeFolder) {
    e2e::Station station;
    auto core = station.Start({"disable_lidar", "disable_scales", "disable_automeasure"});
    ASSERT_TRUE(core->WaitForOutput("Vision: Start Mock Lidar\n"));
    std::mt19937 random(20260217);
    std::uniform_int_distribution<int> lifetime(0, 120);
    constexpr int kRounds = 30;
    int killed = 0;
    for (int round = 0; round < kRounds; ++round) {
        std::vector<std::unique_ptr<testsupport::ChildProcess>> clients;
        for (const char* command : {"ping", "measure", "get-config"}) {
            clients.push_back(std::make_unique<testsupport::ChildProcess>(
                CLIENT_BINARY, std::vector<std::string>{"--dir", station.Dir(), command}));
        }
        for (auto& client : clients) {
            std::this_thread::sleep_for(std::chrono::milliseconds(lifetime(random)));
            client->Signal(SIGKILL);
            killed += client->WaitExit() == -1;
        }
    }
    // A request placed by a client that was killed afterwards is served all the same.
    EXPECT_TRUE(testsupport::WaitFor([&] { return LeftInExchange(station).empty(); }))
        << testsupport::ReadFile(station.Path("exchange/request.json"));
    EXPECT_GT(killed, 0);
    std::cout << killed << " of " << 3 * kRounds << " clients killed before they ended"
              << std::endl;
    EXPECT_EQ(core->Errors(), "");
    EXPECT_FALSE(core->WaitExit(0ms).has_value());
    EXPECT_EQ(WithoutRequestId(Client(station, {"ping"}).out), Document("ping.json"));
}

}  // namespace
