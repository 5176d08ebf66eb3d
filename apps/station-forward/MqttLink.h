// One connection at a time to the MQTT broker, over libmosquitto, driven by the forwarder's own
// poll loop (no thread of libmosquitto's): the forwarder polls Socket(), calls Service() and acts
// on the events it takes. Every attempt starts from a fresh client, so nothing of a connection
// that failed (queued messages, acknowledgements) leaks into the next: after a reconnection the
// forwarder sends again everything the broker has not acknowledged.
//
// MQTT 5, so that the broker says when it refuses a message (a QoS 1 acknowledgement with a
// reason code); over MQTT 3.1.1 a broker drops a message it refuses and acknowledges it all the
// same, and the record would count as delivered.
#pragma once

#include <mosquitto.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace stationforward {

struct LinkOptions {
    std::string host;
    int port = 1883;
    std::string clientId;
    // TLS when caFile is set; the client certificate and key are optional.
    std::string caFile;
    std::string certFile;
    std::string keyFile;
    std::string username;
    std::string password;
    // The retained last will.
    std::string willTopic;
    std::string willPayload;
    int keepaliveSeconds = 30;
    // How long a connection may take to be accepted.
    std::chrono::milliseconds connectTimeout = std::chrono::seconds(15);
    // QoS 1 messages in flight at once.
    int sendMaximum = 100;
};

struct LinkEvent {
    enum class Kind {
        kConnected,
        // The connection ended or the attempt failed; `problem` says why (empty when asked for).
        kClosed,
        // The broker took the message `mid`.
        kAcknowledged,
        // The broker refused the message `mid`; `problem` says why.
        kRefused,
    };
    Kind kind = Kind::kClosed;
    int mid = 0;
    std::string problem;
};

class MqttLink {
  public:
    explicit MqttLink(LinkOptions options);
    ~MqttLink();
    MqttLink(const MqttLink&) = delete;
    MqttLink& operator=(const MqttLink&) = delete;

    // Starts an attempt, dropping any connection there is. An attempt that fails at once (no
    // route, refused, TLS) gives a kClosed event.
    void Connect();
    bool Connected() const { return state_ == State::kConnected; }
    bool Idle() const { return state_ == State::kIdle; }
    // The socket to poll, -1 when there is none; poll it for writing as well when WantsWrite().
    int Socket() const;
    bool WantsWrite() const;
    // Reads and writes what the socket allows, keeps the connection alive, gives up an attempt
    // that takes too long.
    void Service(bool readable, bool writable);
    std::vector<LinkEvent> TakeEvents();

    // Queues a message; returns its packet ID, or nothing (and the reason in `problem`) when it
    // cannot be sent now. `tooLarge` tells a message the broker would not take at its size.
    std::optional<int> Publish(const std::string& topic, const void* data, std::size_t size,
                               int qos, bool retain, std::string& problem,
                               bool* tooLarge = nullptr);
    // Says goodbye to the broker (no last will) and waits up to `timeout` for the messages in
    // flight to be acknowledged first.
    void Close(std::chrono::milliseconds timeout);
    // Drops the connection at once; the broker publishes the last will.
    void Drop();
    // Messages published and not yet acknowledged.
    std::size_t Unacknowledged() const { return awaited_.size(); }

    const std::string& Broker() const { return broker_; }

  private:
    enum class State { kIdle, kConnecting, kConnected };

    static void OnConnect(mosquitto* client, void* self, int reason, int flags,
                          const mosquitto_property* properties);
    static void OnDisconnect(mosquitto* client, void* self, int reason,
                             const mosquitto_property* properties);
    static void OnPublish(mosquitto* client, void* self, int mid, int reason,
                          const mosquitto_property* properties);
    static void OnLog(mosquitto* client, void* self, int level, const char* text);

    void Fail(const std::string& problem);
    std::string Lost(int code) const;

    LinkOptions options_;
    std::string broker_;
    mosquitto* client_ = nullptr;
    State state_ = State::kIdle;
    std::chrono::steady_clock::time_point attemptStart_;
    // The broker's refusal of the connection, reported in place of the disconnection it causes.
    std::string refusal_;
    // libmosquitto's last error line, which holds what TLS found wrong.
    std::string lastError_;
    // QoS 1 messages not yet acknowledged.
    std::unordered_set<int> awaited_;
    std::vector<LinkEvent> events_;
};

}  // namespace stationforward
