// fleet-bench's books: when each station committed each record and when the consumer first got
// it, and the figures drawn from them. Written from the writers' threads and the consumer's.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <vector>

namespace fleet {

using Clock = std::chrono::steady_clock;

class Ledger {
  public:
    explicit Ledger(std::size_t stations);

    void Committed(std::size_t station, std::int64_t id, Clock::time_point at);
    void Arrived(std::size_t station, std::int64_t id, Clock::time_point at);

    struct Totals {
        std::int64_t written = 0;
        std::int64_t received = 0;
        std::int64_t duplicates = 0;
        // First arrivals that came after a higher ID of the same station.
        std::int64_t outOfOrder = 0;
        // Written and not (yet) received.
        std::int64_t missing = 0;
    };
    Totals Count() const;
    // Milliseconds from commit to first arrival of the records committed in [from, to).
    std::vector<double> Latencies(Clock::time_point from, Clock::time_point to) const;
    // Messages that arrived in [from, to), duplicates included.
    std::int64_t ArrivalsBetween(Clock::time_point from, Clock::time_point to) const;

    // Per station, over the records committed in [from, to): how many, and the first and last
    // first-arrival among them.
    struct Span {
        std::int64_t records = 0;
        Clock::time_point first;
        Clock::time_point last;
    };
    std::vector<Span> Spans(Clock::time_point from, Clock::time_point to) const;

  private:
    struct Record {
        Clock::time_point committed;
        Clock::time_point arrived;
        bool hasArrived = false;
    };
    struct Station {
        std::vector<Record> records;  // index: ID - 1
        std::int64_t highest = 0;
        std::int64_t duplicates = 0;
        std::int64_t outOfOrder = 0;
    };

    mutable std::mutex mutex_;
    std::vector<Station> stations_;
    std::vector<Clock::time_point> arrivals_;
};

// The value below which `share` of the sorted `values` lie.
double Quantile(std::vector<double> values, double share);

}  // namespace fleet
