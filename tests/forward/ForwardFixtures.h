// What the forwarder's tests share: a forwarder started on a station, and the IDs that arrived.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "MosquittoBroker.h"
#include "MqttSubscriber.h"
#include "SyntheticStation.h"
#include "TestSupport.h"

namespace forwardtest {

// Tests that need a broker skip without one.
#define SKIP_WITHOUT_MOSQUITTO()                                                         \
    do {                                                                                 \
        if (fleet::MosquittoBroker::Binary().empty()) {                                  \
            GTEST_SKIP() << "mosquitto is not installed (scripts/setup.sh installs it)"; \
        }                                                                                \
    } while (false)

// station-forward run on the station's working directory.
std::unique_ptr<testsupport::ChildProcess> StartForwarder(const fleet::SyntheticStation& station);
// Everything it printed, standard output and standard error.
std::string Console(const testsupport::ChildProcess& forwarder);

// The JSON messages on `topic`, in the order they arrived.
std::vector<nlohmann::json> Documents(const std::vector<fleet::Received>& messages,
                                      const std::string& topic);

// The "ID"s of the messages on `topic` as a consumer keeps them: the first arrival of each, in
// arrival order, and how many arrived again.
struct Arrivals {
    std::vector<std::int64_t> ids;
    std::size_t duplicates = 0;
};
Arrivals ArrivalsOn(const std::vector<fleet::Received>& messages, const std::string& topic);
// 1, 2, ... n.
std::vector<std::int64_t> FirstIds(std::int64_t n);

}  // namespace forwardtest
