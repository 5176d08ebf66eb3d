/*
 * Helpers for the forwarder tests: start the forwarder binary as a child process on a station's
 * directory, gather its console output, and turn received MQTT messages into JSON documents on one
 * exact topic, then into first-arrival ID lists with a duplicate count.
 */
#include "ForwardFixtures.h"

#include <set>

namespace forwardtest {

std::unique_ptr<testsupport::ChildProcess> StartForwarder(const fleet::SyntheticStation& station) {
    return std::make_unique<testsupport::ChildProcess>(
        FORWARD_BINARY, std::vector<std::string>{"--dir", station.Dir()});
}

std::string Console(const testsupport::ChildProcess& forwarder) {
    // Standard output comes first, then standard error, joined with no separator.
    return forwarder.Output() + forwarder.Errors();
}

std::vector<nlohmann::json> Documents(const std::vector<fleet::Received>& messages,
                                      const std::string& topic) {
    std::vector<nlohmann::json> documents;
    for (const fleet::Received& message : messages) {
        if (message.topic == topic) {
            // A payload that is not JSON makes parse throw, failing the calling test.
            documents.push_back(nlohmann::json::parse(message.payload));
        }
    }
    return documents;
}

Arrivals ArrivalsOn(const std::vector<fleet::Received>& messages, const std::string& topic) {
    Arrivals arrivals;
    std::set<std::int64_t> seen;
    for (const nlohmann::json& document : Documents(messages, topic)) {
        const std::int64_t id = document.at("ID").get<std::int64_t>();
        // The insert fails for an ID already seen, so IDs arriving as 1, 2, 1 give ids {1, 2} and
        // duplicates 1.
        if (seen.insert(id).second) {
            arrivals.ids.push_back(id);
        } else {
            ++arrivals.duplicates;
        }
    }
    return arrivals;
}

std::vector<std::int64_t> FirstIds(std::int64_t n) {
    std::vector<std::int64_t> ids;
    // An n of zero or less gives an empty list.
    for (std::int64_t id = 1; id <= n; ++id) {
        ids.push_back(id);
    }
    return ids;
}

}  // namespace forwardtest
