// The live side of the page: server-sent events. The log watcher publishes each new record and
// each change of the station's health once; every open event stream takes them from here.
//
// The server does not keep a thread per stream: a stream with nothing to send is set aside
// (`suspend`) until something is published, or until the watcher's periodic Heartbeat, when it
// writes a comment if it has been quiet for a while, so that one whose client has gone is noticed
// and its place freed. Streams are bounded (kMaxStreams). A stream that falls more than kBacklog
// events behind is told to start afresh ("resync") rather than sent a gap.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace stationweb {

class EventHub {
  public:
    using Clock = std::chrono::steady_clock;

    static constexpr std::size_t kMaxStreams = 16;
    static constexpr std::size_t kBacklog = 64;
    // A stream quiet this long writes a comment at the next heartbeat.
    static constexpr std::chrono::seconds kQuiet{4};

    class Stream {
      public:
        ~Stream();
        Stream(const Stream&) = delete;
        Stream& operator=(const Stream&) = delete;

        // The text to write now: the opening, the events published since the last call, or a
        // comment when quiet for kQuiet. Empty when there is nothing: the stream has then been
        // set aside (`suspend` called) until there is. Nothing once the hub has stopped.
        std::optional<std::string> Take();

      private:
        friend class EventHub;
        Stream(EventHub& hub, std::uint64_t cursor, std::string opening,
               std::function<void()> suspend, std::function<void()> resume);

        EventHub& hub_;
        std::uint64_t cursor_;
        std::string opening_;
        std::function<void()> suspend_;
        std::function<void()> resume_;
        bool suspended_ = false;
        Clock::time_point lastWrite_;
    };

    // A new stream, starting with the retry interval and the latest health; nothing when
    // kMaxStreams are open or the hub has stopped. `suspend` and `resume` set the stream's
    // connection aside and take it back; the hub calls them with its lock held, `suspend` only
    // from within Take.
    std::unique_ptr<Stream> Open(std::function<void()> suspend, std::function<void()> resume);

    // `data` is one line of JSON.
    void Publish(const std::string& event, const std::string& data);
    // Publishes a "status" event and keeps it for the streams that open later.
    void PublishStatus(const std::string& data);
    // Takes back every stream set aside, so that the quiet ones write their comment.
    void Heartbeat();
    // Ends every stream and refuses new ones.
    void Stop();

    std::size_t OpenStreams() const;

  private:
    struct Event {
        std::uint64_t sequence;
        std::string text;
    };

    void PublishLocked(const std::string& event, const std::string& data);
    void ResumeAllLocked();

    mutable std::mutex mutex_;
    std::deque<Event> events_;
    std::uint64_t sequence_ = 0;
    std::string status_;
    std::set<Stream*> streams_;
    bool stopped_ = false;
};

}  // namespace stationweb
