/*
 * Parses and checks URL query strings for the routes. QueryOf cuts the query from a request
 * target. ParseQuery splits it at '&' and '=', decodes each side and accepts only listed,
 * unrepeated names. WholeNumber checks a decimal value against bounds. A failure returns nothing
 * and leaves a message in `error`, with user text cut to 40 characters by Shown.
 */
#include "QueryString.h"

#include <algorithm>

namespace stationweb {

namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// '+' becomes a space and "%XY" the byte XY; a '%' without two hex digits after it, as in "a%2" or
// "%zz", makes the whole text invalid.
std::optional<std::string> Decoded(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c != '%') {
            out += c;
        } else if (i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 &&
                   HexDigit(text[i + 2]) >= 0) {
            out += static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
            i += 2;
        } else {
            return std::nullopt;
        }
    }
    return out;
}

}  // namespace

std::string Shown(const std::string& text) {
    constexpr size_t kLongest = 40;
    return text.size() <= kLongest ? text : text.substr(0, kLongest) + "...";
}

// Everything after the first '?', or empty when there is none.
std::string QueryOf(const std::string& target) {
    const size_t mark = target.find('?');
    return mark == std::string::npos ? "" : target.substr(mark + 1);
}

std::optional<std::map<std::string, std::string>> ParseQuery(
    const std::string& query, const std::vector<std::string>& accepted, std::string& error) {
    std::map<std::string, std::string> members;
    if (query.empty()) {
        return members;
    }
    size_t start = 0;
    // `start <= size` lets a trailing '&' produce an empty last member, so "a=1&" is rejected as
    // malformed, not ignored.
    while (start <= query.size()) {
        size_t end = query.find('&', start);
        if (end == std::string::npos) {
            end = query.size();
        }
        const std::string member = query.substr(start, end - start);
        const size_t equals = member.find('=');
        // Without '=' the whole member is the name and there is no value, so a bare "flag" fails.
        // "a=" gives an empty value, which passes, and "a=b=c" gives the value "b=c".
        const std::optional<std::string> name = Decoded(member.substr(0, equals));
        const std::optional<std::string> value =
            equals == std::string::npos ? std::nullopt : Decoded(member.substr(equals + 1));
        if (!name || !value || name->empty()) {
            error = "malformed query member \"" + Shown(member) + "\": it must be NAME=VALUE";
            return std::nullopt;
        }
        if (std::find(accepted.begin(), accepted.end(), *name) == accepted.end()) {
            std::string list;
            for (const std::string& known : accepted) {
                list += (list.empty() ? "" : ", ") + known;
            }
            error = "unknown query member \"" + Shown(*name) + "\"; this route takes " +
                    (list.empty() ? "none" : list);
            return std::nullopt;
        }
        // Names are compared after decoding, so "a=1&%61=2" is a repeat.
        if (!members.emplace(*name, *value).second) {
            error = "query member \"" + *name + "\" given twice";
            return std::nullopt;
        }
        start = end + 1;
    }
    return members;
}

std::optional<std::int64_t> WholeNumber(const std::string& text, std::int64_t lowest,
                                        std::int64_t highest, const std::string& what,
                                        std::string& error) {
    // 18 digits always fit an int64_t; the bounds below do the rest.
    const bool digits = !text.empty() && text.size() <= 18 &&
                        text.find_first_not_of("0123456789") == std::string::npos;
    const std::int64_t value = digits ? std::stoll(text) : 0;
    if (!digits || value < lowest || value > highest) {
        error = what + " must be a whole number from " + std::to_string(lowest) + " to " +
                std::to_string(highest) + ", not \"" + Shown(text) + "\"";
        return std::nullopt;
    }
    return value;
}

}  // namespace stationweb
