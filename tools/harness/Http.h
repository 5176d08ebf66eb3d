// Plain HTTP/1.1 over the loopback, byte for byte as given, for the programs that test and
// measure station-web and for driving a browser through chromedriver: a request and its reply,
// and an event stream read as it comes.
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "Wait.h"

namespace harness {

struct Reply {
    int status = 0;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
};

// A connection to `port` on the loopback; -1 when it cannot be made.
int Connect(int port);

// One request over a connection of its own, sent as `bytes` are (anything at all), and the reply
// as far as the server sends it: until its Content-Length is complete, the server closes, or
// `timeout`. Status 0 when the server answered nothing. Chunked replies are not decoded.
Reply RawRequest(int port, const std::string& bytes,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10));
// "GET TARGET HTTP/1.1" with the given extra header lines ("Name: value\r\n" each).
Reply Get(int port, const std::string& target, const std::string& headerLines = "");

// GET /api/events, read on a thread of its own until destroyed.
class EventStream {
  public:
    explicit EventStream(int port, const std::string& headerLines = "");
    ~EventStream();
    EventStream(const EventStream&) = delete;
    EventStream& operator=(const EventStream&) = delete;

    // Everything received so far, the reply's head included.
    std::string Text() const;
    bool WaitFor(const std::string& needle, std::chrono::milliseconds timeout = kPatience) const;
    // The server has closed the stream.
    bool Closed() const { return closed_; }

  private:
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<bool> closed_{false};
    mutable std::mutex mutex_;
    std::string text_;
    std::thread reader_;
};

}  // namespace harness
