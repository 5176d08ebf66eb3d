// The forwarder against a real mosquitto on 127.0.0.1: every record arrives, in ID order, whatever
// happens to the broker or to the forwarder in the middle of a stream; and the station's retained
// status says when the forwarder is gone.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <thread>

#include "ForwardFixtures.h"
#include "ForwardState.h"
#include "ResultsReader.h"

namespace {

using forwardtest::ArrivalsOn;
using forwardtest::Console;
using forwardtest::FirstIds;
using forwardtest::StartForwarder;
using testsupport::TempDir;

// Appends `count` records on a thread of its own, `pause` apart.
class Stream {
  public:
    Stream(fleet::SyntheticStation& station, int count,
           std::chrono::milliseconds pause = std::chrono::milliseconds(2))
        : thread_([&station, count, pause, this] {
              for (int i = 0; i < count; ++i) {
                  station.Append();
                  ++written_;
                  std::this_thread::sleep_for(pause);
              }
          }) {}
    ~Stream() { thread_.join(); }
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    int Written() const { return written_; }

  private:
    std::atomic<int> written_{0};
    std::thread thread_;
};

std::function<bool(const std::vector<fleet::Received>&)> HasResults(
    const fleet::SyntheticStation& station, std::size_t count) {
    return [&station, count](const std::vector<fleet::Received>& messages) {
        return ArrivalsOn(messages, station.Topic("result")).ids.size() >= count;
    };
}

class ForwardStream : public ::testing::Test {
  protected:
    void SetUp() override { SKIP_WITHOUT_MOSQUITTO(); }

