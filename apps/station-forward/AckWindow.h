// Which records the broker has taken, from its acknowledgements of the messages sent for them.
//
// Records are sent in ID order, each as one or more QoS 1 messages (its picture, its result). A
// record counts as taken once every message of it is acknowledged, and the acknowledged ID moves
// only over records that are taken and follow one another: an acknowledgement that overtakes an
// earlier one never lets the forwarder claim a record before it.
#pragma once

#include <cstdint>
#include <deque>
#include <unordered_map>
#include <vector>

namespace stationforward {

class AckWindow {
  public:
    // Starts afresh: everything up to `acknowledged` is taken, nothing is in flight.
    void Reset(std::int64_t acknowledged);
    // A record went out as the messages with the packet IDs `mids` (IDs ascending from call to
    // call); `throughId` may cover a run of IDs that are skipped.
    void Sent(std::int64_t throughId, const std::vector<int>& mids);
    // The broker took the message `mid`; an unknown one (the status, the heartbeat) is ignored.
    void Acknowledged(int mid);

    // Every record up to this ID is taken.
    std::int64_t Through() const { return through_; }
    // Records sent and not yet taken.
    std::size_t InFlight() const { return records_.size(); }
    // The ID of the last record sent (Through() when none is in flight).
    std::int64_t LastSent() const { return records_.empty() ? through_ : records_.back().id; }

  private:
    struct Pending {
        std::int64_t id = 0;
        int messages = 0;
    };

    void Advance();

    std::int64_t through_ = 0;
    std::deque<Pending> records_;
    std::unordered_map<int, std::int64_t> recordOf_;
};

}  // namespace stationforward
