// One page of the station open in a browser, as its script behaves: it loads the page and its
// data, keeps the event stream open, and fetches the picture of each new record as it shows it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "Http.h"

namespace webbench {

class PageClient {
  public:
    using Clock = std::chrono::steady_clock;

    explicit PageClient(int port);
    ~PageClient();
    PageClient(const PageClient&) = delete;
    PageClient& operator=(const PageClient&) = delete;

    // When each record's event came; records it has not seen are not there.
    std::map<std::int64_t, Clock::time_point> Seen() const;
    int PicturesFetched() const { return pictures_; }
    // Requests that were not answered 200.
    int Failures() const { return failures_; }

  private:
    void Follow();
    void Fetch(const std::string& target);

    int port_;
    std::unique_ptr<harness::EventStream> events_;
    std::atomic<bool> stop_{false};
    std::atomic<int> pictures_{0};
    std::atomic<int> failures_{0};
    mutable std::mutex mutex_;
    std::map<std::int64_t, Clock::time_point> seen_;
    std::thread follower_;
};

}  // namespace webbench