    TempDir dir;
};

// The broker is away when the forwarder starts, then goes away again in the middle of a stream;
// the consumer has a session the broker keeps, so what the broker took is not lost to it. Every
// ID arrives, the first arrivals in ID order; the hold file ends at the last ID.
TEST_F(ForwardStream, EveryRecordArrivesInOrderThoughTheBrokerGoesAndComesBack) {
    constexpr int kRecords = 300;
    std::filesystem::create_directory(dir / "brokerdir");
    fleet::MosquittoBroker broker(dir / "brokerdir");
    std::filesystem::create_directory(dir / "station");
    fleet::SyntheticStation station(dir / "station", "s1", broker.Address());
    fleet::SubscriberOptions options;
    options.port = broker.Port();
    options.filters = {station.Topic("result")};
    options.sessionId = "consumer-s1";
    // The consumer's session is made while the broker runs, and kept over its restarts.
    broker.Start();
    fleet::MqttSubscriber consumer(options);
    ASSERT_TRUE(consumer.WaitSubscribed());
    broker.Stop(SIGTERM);

    for (int i = 0; i < 20; ++i) {
        station.Append();
    }
    const auto forwarder = StartForwarder(station);
    ASSERT_TRUE(forwarder->WaitForErrors("cannot reach the broker at " + broker.Address()))
        << Console(*forwarder);
    broker.Start();
    ASSERT_TRUE(consumer.WaitFor(HasResults(station, 20))) << Console(*forwarder);

    {
        Stream stream(station, kRecords - 20);
        ASSERT_TRUE(consumer.WaitFor(HasResults(station, 60))) << Console(*forwarder);
        broker.Stop(SIGTERM);
        ASSERT_TRUE(forwarder->WaitForErrors("lost the connection")) << Console(*forwarder);
        EXPECT_LT(stream.Written(), kRecords - 20) << "the broker came back after the stream";
        broker.Start();
    }
    ASSERT_TRUE(consumer.WaitFor(HasResults(station, kRecords), std::chrono::seconds(60)))
        << Console(*forwarder);

    const auto arrivals = ArrivalsOn(consumer.Messages(), station.Topic("result"));
    EXPECT_EQ(arrivals.ids, FirstIds(kRecords));
    std::cout << "duplicates: " << arrivals.duplicates << "\n";
    // One line for each time the broker was away (the second time it may be back before the
    // forwarder tries), however often the forwarder tried.
    EXPECT_LE(testsupport::Count(forwarder->Errors(), "cannot reach the broker"), 2u)
        << forwarder->Errors();

    // The hold file the core reads tells the last ID the broker took, and the log names it.
    EXPECT_TRUE(testsupport::WaitFor([&] {
        const auto state = stationforward::ReadState(station.StateFile());
        return state && state->acknowledged == kRecords;
    })) << Console(*forwarder);
    const auto summary = stationresults::ResultsReader(station.Database()).Summary();
    ASSERT_EQ(summary.consumers.size(), 1u);
    EXPECT_EQ(summary.consumers[0].name, "station-forward");
    const auto hold = stationresults::ReadHold(summary.consumers[0]);
    ASSERT_TRUE(hold.takenId) << hold.problem;
    EXPECT_EQ(*hold.takenId, kRecords);
    EXPECT_FALSE(forwarder->WaitExit(std::chrono::milliseconds(0)));
}

// Killed without warning in the middle of a stream, the forwarder starts again from the last ID it
// had kept: nothing is missing, and only records it had sent come again.
TEST_F(ForwardStream, NothingIsMissingAfterTheForwarderIsKilled) {
    constexpr int kRecords = 300;
    std::filesystem::create_directory(dir / "brokerdir");
    fleet::MosquittoBroker broker(dir / "brokerdir");
    broker.Start();
    std::filesystem::create_directory(dir / "station");
    fleet::SyntheticStation station(dir / "station", "s2", broker.Address());
    fleet::SubscriberOptions options;
    options.port = broker.Port();
    options.filters = {station.Topic("result")};
    fleet::MqttSubscriber consumer(options);
    ASSERT_TRUE(consumer.WaitSubscribed());

    auto forwarder = StartForwarder(station);
    {
        Stream stream(station, kRecords);
        ASSERT_TRUE(consumer.WaitFor(HasResults(station, 50))) << Console(*forwarder);
        forwarder->Signal(SIGKILL);
        forwarder->WaitExit();
        EXPECT_LT(stream.Written(), kRecords) << "the forwarder was killed after the stream";
        forwarder = StartForwarder(station);
    }
    ASSERT_TRUE(consumer.WaitFor(HasResults(station, kRecords))) << Console(*forwarder);
    const auto arrivals = ArrivalsOn(consumer.Messages(), station.Topic("result"));
    EXPECT_EQ(arrivals.ids, FirstIds(kRecords));
    std::cout << "duplicates: " << arrivals.duplicates << "\n";
}

// The status is retained: online while the forwarder is connected, offline once it has gone,
// whether it stopped when asked or died (then the broker publishes its last will).
TEST_F(ForwardStream, RetainedStatusSaysOfflineWhenTheForwarderEnds) {
    std::filesystem::create_directory(dir / "brokerdir");
    fleet::MosquittoBroker broker(dir / "brokerdir");
    broker.Start();
    struct Case {
        const char* name;
        int signal;
        const char* reason;
    };
    for (const Case& c :
         {Case{"killed", SIGKILL, "connection lost"}, Case{"stopped", SIGTERM, "stopped"}}) {
        SCOPED_TRACE(c.name);
        std::filesystem::create_directory(dir / c.name);
        fleet::SyntheticStation station(dir / c.name, c.name, broker.Address());
        const auto forwarder = StartForwarder(station);
        ASSERT_TRUE(forwarder->WaitForOutput("connected to the broker")) << Console(*forwarder);

        const auto statusIs = [&](const char* state) {
            return [&station, state](const std::vector<fleet::Received>& messages) {
                const auto documents = forwardtest::Documents(messages, station.Topic("status"));
                return !documents.empty() && documents.back().at("STATE") == state;
            };
        };
        fleet::SubscriberOptions options;
        options.port = broker.Port();
        options.filters = {station.Topic("status")};
        {
            // Once the forwarder has said it is online (it may still be saying it when it prints
            // that it is connected), a consumer that comes later still learns it.
            fleet::MqttSubscriber first(options);
            ASSERT_TRUE(first.WaitFor(statusIs("online")));
        }
        {
            fleet::MqttSubscriber late(options);
            ASSERT_TRUE(late.WaitFor(statusIs("online")));
            const auto messages = late.Messages();
            EXPECT_TRUE(messages.back().retained);
            const auto online = nlohmann::json::parse(messages.back().payload);
            EXPECT_EQ(online.at("VERSION"), STATION_VERSION_TEXT);
            EXPECT_EQ(online.at("STATION"), c.name);

            forwarder->Signal(c.signal);
            ASSERT_TRUE(late.WaitFor(statusIs("offline"))) << Console(*forwarder);
            const auto offline = forwardtest::Documents(late.Messages(), station.Topic("status"));
            EXPECT_EQ(offline.back().at("REASON"), c.reason);
        }
        fleet::MqttSubscriber later(options);
        ASSERT_TRUE(later.WaitFor(statusIs("offline")));
        EXPECT_TRUE(later.Messages().back().retained);
        EXPECT_EQ(forwarder->WaitExit(), c.signal == SIGTERM ? 0 : -1);
    }
}

}  // namespace
