/*
 * Converts a ForwardState to and from a text of one or two lines and stores it through the results
 * library's file helpers, turning their ResultsError into StateError. StateFromText accepts the
 * format StateText writes: a non-negative decimal ID line, optionally followed by one "log" line
 * of lowercase hexadecimal, each ending in a newline.
 */
#include "ForwardState.h"

#include <cerrno>
#include <cstdlib>

#include "DurableFiles.h"
#include "ResultsError.h"

namespace stationforward {

namespace {

constexpr const char* kLogWord = "log ";

}  // namespace

std::string StateText(const ForwardState& state) {
    std::string text = std::to_string(state.acknowledged) + "\n";
    if (!state.log.empty()) {
        text += kLogWord + state.log + "\n";
    }
    return text;
}

std::optional<ForwardState> StateFromText(const std::string& text) {
    const size_t end = text.find('\n');
    if (end == std::string::npos) {
        return std::nullopt;
    }
    const std::string first = text.substr(0, end);
    char* stop = nullptr;
    errno = 0;
    const long long id = std::strtoll(first.c_str(), &stop, 10);
    // Refused: an empty line, trailing characters such as "12x", overflow (errno set), negative
    // IDs and an explicit "+"; "1234" passes.
    if (first.empty() || *stop != '\0' || errno != 0 || id < 0 || first.front() == '+') {
        return std::nullopt;
    }
    ForwardState state;
    state.acknowledged = id;
    const std::string rest = text.substr(end + 1);
    // A file holding only the ID line is a state whose log is unknown, which is what StateText
    // writes when log is empty.
    if (rest.empty()) {
        return state;
    }
    const std::string second = rest.substr(0, rest.find('\n'));
    // The log line must be the last line and end in a newline: an extra line or a missing final
    // newline is refused.
    if (second.rfind(kLogWord, 0) != 0 || rest.size() != second.size() + 1) {
        return std::nullopt;
    }
    state.log = second.substr(std::string(kLogWord).size());
    // Only lowercase hex digits pass, so "3F9A" or an empty ID after "log " is refused.
    if (state.log.empty() || state.log.find_first_not_of("0123456789abcdef") != std::string::npos) {
        return std::nullopt;
    }
    return state;
}

std::optional<ForwardState> ReadState(const std::string& path) {
    std::optional<std::string> text;
    try {
        text = stationresults::ReadSmallFile(path, 4096);
    } catch (const stationresults::ResultsError& error) {
        throw StateError(error.what());
    }
    if (!text) {
        return std::nullopt;
    }
    std::optional<ForwardState> state = StateFromText(*text);
    // A file that exists but does not parse is an error rather than "no state".
    if (!state) {
        throw StateError("the state file " + path + " does not hold a record ID and a log");
    }
    return state;
}

void WriteState(const std::string& path, const ForwardState& state) {
    try {
        stationresults::ReplaceFile(path, StateText(state), 0640, true);
    } catch (const stationresults::ResultsError& error) {
        throw StateError(error.what());
    }
}

}  // namespace stationforward
