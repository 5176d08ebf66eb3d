// The JSON API behind the page (README, "The JSON API"): records after or before an ID or in a
// time range, one record with its verdict, its picture, the newest measurement and the health.
// Each call reads the log through a reader of its own, opened for the call. (The event stream
// is the server's, WebServer.h.)
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

namespace stationweb {

using Query = std::map<std::string, std::string>;

// The largest page of records one request gets, and the one it gets when it does not say.
inline constexpr std::int64_t kMaxLimit = 500;
inline constexpr std::int64_t kDefaultLimit = 50;

// An answer, as the server sends it.
struct Reply {
    int status = 200;
    std::string contentType;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;

    void Header(const std::string& name, const std::string& value) {
        headers.emplace_back(name, value);
    }
};

// `body` as JSON, status 200.
void Send(Reply& reply, const nlohmann::json& body);
// {"ERROR": message} with `status`.
void Refuse(Reply& reply, int status, const std::string& message);

class Api {
  public:
    Api(std::string database, std::string statusFile)
        : database_(std::move(database)), statusFile_(std::move(statusFile)) {}

    void Results(const Query& query, Reply& reply) const;
    // `text`: the ID as the path gives it; a bad one is refused.
    void Record(const std::string& text, Reply& reply) const;
    // `ifNoneMatch`: the request's If-None-Match header, empty for none.
    void Picture(const std::string& text, const std::string& ifNoneMatch, Reply& reply) const;
    void Latest(Reply& reply) const;
    void Status(Reply& reply) const;

  private:
    std::string database_;
    std::string statusFile_;
};

}  // namespace stationweb
