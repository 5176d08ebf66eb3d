/*
 * Fans server-sent events out to open streams. Each publish stores a numbered message in a bounded
 * backlog and wakes suspended streams. Each stream keeps a cursor of the last sequence it sent,
 * and Take returns what it has missed or suspends it when there is nothing. One mutex guards the
 * hub and each stream's state, and a stream unregisters in its destructor, so the hub must outlive
 * its streams.
 */
#include "EventHub.h"

namespace stationweb {

namespace {

// How long a page waits before it reconnects to a stream that ended.
constexpr const char* kRetry = "retry: 3000\n\n";

std::string Message(const std::string& event, const std::string& data) {
    return "event: " + event + "\ndata: " + data + "\n\n";
}

}  // namespace

EventHub::Stream::Stream(EventHub& hub, std::uint64_t cursor, std::string opening,
                         std::function<void()> suspend, std::function<void()> resume)
    : hub_(hub),
      cursor_(cursor),
      opening_(std::move(opening)),
      suspend_(std::move(suspend)),
      resume_(std::move(resume)),
      lastWrite_(Clock::now()) {}

EventHub::Stream::~Stream() {
    const std::lock_guard<std::mutex> lock(hub_.mutex_);
    hub_.streams_.erase(this);
}

std::optional<std::string> EventHub::Stream::Take() {
    const std::lock_guard<std::mutex> lock(hub_.mutex_);
    if (hub_.stopped_) {
        return std::nullopt;
    }
    std::string text = std::move(opening_);
    // A moved-from string is left in an unspecified state, so the clear is what makes the opening
    // go out only once.
    opening_.clear();
    if (hub_.sequence_ > cursor_) {
        // When the backlog no longer holds cursor_ + 1, the page is told to resync: cursor 10 with
        // the oldest kept event at 12 has lost event 11.
        if (hub_.events_.empty() || hub_.events_.front().sequence > cursor_ + 1) {
            text += Message("resync", "{}");
        } else {
            for (const Event& event : hub_.events_) {
                if (event.sequence > cursor_) {
                    text += event.text;
                }
            }
        }
        cursor_ = hub_.sequence_;
    }
    const Clock::time_point now = Clock::now();
    if (text.empty() && now - lastWrite_ >= kQuiet) {
        // A line starting with a colon is an SSE comment, sent after kQuiet of silence to keep the
        // connection alive.
        text = ":\n\n";
    }
    if (text.empty()) {
        suspended_ = true;
        // Suspend and resume callbacks run with the hub mutex held, so they must not call back
        // into the hub.
        suspend_();
    } else {
        lastWrite_ = now;
    }
    return text;
}

std::unique_ptr<EventHub::Stream> EventHub::Open(std::function<void()> suspend,
                                                 std::function<void()> resume) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (stopped_ || streams_.size() >= kMaxStreams) {
        return nullptr;
    }
    std::string opening = kRetry;
    if (!status_.empty()) {
        opening += Message("status", status_);
    }
    // A new stream starts at the current sequence, so it gets only later events, plus the retry
    // line and the last status.
    std::unique_ptr<Stream> stream(
        new Stream(*this, sequence_, std::move(opening), std::move(suspend), std::move(resume)));
    streams_.insert(stream.get());
    return stream;
}

void EventHub::Publish(const std::string& event, const std::string& data) {
    const std::lock_guard<std::mutex> lock(mutex_);
    PublishLocked(event, data);
}

void EventHub::PublishStatus(const std::string& data) {
    const std::lock_guard<std::mutex> lock(mutex_);
    status_ = data;
    PublishLocked("status", data);
}

void EventHub::PublishLocked(const std::string& event, const std::string& data) {
    // Sequences start at 1, so a stream opened on an empty hub, at cursor 0, still takes the first
    // event.
    events_.push_back({++sequence_, Message(event, data)});
    while (events_.size() > kBacklog) {
        events_.pop_front();
    }
    ResumeAllLocked();
}

void EventHub::ResumeAllLocked() {
    for (Stream* stream : streams_) {
        if (stream->suspended_) {
            stream->suspended_ = false;
            stream->resume_();
        }
    }
}

void EventHub::Heartbeat() {
    const std::lock_guard<std::mutex> lock(mutex_);
    ResumeAllLocked();
}

void EventHub::Stop() {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
    ResumeAllLocked();
}

std::size_t EventHub::OpenStreams() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return streams_.size();
}

}  // namespace stationweb
