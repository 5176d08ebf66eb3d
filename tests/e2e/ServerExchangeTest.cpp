// The real core process with the mock camera and without scales, seen through its exchange
// files: every command answered, automeasure results, refusals and the stop.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "CoreRun.h"
#include "TestSupport.h"

namespace {

using namespace std::chrono_literals;
using e2e::Fixture;
using e2e::Station;
using e2e::StationSettings;
using stationclient::Outcome;
using testsupport::Count;
using testsupport::FileExists;
using testsupport::FileIdentity;
using testsupport::ReadFile;
using testsupport::WaitFor;

const std::vector<std::string> kMock = {"disable_lidar", "disable_scales", "disable_automeasure"};
const std::vector<std::string> kMockAutomeasure = {"disable_lidar", "disable_scales"};

stationclient::Reply Send(const Station& station, const std::string& request,
                          bool expectResponse = true) {
    return stationclient::SendRequest(station.Exchange(), request, expectResponse,
                                      testsupport::kPatience);
}

// The time from sending `request` to having its response.
std::string TimedSend(const Station& station, const std::string& request,
                      std::chrono::microseconds& latency) {
    const auto start = std::chrono::steady_clock::now();
    std::string response = station.Send(request);
    latency = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - start);
    return response;
}

void PrintLatency(const char* command, std::vector<std::chrono::microseconds> samples) {
    std::sort(samples.begin(), samples.end());
    const auto ms = [](std::chrono::microseconds value) { return value.count() / 1000.0; };
    std::cout << command << " latency over " << samples.size() << " requests: min "
              << ms(samples.front()) << " ms, median " << ms(samples[samples.size() / 2])
              << " ms, max " << ms(samples.back()) << " ms" << std::endl;
}

// Latency is printed for information only: it depends on the 100 ms polling of the server, the
// mock camera and the scales loop, and on how busy the machine is.
TEST(ServerExchange, PingAndMeasureAreAnsweredWithTheMockValues) {
    Station station;
    auto core = station.Start(kMock);
    std::vector<std::chrono::microseconds> ping(8);
    for (auto& latency : ping) {
        EXPECT_EQ(TimedSend(station, R"({"COMMAND":"PING"})", latency), Fixture("ping.json"));
    }
    std::vector<std::chrono::microseconds> measure(5);
    for (auto& latency : measure) {
        EXPECT_EQ(TimedSend(station, R"({"COMMAND":"MEASURE"})", latency),
                  Fixture("measure_mock.json"));
    }
    PrintLatency("PING", ping);
    PrintLatency("MEASURE", measure);
    EXPECT_TRUE(core->WaitForOutput("ServerJson: Test2 Attempt="));
    EXPECT_EQ(core->Errors(), "");
}

// The entry point truncates the settings' region offsets toward zero.
TEST(ServerExchange, GetConfigurationShowsTheDefaultsWithTheTruncatedRegionOffsets) {
    StationSettings settings;
    settings.regionOffsetX = "12.9";
    settings.regionOffsetY = "-3.7";
    Station station(settings);
    auto core = station.Start(kMock);
    EXPECT_EQ(station.Send(R"({"COMMAND":"GET_CONFIGURATION"})"),
              Fixture("get_configuration_defaults.json"));
}

TEST(ServerExchange, AutomeasureFileIsWrittenOnceAndLeftAloneUntilCollected) {
    Station station;
    const std::string automeasure = station.Path("exchange/automeasure.json");
    const std::string created =
        "ServerJson: File created!: CONTENT:  " + Fixture("measure_mock.json");
    auto core = station.Start(kMockAutomeasure);
    ASSERT_TRUE(WaitFor([&] { return FileExists(automeasure); }));
    const auto first = FileIdentity(automeasure);
    const size_t cycles = Count(core->Output(), created);

    // Further cycles show their results on the console but leave the file alone.
    ASSERT_TRUE(WaitFor([&] { return Count(core->Output(), created) >= cycles + 3; }));
    EXPECT_EQ(FileIdentity(automeasure), first);
    EXPECT_EQ(ReadFile(automeasure), Fixture("measure_mock.json"));

    ASSERT_EQ(unlink(automeasure.c_str()), 0);
    ASSERT_TRUE(WaitFor([&] { return FileExists(automeasure); }));
    EXPECT_EQ(ReadFile(automeasure), Fixture("measure_mock.json"));
    EXPECT_FALSE(FileExists(station.Path("exchange/automeasure.json.tmp")));
}

