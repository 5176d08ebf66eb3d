/*
 * Keeps books per station: a vector indexed by record ID minus one holds each record's commit time
 * and its first arrival time. Beside it, a flat list holds every arrival time. The writers'
 * threads and the consumer's thread may report a record's commit and its arrival in either order,
 * so each report grows the vector to fit the ID. IDs must be 1 or more. One mutex guards
 * everything, and the figures select records by commit time and raw arrivals by arrival time.
 */
#include "Ledger.h"

#include <algorithm>
#include <cmath>

namespace fleet {

Ledger::Ledger(std::size_t stations) : stations_(stations) {}

void Ledger::Committed(std::size_t station, std::int64_t id, Clock::time_point at) {
    std::lock_guard<std::mutex> guard(mutex_);
    auto& records = stations_.at(station).records;
    // Growing to `id` leaves any skipped IDs as default records, whose zero commit time Count
    // reads as not written.
    if (records.size() < static_cast<std::size_t>(id)) {
        records.resize(static_cast<std::size_t>(id));
    }
    records[static_cast<std::size_t>(id - 1)].committed = at;
}

void Ledger::Arrived(std::size_t station, std::int64_t id, Clock::time_point at) {
    std::lock_guard<std::mutex> guard(mutex_);
    // Every arrival is kept, duplicates included, before the duplicate check.
    arrivals_.push_back(at);
    Station& books = stations_.at(station);
    // The consumer may hear of a record before its writer has noted the commit.
    if (books.records.size() < static_cast<std::size_t>(id)) {
        books.records.resize(static_cast<std::size_t>(id));
    }
    Record& record = books.records[static_cast<std::size_t>(id - 1)];
    if (record.hasArrived) {
        ++books.duplicates;
        return;
    }
    record.hasArrived = true;
    record.arrived = at;
    // A first arrival below the highest ID seen counts as out of order: arrivals 1, 3, 2 count ID
    // 2 once, and highest stays 3.
    if (id < books.highest) {
        ++books.outOfOrder;
    }
    books.highest = std::max(books.highest, id);
}

Ledger::Totals Ledger::Count() const {
    std::lock_guard<std::mutex> guard(mutex_);
    Totals totals;
    for (const Station& station : stations_) {
        for (const Record& record : station.records) {
            // A default time point marks a slot that was never committed.
            const bool written = record.committed != Clock::time_point();
            totals.written += written ? 1 : 0;
            totals.received += record.hasArrived ? 1 : 0;
            totals.missing += written && !record.hasArrived ? 1 : 0;
        }
        totals.duplicates += station.duplicates;
        totals.outOfOrder += station.outOfOrder;
    }
    return totals;
}

std::vector<double> Ledger::Latencies(Clock::time_point from, Clock::time_point to) const {
    std::lock_guard<std::mutex> guard(mutex_);
    std::vector<double> latencies;
    for (const Station& station : stations_) {
        for (const Record& record : station.records) {
            if (record.hasArrived && record.committed >= from && record.committed < to) {
                latencies.push_back(
                    std::chrono::duration<double, std::milli>(record.arrived - record.committed)
                        .count());
            }
        }
    }
    return latencies;
}

std::int64_t Ledger::ArrivalsBetween(Clock::time_point from, Clock::time_point to) const {
    std::lock_guard<std::mutex> guard(mutex_);
    return std::count_if(arrivals_.begin(), arrivals_.end(),
                         [&](Clock::time_point at) { return at >= from && at < to; });
}

std::vector<Ledger::Span> Ledger::Spans(Clock::time_point from, Clock::time_point to) const {
    std::lock_guard<std::mutex> guard(mutex_);
    std::vector<Span> spans;
    for (const Station& station : stations_) {
        Span span;
        for (const Record& record : station.records) {
            if (!record.hasArrived || record.committed < from || record.committed >= to) {
                continue;
            }
            // The first counted record sets both ends, and later ones widen them. A station with
            // none keeps records 0 and default times, so the result has one entry per station, in
            // station order.
            span.first = span.records == 0 ? record.arrived : std::min(span.first, record.arrived);
            span.last = span.records == 0 ? record.arrived : std::max(span.last, record.arrived);
            ++span.records;
        }
        spans.push_back(span);
    }
    return spans;
}

double Quantile(std::vector<double> values, double share) {
    if (values.empty()) {
        return std::nan("");
    }
    std::sort(values.begin(), values.end());
    // The index rounds down and does not interpolate. Five values with share 0.5 give index 2, the
    // middle one, and with share 0.99 give index 3. share must lie in [0, 1].
    const auto index = static_cast<std::size_t>(share * static_cast<double>(values.size() - 1));
    return values[index];
}

}  // namespace fleet
