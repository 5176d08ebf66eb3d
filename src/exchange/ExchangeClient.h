// The client's side of the file exchange with a core: one request placed whole, never over
// another client's, and the response that the core writes for that request and no other.
#pragma once

#include <chrono>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>

#include "ExchangePaths.h"

namespace stationclient {

enum class Outcome {
    Answered,   // `document` holds the response to this request
    Consumed,   // the core took the request (no response was expected)
    Refused,    // the core took the request and wrote no response
    TimedOut,   // nothing came in time; a request the core had not taken was withdrawn
    NotPlaced,  // the request could not be placed
    Lost,       // the exchange could not be followed to its end
};

// The outcome's name, for messages.
std::ostream& operator<<(std::ostream& out, Outcome outcome);

struct Reply {
    Outcome outcome;
    std::string document;
    // Why, for every outcome but Answered and Consumed.
    std::string error;
};

// Sends `command`, a JSON object, with a "REQUEST_ID" of its own (in place of any it carries)
// and waits, up to `timeout` in all, for the core to take it and, with `expectResponse`, for the
// response that carries the same identifier. A request that another client placed is never
// replaced: this one waits until the core has taken that one.
Reply SendCommand(const ExchangePaths& paths, nlohmann::json command, bool expectResponse,
                  std::chrono::milliseconds timeout);

// Places `request`, its bytes as they are, and waits as SendCommand does. Nothing ties the
// response to such a request, so it is told by the order of events in the exchange folders: the
// core removes a request just before it puts the response to it in place, and takes the next
// request only in a later pass. The first response put in place after this request was removed,
// and before any other request was removed, is the answer.
Reply SendRequest(const ExchangePaths& paths, const std::string& request, bool expectResponse,
                  std::chrono::milliseconds timeout);

}  // namespace stationclient
