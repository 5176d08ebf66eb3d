/*
 * Wraps a libmosquitto client whose network loop runs on a thread of its own from construction
 * until destruction. On each connect, the client subscribes to every filter at QoS 1, and the
 * subscription's acknowledgment wakes WaitSubscribed. Each message is timestamped and handed to
 * the optional callback on the loop's thread. When keep is set, the message is also stored, which
 * wakes WaitFor. One mutex and condition variable guard the subscribed flag and the stored
 * messages.
 */
#include "MqttSubscriber.h"

#include <stdexcept>

namespace fleet {

MqttSubscriber::MqttSubscriber(SubscriberOptions options) : options_(std::move(options)) {
    mosquitto_lib_init();
    const bool session = !options_.sessionId.empty();
    // A session ID becomes the client ID with clean_session off, so the broker keeps the
    // subscriptions and queued QoS 1 messages while the client is away. Without one, the library
    // picks an ID and a clean session is used. `this` is the callbacks' user data, so the object
    // must stay where it was built.
    client_ = mosquitto_new(session ? options_.sessionId.c_str() : nullptr, !session, this);
    if (client_ == nullptr) {
        throw std::runtime_error("cannot make an MQTT client");
    }
    mosquitto_connect_callback_set(client_, &MqttSubscriber::OnConnect);
    mosquitto_subscribe_callback_set(client_, &MqttSubscriber::OnSubscribe);
    mosquitto_message_callback_set(client_, &MqttSubscriber::OnMessage);
    // Reconnects are tried every second, with no backoff.
    mosquitto_reconnect_delay_set(client_, 1, 1, false);
    // Nagle's algorithm is turned off so small messages are not held back, which would add to the
    // measured latency.
    mosquitto_int_option(client_, MOSQ_OPT_TCP_NODELAY, 1);
    if (!options_.username.empty()) {
        mosquitto_username_pw_set(client_, options_.username.c_str(), options_.password.c_str());
    }
    if (!options_.caFile.empty()) {
        mosquitto_tls_set(client_, options_.caFile.c_str(), nullptr, nullptr, nullptr, nullptr);
    }
    // The loop runs on loop_ while other threads call into the same client.
    mosquitto_threaded_set(client_, true);
    // 30 s is the keepalive. The connection itself is made by the loop thread started next.
    mosquitto_connect_async(client_, options_.host.c_str(), options_.port, 30);
    loop_ = std::thread([this] { mosquitto_loop_forever(client_, 100, 1); });
}

MqttSubscriber::~MqttSubscriber() {
    // Disconnecting makes mosquitto_loop_forever return so the join can finish, and the client is
    // destroyed only after its thread has ended.
    mosquitto_disconnect(client_);
    loop_.join();
    mosquitto_destroy(client_);
    mosquitto_lib_cleanup();
}

void MqttSubscriber::OnConnect(mosquitto* client, void* self, int reason) {
    const auto* subscriber = static_cast<MqttSubscriber*>(self);
    // A refused connection subscribes to nothing. Subscribing on every successful connect restores
    // the filters after a reconnect without a session.
    if (reason != 0) {
        return;
    }
    for (const std::string& filter : subscriber->options_.filters) {
        mosquitto_subscribe(client, nullptr, filter.c_str(), 1);
    }
}

void MqttSubscriber::OnSubscribe(mosquitto* /*client*/, void* self, int /*mid*/, int /*count*/,
                                 const int* /*granted*/) {
    auto* subscriber = static_cast<MqttSubscriber*>(self);
    std::lock_guard<std::mutex> guard(subscriber->mutex_);
    // The flag is set on the first acknowledgment, whatever QoS was granted. With several filters,
    // WaitSubscribed may therefore return before all are acknowledged.
    subscriber->subscribed_ = true;
    subscriber->changed_.notify_all();
}

void MqttSubscriber::OnMessage(mosquitto* /*client*/, void* self,
                               const mosquitto_message* message) {
    auto* subscriber = static_cast<MqttSubscriber*>(self);
    Received received;
    // The arrival time is taken before any copying, so latencies include none of this handler's
    // work.
    received.at = std::chrono::steady_clock::now();
    received.topic = message->topic;
    received.payload.assign(static_cast<const char*>(message->payload),
                            static_cast<std::size_t>(message->payloadlen));
    received.retained = message->retain;
    // The callback runs on the loop thread without the mutex held, so a slow callback delays every
    // later message.
    if (subscriber->options_.onMessage) {
        subscriber->options_.onMessage(received);
    }
    if (subscriber->options_.keep) {
        std::lock_guard<std::mutex> guard(subscriber->mutex_);
        subscriber->messages_.push_back(std::move(received));
        subscriber->changed_.notify_all();
    }
}

bool MqttSubscriber::WaitSubscribed(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> guard(mutex_);
    return changed_.wait_for(guard, timeout, [this] { return subscribed_; });
}

std::vector<Received> MqttSubscriber::Messages() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return messages_;
}

bool MqttSubscriber::WaitFor(const std::function<bool(const std::vector<Received>&)>& condition,
                             std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> guard(mutex_);
    // The condition is checked under the mutex at every wake, so messages_ does not change while
    // it runs.
    return changed_.wait_for(guard, timeout, [&] { return condition(messages_); });
}

}  // namespace fleet
