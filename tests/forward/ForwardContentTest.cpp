// What the forwarder publishes and how it meets what it should not: results with their pictures,
// events, the heartbeat from the core's health file, a record or a picture that cannot be read, a
// picture that is not its record's, a broker that refuses a topic; and that it never holds up the
// core writing the same log.
#include <gtest/gtest.h>

#include <SQLiteCpp/Database.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <thread>

#include "CanonicalContent.h"
#include "ForwardFixtures.h"
#include "ForwardState.h"
#include "PictureFiles.h"
#include "ResultsReader.h"

namespace {

using forwardtest::Console;
using forwardtest::Documents;
using forwardtest::StartForwarder;
using stationresults::RecordKind;
using testsupport::TempDir;

std::int64_t UtcNowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

class ForwardContent : public ::testing::Test {
  protected:
    void SetUp() override {
        SKIP_WITHOUT_MOSQUITTO();
        std::filesystem::create_directory(dir / "broker");
    }

    fleet::SubscriberOptions Everything(const fleet::MosquittoBroker& broker) const {
        fleet::SubscriberOptions options;
        options.port = broker.Port();
        options.filters = {"fleet/#"};
        return options;
    }

    TempDir dir;
};

// Measurements go to the result topic with their pictures, everything else to the events topic;
// a record that cannot be read is named on the console and in the events and passed over; the
// heartbeat tells the log's and the core's state.
TEST_F(ForwardContent, ResultsPicturesEventsSkippedRecordsAndHeartbeat) {
    fleet::MosquittoBroker broker(dir / "broker");
    broker.Start();
    std::filesystem::create_directory(dir / "station");
    fleet::SyntheticStation station(dir / "station", "content", broker.Address(),
                                    "pictures = true\nheartbeat_seconds = 1\n");
    const auto measured = station.Append(RecordKind::kMeasure, 5000);
    station.Append(RecordKind::kCalibrate);
    station.Append(RecordKind::kMeasure);
    const auto last = station.Append(RecordKind::kAutomeasure);
    {
        // Record 3 damaged behind the writer's back: a kind no reader knows.
        SQLite::Database raw(station.Database(), SQLite::OPEN_READWRITE);
        raw.exec("UPDATE records SET kind = 'BOGUS' WHERE id = 3");
    }
    stationresults::StationStatus status;
    status.updatedUtcMs = UtcNowMs();
    status.camera = "up";
    status.scales = "down";
    status.lastId = 4;
    station.WriteStatus(status);

    fleet::MqttSubscriber consumer(Everything(broker));
    ASSERT_TRUE(consumer.WaitSubscribed());
    const auto forwarder = StartForwarder(station);
    ASSERT_TRUE(consumer.WaitFor([&](const std::vector<fleet::Received>& messages) {
        const auto beats = Documents(messages, station.Topic("heartbeat"));
        return Documents(messages, station.Topic("result")).size() >= 2 &&
               std::any_of(beats.begin(), beats.end(),
                           [](const nlohmann::json& beat) { return beat.at("ACKNOWLEDGED") == 4; });
    })) << Console(*forwarder);
    const auto messages = consumer.Messages();

    const auto results = Documents(messages, station.Topic("result"));
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].at("ID"), 1);
    EXPECT_EQ(results[0].at("X"), *measured.content.x);
    EXPECT_EQ(results[0].at("STATION"), "content");
    EXPECT_EQ(results[0].at("PICTURE_SHA256"), stationresults::Hex(*measured.picture.sha256));
    EXPECT_EQ(results[0].at("CHAIN_HASH"), stationresults::Hex(measured.chainHash));
    EXPECT_EQ(results[1].at("ID"), 4);
    EXPECT_EQ(results[1].at("KIND"), "AUTOMEASURE");
    EXPECT_EQ(results[1].at("PICTURE_SHA256"), nullptr);

    // The picture as stored, byte for byte; only the record that has one.
    const auto picture = std::find_if(messages.begin(), messages.end(), [&](const auto& message) {
        return message.topic.rfind(station.Topic("picture/"), 0) == 0;
    });
    ASSERT_NE(picture, messages.end());
    EXPECT_EQ(picture->topic, station.Topic("picture/1"));
    const stationresults::Bytes bytes(picture->payload.begin(), picture->payload.end());
    EXPECT_EQ(stationresults::Sha256(bytes), *measured.picture.sha256);

    const auto events = Documents(messages, station.Topic("events"));
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].at("ID"), 2);
    EXPECT_EQ(events[0].at("KIND"), "CALIBRATE");
    EXPECT_EQ(events[1].at("KIND"), "SKIPPED");
    EXPECT_EQ(events[1].at("FROM_ID"), 3);
    EXPECT_EQ(events[1].at("TO_ID"), 3);
    EXPECT_EQ(testsupport::Count(forwarder->Errors(), "record 3 cannot be read"), 1u)
        << Console(*forwarder);

    const auto beats = Documents(messages, station.Topic("heartbeat"));
    const nlohmann::json& beat = beats.back();
    EXPECT_EQ(beat.at("LAST_ID"), last.id);
    EXPECT_EQ(beat.at("BACKLOG"), 0);
    EXPECT_EQ(beat.at("CORE"), "running");
    EXPECT_EQ(beat.at("CAMERA"), "up");
    EXPECT_EQ(beat.at("SCALES"), "down");
    EXPECT_GT(beat.at("FREE_DISK_BYTES").get<std::int64_t>(), 0);
}

