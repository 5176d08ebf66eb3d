/*
 * Wraps one libmosquitto client at a time in a small state machine (idle, connecting, connected)
 * that is driven from outside: the caller polls Socket(), hands the readiness to Service(), and
 * drains TakeEvents(). libmosquitto's callbacks run inside the loop calls that Service and Close
 * make; they find the link through the client's userdata pointer, and they only set state_,
 * refusal_, lastError_ or queue LinkEvents. Fail and Drop destroy the client, so every Connect
 * builds a fresh one. Publish records each QoS 1 packet ID in awaited_, OnPublish removes it and
 * turns the broker's reason code into an acknowledgement or a refusal, and Close waits on that set
 * before disconnecting normally.
 */
#include "MqttLink.h"

#include <mqtt_protocol.h>
#include <poll.h>

#include <cerrno>
#include <cstring>

namespace stationforward {

namespace {

// libmosquitto's global set-up, once for the process.
void InitialiseLibrary() {
    // A function-local static is built on the first call only, and is destroyed at process exit,
    // which runs mosquitto_lib_cleanup once after every link.
    static const struct Library {
        Library() { mosquitto_lib_init(); }
        ~Library() { mosquitto_lib_cleanup(); }
        Library(const Library&) = delete;
        Library& operator=(const Library&) = delete;
    } library;
}

std::string SystemError(int error) {
    char buffer[256];
    // Assigns the returned char* to a string, as the GNU strerror_r returns; that pointer may
    // point to a static text rather than into buffer.
    return strerror_r(error, buffer, sizeof buffer);
}

// libmosquitto's texts for its errors and for MQTT's reason codes, without their full stops, to
// stand inside a line of ours.
std::string ErrorText(int code) {
    std::string text = mosquitto_strerror(code);
    while (!text.empty() && text.back() == '.') {
        text.pop_back();
    }
    return text;
}

std::string ReasonText(int code) {
    std::string text = mosquitto_reason_string(code);
    while (!text.empty() && text.back() == '.') {
        text.pop_back();
    }
    return text;
}

const char* OrNull(const std::string& text) {
    // An unset option reaches libmosquitto as NULL, so a username with no password_file sends the
    // username alone, and a CA file with no client certificate uses none.
    return text.empty() ? nullptr : text.c_str();
}

}  // namespace

MqttLink::MqttLink(LinkOptions options) : options_(std::move(options)) {
    InitialiseLibrary();
    // A colon can only come from an IPv6 literal, which is bracketed: host ::1 and port 8883 give
    // [::1]:8883. broker_ is used only in texts; the connection itself takes host and port.
    const bool v6 = options_.host.find(':') != std::string::npos;
    broker_ =
        (v6 ? "[" + options_.host + "]" : options_.host) + ":" + std::to_string(options_.port);
}

MqttLink::~MqttLink() {
    if (client_ != nullptr) {
        mosquitto_destroy(client_);
    }
}

void MqttLink::Connect() {
    // Drop destroys any earlier client first, so no callback of an old connection can touch the
    // state this attempt starts from.
    Drop();
    events_.clear();
    refusal_.clear();
    lastError_.clear();
    awaited_.clear();
    // The link itself is the userdata that every static callback casts back; it cannot be copied
    // or moved, so that pointer stays valid while the client lives.
    client_ = mosquitto_new(options_.clientId.c_str(), true, this);
    if (client_ == nullptr) {
        Fail("cannot make an MQTT client: " + SystemError(errno));
        return;
    }
    mosquitto_int_option(client_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    mosquitto_int_option(client_, MOSQ_OPT_SEND_MAXIMUM, options_.sendMaximum);
    // Each record is a small message that should leave at once, not wait for the next.
    mosquitto_int_option(client_, MOSQ_OPT_TCP_NODELAY, 1);
    mosquitto_connect_v5_callback_set(client_, &MqttLink::OnConnect);
    mosquitto_disconnect_v5_callback_set(client_, &MqttLink::OnDisconnect);
    mosquitto_publish_v5_callback_set(client_, &MqttLink::OnPublish);
    mosquitto_log_callback_set(client_, &MqttLink::OnLog);

    // QoS 1 and retained, so a broker that loses the link without a normal disconnection publishes
    // the offline status and keeps it for later subscribers.
    int rc = mosquitto_will_set_v5(client_, options_.willTopic.c_str(),
                                   static_cast<int>(options_.willPayload.size()),
                                   options_.willPayload.data(), 1, true, nullptr);
    // Each step runs only when the ones before it succeeded. A TLS failure returns with its own
    // message; any other failure falls through to the generic one below.
    if (rc == MOSQ_ERR_SUCCESS && !options_.username.empty()) {
        rc = mosquitto_username_pw_set(client_, options_.username.c_str(),
                                       OrNull(options_.password));
    }
    if (rc == MOSQ_ERR_SUCCESS && !options_.caFile.empty()) {
        rc = mosquitto_tls_set(client_, options_.caFile.c_str(), nullptr, OrNull(options_.certFile),
                               OrNull(options_.keyFile), nullptr);
        if (rc != MOSQ_ERR_SUCCESS) {
            Fail("cannot use the TLS files (ca_file, cert_file, key_file): " + ErrorText(rc));
            return;
        }
    }
    if (rc != MOSQ_ERR_SUCCESS) {
        Fail("cannot set up the MQTT client: " + ErrorText(rc));
        return;
    }

    // The state and the start time are set before the asynchronous connect, so Service can time
    // out an attempt that the broker never answers.
    state_ = State::kConnecting;
    attemptStart_ = std::chrono::steady_clock::now();
    // Cleared so that an errno reported for MOSQ_ERR_ERRNO comes from this call only, not from an
    // earlier one.
    errno = 0;
    rc = mosquitto_connect_bind_async(client_, options_.host.c_str(), options_.port,
                                      options_.keepaliveSeconds, nullptr);
    if (rc == MOSQ_ERR_SUCCESS) {
        return;
    }
    if (rc == MOSQ_ERR_ERRNO) {
        Fail("cannot reach the broker at " + broker_ + ": " + SystemError(errno));
    } else if (rc == MOSQ_ERR_EAI) {
        Fail("cannot find the address of the broker's host " + options_.host);
    } else if (rc == MOSQ_ERR_TLS) {
        Fail("TLS with the broker at " + broker_ +
             " failed: " + (lastError_.empty() ? "no detail" : lastError_));
    } else {
        Fail("cannot connect to the broker at " + broker_ + ": " + ErrorText(rc));
    }
}

int MqttLink::Socket() const {
    return client_ == nullptr ? -1 : mosquitto_socket(client_);
}

bool MqttLink::WantsWrite() const {
    return client_ != nullptr && mosquitto_want_write(client_);
}

void MqttLink::Service(bool readable, bool writable) {
    // After OnDisconnect or Fail the link is idle and there is nothing to read, write or time out.
    if (client_ == nullptr || state_ == State::kIdle) {
        return;
    }
    // A failed read or write closes the socket; libmosquitto reports some of those through
    // OnDisconnect, which makes the link idle, and others (TLS during a connection) only here.
    int rc = MOSQ_ERR_SUCCESS;
    // Runs a loop function only while every earlier step succeeded, no callback has made the link
    // idle, and the socket is still open; rc keeps the first failure.
    const auto step = [&](int (*loop)(mosquitto*)) {
        if (rc == MOSQ_ERR_SUCCESS && state_ != State::kIdle && Socket() >= 0) {
            errno = 0;
            rc = loop(client_);
        }
    };
    if (readable) {
        step([](mosquitto* client) { return mosquitto_loop_read(client, 1); });
    }
    if (writable) {
        step([](mosquitto* client) { return mosquitto_loop_write(client, 1); });
    }
    // Runs even when the socket is neither readable nor writable, since keepalive pings and
    // libmosquitto's own time-outs depend on it.
    step([](mosquitto* client) { return mosquitto_loop_misc(client); });
    // OnDisconnect has already queued a kClosed event, and returning here keeps a second one from
    // being added.
    if (state_ == State::kIdle) {
        return;
    }
    // Covers failures that libmosquitto does not report through OnDisconnect: a failed loop call,
    // or a socket closed with no callback.
    if (rc != MOSQ_ERR_SUCCESS || Socket() < 0) {
        Fail(Lost(rc));
        return;
    }
    // Example: with a 15 s connectTimeout, the first Service after 15 s of an attempt with no
    // CONNACK fails it as "... within 15 s". duration_cast truncates, so a 1500 ms timeout reads
    // "1 s".
    if (state_ == State::kConnecting &&
        std::chrono::steady_clock::now() - attemptStart_ > options_.connectTimeout) {
        const auto seconds =
            std::chrono::duration_cast<std::chrono::seconds>(options_.connectTimeout).count();
        Fail("no answer from the broker at " + broker_ + " within " + std::to_string(seconds) +
             " s");
    }
}

std::vector<LinkEvent> MqttLink::TakeEvents() {
    std::vector<LinkEvent> taken;
    // Swapping hands over the queued events and leaves events_ empty, so each event is taken
    // exactly once.
    taken.swap(events_);
    return taken;
}

std::optional<int> MqttLink::Publish(const std::string& topic, const void* data, std::size_t size,
                                     int qos, bool retain, std::string& problem, bool* tooLarge) {
    // A link that is still connecting refuses too; messages are only queued once the broker has
    // accepted the connection.
    if (state_ != State::kConnected) {
        problem = "not connected";
        return std::nullopt;
    }
    int mid = 0;
    const int rc = mosquitto_publish_v5(client_, &mid, topic.c_str(), static_cast<int>(size), data,
                                        qos, retain, nullptr);
    // Written on every call, so a successful publish leaves false.
    if (tooLarge != nullptr) {
        *tooLarge = rc == MOSQ_ERR_OVERSIZE_PACKET || rc == MOSQ_ERR_PAYLOAD_SIZE;
    }
    if (rc != MOSQ_ERR_SUCCESS) {
        problem = ErrorText(rc);
        return std::nullopt;
    }
    // Only QoS 1 and above await an acknowledgement; OnPublish finds no entry for a QoS 0 message
    // and ignores it.
    if (qos > 0) {
        awaited_.insert(mid);
    }
    return mid;
}

void MqttLink::Close(std::chrono::milliseconds timeout) {
    if (state_ == State::kConnected) {
        // Each round polls for at most 50 ms and services the socket. The loop ends when all
        // messages are acknowledged, the link drops, or the timeout passes.
        const auto until = std::chrono::steady_clock::now() + timeout;
        while (!awaited_.empty() && state_ == State::kConnected &&
               std::chrono::steady_clock::now() < until) {
            // POLLOUT is asked for only while libmosquitto holds unsent data, so that the poll
            // does not return at once on a writable socket with nothing to send.
            pollfd socket{Socket(), static_cast<short>(POLLIN | (WantsWrite() ? POLLOUT : 0)), 0};
            poll(&socket, 1, 50);
            // Errors and hang-ups count as readable, so the read inside Service meets the closed
            // socket and reports it.
            Service((socket.revents & (POLLIN | POLLERR | POLLHUP)) != 0,
                    (socket.revents & POLLOUT) != 0);
        }
    }
    if (state_ == State::kConnected) {
        // A normal disconnection: the broker forgets the last will.
        mosquitto_disconnect_v5(client_, MQTT_RC_NORMAL_DISCONNECTION, nullptr);
        // One write pushes out the DISCONNECT packet before Drop destroys the client; nothing
        // waits for the broker's side.
        mosquitto_loop_write(client_, 1);
    }
    // Runs in every state, so after Close the link is idle and has no client.
    Drop();
}

void MqttLink::Drop() {
    if (client_ != nullptr) {
        mosquitto_destroy(client_);
        client_ = nullptr;
    }
    state_ = State::kIdle;
    // Unacknowledged() reads zero after any drop, because nothing of the old client's packets can
    // still be acknowledged.
    awaited_.clear();
}

void MqttLink::Fail(const std::string& problem) {
    Drop();
    // A kClosed event carries packet ID 0, since it concerns no single message.
    events_.push_back({LinkEvent::Kind::kClosed, 0, problem});
}

void MqttLink::OnConnect(mosquitto* /*client*/, void* self, int reason, int /*flags*/,
                         const mosquitto_property* /*properties*/) {
    auto* link = static_cast<MqttLink*>(self);
    // A refusal leaves the state as it is; libmosquitto then disconnects, and OnDisconnect reports
    // refusal_ in place of its own code.
    if (reason == MQTT_RC_SUCCESS) {
        link->state_ = State::kConnected;
        link->events_.push_back({LinkEvent::Kind::kConnected, 0, ""});
        return;
    }
    link->refusal_ =
        "the broker at " + link->broker_ + " refused the connection: " + ReasonText(reason);
    if (reason == MQTT_RC_BAD_USERNAME_OR_PASSWORD || reason == MQTT_RC_NOT_AUTHORIZED) {
        link->refusal_ += " (see username and password_file)";
    }
}

void MqttLink::OnDisconnect(mosquitto* /*client*/, void* self, int reason,
                            const mosquitto_property* /*properties*/) {
    auto* link = static_cast<MqttLink*>(self);
    std::string problem;
    // Order of precedence: the broker's refusal, then a non-zero disconnection code, else an empty
    // problem for a disconnection that was asked for.
    if (!link->refusal_.empty()) {
        problem = link->refusal_;
    } else if (reason != MOSQ_ERR_SUCCESS) {
        problem = link->Lost(reason);
    }
    // Set idle only after Lost has run, because Lost chooses between "lost the connection" and
    // "cannot reach" by the state the link was in.
    link->state_ = State::kIdle;
    link->events_.push_back({LinkEvent::Kind::kClosed, 0, problem});
}

std::string MqttLink::Lost(int code) const {
    std::string what = state_ == State::kConnected
                           ? "lost the connection to the broker at " + broker_
                           : "cannot reach the broker at " + broker_;
    // A TLS failure takes precedence and quotes the last error line that OnLog kept, since the
    // code alone says nothing of the cause.
    if (code == MOSQ_ERR_TLS) {
        return "TLS with the broker at " + broker_ +
               " failed: " + (lastError_.empty() ? "no detail" : lastError_);
    }
    if (code == MOSQ_ERR_SUCCESS) {
        return what;
    }
    // errno is zeroed before each loop call and before connecting, so a leftover value from
    // elsewhere is never quoted.
    if (code == MOSQ_ERR_ERRNO && errno != 0) {
        return what + ": " + SystemError(errno);
    }
    // Codes from 1 to 127 are taken as libmosquitto error numbers and the rest as MQTT reason
    // codes; code 135 (0x87), for example, goes to ReasonText.
    if (code > 0 && code < 128) {
        return what + ": " + ErrorText(code);
    }
    return what + ": " + ReasonText(code);
}

void MqttLink::OnPublish(mosquitto* /*client*/, void* self, int mid, int reason,
                         const mosquitto_property* /*properties*/) {
    auto* link = static_cast<MqttLink*>(self);
    // Called for QoS 0 messages too, as soon as they are written: those wait for nothing.
    if (link->awaited_.erase(mid) == 0) {
        return;
    }
    // Codes from 0x80 up are refusals; below, "no matching subscribers" included, the broker took
    // it.
    if (reason >= 0x80) {
        link->events_.push_back({LinkEvent::Kind::kRefused, mid, ReasonText(reason)});
        return;
    }
    link->events_.push_back({LinkEvent::Kind::kAcknowledged, mid, ""});
}

void MqttLink::OnLog(mosquitto* /*client*/, void* self, int level, const char* text) {
    // Only error-level lines are kept, each replacing the one before, so the TLS messages quote
    // the latest one.
    if (level == MOSQ_LOG_ERR && text != nullptr) {
        static_cast<MqttLink*>(self)->lastError_ = text;
    }
}

}  // namespace stationforward
