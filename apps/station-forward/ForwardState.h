// The forwarder's own state: the last record ID the broker acknowledged, kept durably in a small
// file of its own. The same file is the results log's hold file for the forwarder (Retention.h):
// its first line is that ID, so the core never prunes a record the broker has not taken. The
// second line names the log the ID belongs to, so that a new log (another database at the path)
// is forwarded from its start instead of from an ID of the old one.
//   1234
//   log 3f9a0c...   (the log's database ID in hexadecimal)
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace stationforward {

class StateError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct ForwardState {
    std::int64_t acknowledged = 0;
    // The log's database ID in hexadecimal; empty when not known.
    std::string log;

    bool operator==(const ForwardState& other) const {
        return acknowledged == other.acknowledged && log == other.log;
    }
};

std::string StateText(const ForwardState& state);
// Nothing when the text is not a state.
std::optional<ForwardState> StateFromText(const std::string& text);

// Nothing when there is no file. Throws StateError when it cannot be read or is not a state.
std::optional<ForwardState> ReadState(const std::string& path);
// Replaces the file whole and flushes it to storage (mode 0640: the core's group reads it).
// Throws StateError.
void WriteState(const std::string& path, const ForwardState& state);

}  // namespace stationforward
