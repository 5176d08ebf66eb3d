/*
 * Keeps sent records in ID order, each with a count of its messages not yet acknowledged, plus a
 * map from packet ID to the record it belongs to. Each acknowledgement lowers its record's count,
 * and Advance moves Through() only by popping finished records off the front. For example, with
 * record 5 (two messages) and record 7 (one message) in flight, an acknowledgement for 7 alone
 * leaves Through() where it was until both of 5's messages are taken.
 */
#include "AckWindow.h"

#include <algorithm>

namespace stationforward {

void AckWindow::Reset(std::int64_t acknowledged) {
    through_ = acknowledged;
    records_.clear();
    recordOf_.clear();
}

void AckWindow::Sent(std::int64_t throughId, const std::vector<int>& mids) {
    records_.push_back({throughId, static_cast<int>(mids.size())});
    for (const int mid : mids) {
        recordOf_[mid] = throughId;
    }
    Advance();
}

void AckWindow::Acknowledged(int mid) {
    const auto found = recordOf_.find(mid);
    if (found == recordOf_.end()) {
        return;
    }
    const std::int64_t id = found->second;
    // Erasing the entry makes a repeated acknowledgement of the same mid return early, so a count
    // is never lowered twice.
    recordOf_.erase(found);
    const auto record = std::find_if(records_.begin(), records_.end(),
                                     [id](const Pending& pending) { return pending.id == id; });
    if (record != records_.end()) {
        --record->messages;
    }
    Advance();
}

void AckWindow::Advance() {
    // A record whose messages are all taken, and every record before it: the front of the queue.
    while (!records_.empty() && records_.front().messages <= 0) {
        through_ = records_.front().id;
        records_.pop_front();
    }
}

}  // namespace stationforward
