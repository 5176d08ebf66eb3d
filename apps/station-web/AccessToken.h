// The token that a station-web listening beyond the loopback asks of every client, read from a
// file that only the service and the site's administrator can read.
//
// A client shows it in one of three ways: the header "Authorization: Bearer TOKEN" (programs),
// the cookie kTokenCookie (the page, after one visit to "/?token=TOKEN", which sets the cookie),
// or the query member "token" itself.
#pragma once

#include <optional>
#include <string>

namespace stationweb {

inline constexpr const char* kTokenCookie = "station_token";

// The shortest token taken: guessing one is then out of reach over the network.
inline constexpr std::size_t kMinTokenLength = 16;
inline constexpr std::size_t kMaxTokenLength = 256;

// The token in the first line of the file at `path`: kMinTokenLength to kMaxTokenLength
// characters of A-Z a-z 0-9 and . _ ~ + / = - (so it stands in a cookie and a URL as it is).
// Nothing, and `error` says why, when the file cannot be read, is readable by every user, or
// holds no such token.
std::optional<std::string> ReadTokenFile(const std::string& path, std::string& error);

class AccessToken {
  public:
    // An empty token asks nothing of clients.
    explicit AccessToken(std::string token) : token_(std::move(token)) {}

    bool Required() const { return !token_.empty(); }
    // In time independent of where `given` differs from the token.
    bool Matches(const std::string& given) const;

    // The token a request shows in its Authorization header or its cookie; empty for none.
    static std::string FromHeaders(const std::string& authorization, const std::string& cookie);

  private:
    std::string token_;
};

}  // namespace stationweb
