// The query strings that the API takes, read strictly: a request is answered for what it says,
// or refused with the reason, never guessed at.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace stationweb {

// Longer query strings are refused whole (414): no route takes more than a few short members.
inline constexpr std::size_t kMaxQueryLength = 512;

// `text` from a client as an answer quotes it: at most 40 characters of it.
std::string Shown(const std::string& text);

// The query part of a request target ("/api/results?after=4" gives "after=4"); empty for none.
std::string QueryOf(const std::string& target);

// "NAME=VALUE" members joined by '&', each NAME one of `accepted` and given once, each VALUE
// with its %XX escapes well formed ('+' stands for a space). Nothing, and `error` says why, for
// anything else.
std::optional<std::map<std::string, std::string>> ParseQuery(
    const std::string& query, const std::vector<std::string>& accepted, std::string& error);

// A whole number from `lowest` to `highest`, decimal digits only. Nothing, and `error` names
// `what` and the value, for anything else.
std::optional<std::int64_t> WholeNumber(const std::string& text, std::int64_t lowest,
                                        std::int64_t highest, const std::string& what,
                                        std::string& error);

}  // namespace stationweb