// The pictures are files beside the log, outside its signatures. Only a picture that is the one
// its record names goes out; any other costs that record its picture and a line, never the stream.
TEST_F(ForwardContent, OnlyThePictureTheRecordNamesIsSent) {
    fleet::MosquittoBroker broker(dir / "broker");
    broker.Start();
    std::filesystem::create_directory(dir / "station");
    fleet::SyntheticStation station(dir / "station", "shots", broker.Address(),
                                    "pictures = true\n");
    std::vector<stationresults::Record> records;
    for (int i = 0; i < 5; ++i) {
        records.push_back(station.Append(RecordKind::kMeasure, 3000 + i));
    }
    const auto file = [&](int index) {
        return stationresults::PictureFilePath(station.Database(), records[index].id,
                                               records[index].picture.format);
    };
    // 1 intact; 2 other bytes; 3 pruned; 4 a link (never followed); 5 intact.
    testsupport::WriteFile(file(1), std::string(3001, 'x'));
    std::filesystem::remove(file(2));
    std::filesystem::remove(file(3));
    std::filesystem::create_symlink(file(0), file(3));

    fleet::MqttSubscriber consumer(Everything(broker));
    ASSERT_TRUE(consumer.WaitSubscribed());
    const auto forwarder = StartForwarder(station);
    ASSERT_TRUE(consumer.WaitFor([&](const std::vector<fleet::Received>& messages) {
        return forwardtest::ArrivalsOn(messages, station.Topic("result")).ids.size() >= 5;
    })) << Console(*forwarder);
    const auto messages = consumer.Messages();
    EXPECT_EQ(forwardtest::ArrivalsOn(messages, station.Topic("result")).ids,
              forwardtest::FirstIds(5));
    std::vector<std::string> pictures;
    for (const fleet::Received& message : messages) {
        if (message.topic.rfind(station.Topic("picture/"), 0) == 0) {
            pictures.push_back(message.topic);
            const stationresults::Bytes bytes(message.payload.begin(), message.payload.end());
            const std::int64_t id = std::stoll(message.topic.substr(message.topic.rfind('/') + 1));
            EXPECT_EQ(stationresults::Sha256(bytes), *records[id - 1].picture.sha256)
                << message.topic;
        }
    }
    EXPECT_EQ(pictures,
              (std::vector<std::string>{station.Topic("picture/1"), station.Topic("picture/5")}));
    const std::string errors = forwarder->Errors();
    EXPECT_EQ(testsupport::Count(errors, "the picture of record 2 is not the one the record names"),
              1u)
        << errors;
    EXPECT_EQ(testsupport::Count(errors, "the picture of record 4 cannot be read"), 1u) << errors;
    EXPECT_EQ(testsupport::Count(errors, "the picture of record 3"), 0u) << errors;
}

