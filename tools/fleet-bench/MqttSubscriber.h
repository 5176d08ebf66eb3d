// A consumer of a broker's messages for the forwarder's tests and fleet-bench: subscribes to topic
// filters with QoS 1, keeps every message with the moment it arrived, and reconnects by itself
// when the broker goes away. With a session of its own (a fixed client ID, no clean start) the
// broker keeps the messages that come while it is away, as a warehouse system's consumer would.
#pragma once

#include <mosquitto.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Wait.h"

namespace fleet {

struct Received {
    std::string topic;
    std::string payload;
    bool retained = false;
    std::chrono::steady_clock::time_point at;
};

struct SubscriberOptions {
    std::string host = "127.0.0.1";
    int port = 1883;
    std::vector<std::string> filters;
    // Empty: a clean session under a name of the broker's choosing.
    std::string sessionId;
    std::string caFile;
    std::string username;
    std::string password;
    // Called on libmosquitto's thread for each message, before it is kept; for figures taken the
    // moment a message arrives.
    std::function<void(const Received&)> onMessage;
    // Keep the messages (tests); a benchmark that counts in onMessage may not.
    bool keep = true;
};

class MqttSubscriber {
  public:
    // Connects and subscribes in the background; Subscribed() tells when it is ready.
    explicit MqttSubscriber(SubscriberOptions options);
    ~MqttSubscriber();
    MqttSubscriber(const MqttSubscriber&) = delete;
    MqttSubscriber& operator=(const MqttSubscriber&) = delete;

    // Waits until the broker has granted the subscriptions.
    bool WaitSubscribed(std::chrono::milliseconds timeout = harness::kPatience);
    std::vector<Received> Messages() const;
    // Waits until `condition` holds for the messages kept so far.
    bool WaitFor(const std::function<bool(const std::vector<Received>&)>& condition,
                 std::chrono::milliseconds timeout = harness::kPatience);

  private:
    static void OnConnect(mosquitto* client, void* self, int reason);
    static void OnSubscribe(mosquitto* client, void* self, int mid, int count, const int* granted);
    static void OnMessage(mosquitto* client, void* self, const mosquitto_message* message);

    SubscriberOptions options_;
    mosquitto* client_ = nullptr;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool subscribed_ = false;
    std::vector<Received> messages_;
    // Runs libmosquitto's loop. A thread of our own rather than mosquitto_loop_start's, whose
    // stop cancels the thread wherever it is: the loop ends by itself once disconnect is asked.
    std::thread loop_;
};

}  // namespace fleet
