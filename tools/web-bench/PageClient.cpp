/*
 * Stands in for one open browser page. The constructor fetches the page, its two assets and three
 * API endpoints once, counting each answer that is not 200. It then opens the event stream and
 * starts a follower thread. That thread scans the stream's growing text for record events, stamps
 * each record id with the time it was seen in seen_ under mutex_, and fetches that record's
 * picture. Seen() copies the map under the same mutex. The destructor sets stop_ and joins the
 * follower.
 */
#include "PageClient.h"

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace webbench {

PageClient::PageClient(int port) : port_(port) {
    for (const char* target : {"/", "/station.css", "/station.js", "/api/status", "/api/latest",
                               "/api/results?limit=25"}) {
        Fetch(target);
    }
    // events_ must exist before the follower starts, because Follow dereferences it on every pass.
    events_ = std::make_unique<harness::EventStream>(port_);
    follower_ = std::thread([this] { Follow(); });
}

PageClient::~PageClient() {
    // Follow tests stop_ at the top of each pass, so the join waits at most one 2 ms sleep or one
    // picture fetch.
    stop_ = true;
    follower_.join();
}

std::map<std::int64_t, PageClient::Clock::time_point> PageClient::Seen() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
}

void PageClient::Fetch(const std::string& target) {
    if (harness::Get(port_, target).status != 200) {
        ++failures_;
    }
}

// Reads the stream as it grows: each record event is noted, and its picture fetched as the
// page's <img> does.
void PageClient::Follow() {
    const std::string mark = "event: record\ndata: ";
    // An offset into the whole text, because Text() returns everything received so far, not only
    // the new bytes.
    size_t read = 0;
    while (!stop_) {
        const std::string text = events_->Text();
        size_t at = text.find(mark, read);
        if (at == std::string::npos) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            continue;
        }
        // An event whose closing blank line has not arrived yet is left alone; read stays put, so
        // the next pass finds it again.
        const size_t end = text.find("\n\n", at);
        if (end == std::string::npos) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            continue;
        }
        const std::int64_t id =
            nlohmann::json::parse(text.substr(at + mark.size(), end - at - mark.size()))
                .at("ID")
                .get<std::int64_t>();
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            // emplace keeps the first time if an id comes twice.
            seen_.emplace(id, Clock::now());
        }
        read = end;
        Fetch("/api/results/" + std::to_string(id) + "/picture");
        ++pictures_;
    }
}

}  // namespace webbench