// A broker that will not take the results (its access rules) is not a broker that took them: the
// forwarder says so once, keeps trying, and never counts those records as delivered.
TEST_F(ForwardContent, MessagesTheBrokerRefusesAreNotCountedAsDelivered) {
    // Anonymous clients may publish the status and heartbeat, nothing else.
    testsupport::WriteFile(dir / "acl",
                           "topic write fleet/acl/status\ntopic write fleet/acl/heartbeat\n");
    fleet::BrokerOptions options;
    options.aclFile = dir / "acl";
    fleet::MosquittoBroker broker(dir / "broker", options);
    broker.Start();
    std::filesystem::create_directory(dir / "station");
    fleet::SyntheticStation station(dir / "station", "acl", broker.Address());
    station.Append();
    station.Append();

    const auto forwarder = StartForwarder(station);
    const std::string problem = "refused the message on fleet/acl/result: Not authorized";
    ASSERT_TRUE(forwarder->WaitForErrors(problem)) << Console(*forwarder);
    EXPECT_TRUE(testsupport::WaitFor([&] {
        return testsupport::Count(broker.Log(), "New connection from 127.0.0.1") >= 3;
    })) << broker.Log();
    EXPECT_EQ(testsupport::Count(forwarder->Errors(), problem), 1u) << Console(*forwarder);
    const auto state = stationforward::ReadState(station.StateFile());
    ASSERT_TRUE(state);
    EXPECT_EQ(state->acknowledged, 0);
    EXPECT_FALSE(forwarder->WaitExit(std::chrono::milliseconds(0)));
}

// The core's side: commits with pictures and housekeeping (pruning, checkpoints) run while the
// forwarder reads the same log as fast as it can. A reader that held the writer up would show as
// a commit waiting seconds for the database's lock (or failing after its busy time-out).
TEST_F(ForwardContent, TheCoreIsNeverHeldUp) {
    constexpr int kRecords = 200;
    fleet::MosquittoBroker broker(dir / "broker");
    broker.Start();
    std::filesystem::create_directory(dir / "station");
    fleet::SyntheticStation station(dir / "station", "busy", broker.Address(), "pictures = true\n");
    fleet::MqttSubscriber consumer(Everything(broker));
    ASSERT_TRUE(consumer.WaitSubscribed());
    const auto forwarder = StartForwarder(station);
    ASSERT_TRUE(forwarder->WaitForOutput("connected to the broker")) << Console(*forwarder);

    auto slowest = std::chrono::steady_clock::duration::zero();
    for (int i = 0; i < kRecords; ++i) {
        const auto begin = std::chrono::steady_clock::now();
        ASSERT_NO_THROW(station.Append(RecordKind::kMeasure, 100000));
        if (i % 20 == 19) {
            ASSERT_NO_THROW(station.Writer().Housekeep());
        }
        slowest = std::max(slowest, std::chrono::steady_clock::now() - begin);
    }
    ASSERT_TRUE(consumer.WaitFor([&](const std::vector<fleet::Received>& messages) {
        return forwardtest::ArrivalsOn(messages, station.Topic("result")).ids.size() >= kRecords;
    })) << Console(*forwarder);
    EXPECT_LT(slowest, std::chrono::seconds(2));
    std::cout << "slowest commit: "
              << std::chrono::duration_cast<std::chrono::milliseconds>(slowest).count() << " ms\n";
}

}  // namespace