// "REASON" is in the MEASURE response and the automeasure document exactly when the settings ask
// for it: 0 here, since the stored picture gives no reason. The other keys of the new tables
// leave the documents byte for byte as they were.
TEST(ServerExchange, ReasonIsInTheDocumentsOnlyWhenTheSettingsAskForIt) {
    const std::string mock = Fixture("measure_mock.json");
    const std::string withReason =
        std::string(mock).insert(mock.find(R"("SERVER_ERROR_NO_LIDAR")"), R"("REASON":0,)");
    const struct {
        const char* name;
        std::string tables;
        std::string document;
    } cases[] = {
        {"reasons asked for", "[measuring]\nreasons = true\n", withReason},
        {"every other key",
         "[measuring]\nmethod = \"top-face\"\nframes = 3\nagreement_mm = 2\nreasons = false\n"
         "[camera]\ndepth_fps = 30\n",
         mock},
    };
    for (const auto& c : cases) {
        Station station;
        const std::string settings = station.Path("configs/appconfig.toml");
        testsupport::WriteFile(settings, ReadFile(settings) + "\n" + c.tables);
        const std::string automeasure = station.Path("exchange/automeasure.json");
        auto core = station.Start(kMockAutomeasure);
        EXPECT_EQ(station.Send(R"({"COMMAND":"MEASURE"})"), c.document) << c.name;
        ASSERT_TRUE(WaitFor([&] { return FileExists(automeasure); })) << c.name;
        EXPECT_EQ(ReadFile(automeasure), c.document) << c.name;
        EXPECT_EQ(core->Errors(), "") << c.name;
    }
}

TEST(ServerExchange, InvalidRequestInAutomeasureModeIsRefusedAndMeasuringGoesOn) {
    Station station;
    auto core = station.Start(kMockAutomeasure);
    ASSERT_TRUE(core->WaitForOutput("ServerJson: File created!: CONTENT:  "));
    EXPECT_EQ(Send(station, R"({"COMMAND":)").outcome, Outcome::Refused);
    ASSERT_TRUE(core->WaitForOutput(
        "ServerJson: exchange/request.json file exists.\nError occurred: "
        "[json.exception.parse_error.101] parse error at line 1, column 12: syntax error while "
        "parsing value - unexpected end of input; expected '[', '{', or a literal\n"));
    EXPECT_FALSE(FileExists(station.Path("exchange/request.json")));
    EXPECT_FALSE(FileExists(station.Path("exchange/response.json")));

    const std::string output = core->Output();
    const size_t cycles = Count(output, "ServerJson: AUTOMEASURE.");
    EXPECT_EQ(station.Send(R"({"COMMAND":"PING"})"), Fixture("ping.json"));
    EXPECT_TRUE(
        WaitFor([&] { return Count(core->Output(), "ServerJson: AUTOMEASURE.") > cycles; }));
}

TEST(ServerExchange, StopRequestPowersTheBoardOffAndTheProcessExits) {
    Station station;
    auto core = station.Start(kMockAutomeasure);
    ASSERT_TRUE(core->WaitForOutput("ServerJson: AUTOMEASURE."));
    EXPECT_EQ(Send(station, R"({"COMMAND":"APPLICATION_STOP"})", false).outcome, Outcome::Consumed);
    ASSERT_EQ(core->WaitExit(), 0);
    EXPECT_EQ(ReadFile(station.Path("shutdown.log")), "-P now\n");
    EXPECT_FALSE(FileExists(station.Path("exchange/response.json")));
    // Left in place, it would stop the station again at the next start.
    EXPECT_FALSE(FileExists(station.Path("exchange/request.json")));
    const std::string output = core->Output();
    const size_t stop = output.find("ServerJson: Command is STOP.\n");
    ASSERT_NE(stop, std::string::npos);
    EXPECT_LT(stop, output.find("CORE: APPLICATION EXITING\n"));
    EXPECT_EQ(output.find("ServerJson: Create file.\n", stop), std::string::npos);
}

}  // namespace
