/*
 * Builds a working directory for the core and runs the core in it. Station's constructor merges
 * default settings with the test's overrides, lays the directory out, then resolves the exchange
 * paths from those same values. Start launches the core there, and Send talks to it through the
 * resolved paths.
 */
#include "CoreRun.h"

#include <gtest/gtest.h>

#include "StationDir.h"

namespace e2e {

std::string Fixture(const std::string& name) {
    return testsupport::ReadFile(std::string(SOURCE_DIR) + "/tests/e2e/fixtures/" + name);
}

Station::Station(const StationSettings& settings) {
    std::map<std::string, std::string> values = stationdir::DefaultSettings();
    for (const auto& [key, value] : settings.pathOverrides) {
        values[key] = value;
    }
    // Set after the overrides, so a pathOverrides entry for one of these region keys is replaced
    // by the StationSettings field.
    values["RegionOffsetX"] = settings.regionOffsetX;
    values["RegionOffsetY"] = settings.regionOffsetY;
    values["RegionWidth"] = settings.regionWidth;
    values["RegionHeight"] = settings.regionHeight;
    stationdir::LayOut(dir_.path(), values, "mock picture\nsecond line");
    // Resolved from the values just written to the settings file, so an overridden request or
    // response path reaches both the core and this client.
    exchange_ = stationclient::ResolvePaths(values["RequestJsonFilePath"],
                                            values["RequestTempJsonFilePath"],
                                            values["ResponseJsonFilePath"], dir_.path());
}

std::unique_ptr<testsupport::ChildProcess> Station::Start(
    const std::vector<std::string>& words,
    const std::map<std::string, std::string>& extraEnv) const {
    return std::make_unique<testsupport::ChildProcess>(CORE_BINARY, words, dir_.path(), extraEnv);
}

std::string Station::Send(const std::string& request, std::chrono::milliseconds timeout) const {
    const stationclient::Reply reply =
        stationclient::SendRequest(exchange_, request, true, timeout);
    // EXPECT rather than ASSERT, so a missing response fails the test but still returns the
    // reply's document to the caller.
    EXPECT_EQ(reply.outcome, stationclient::Outcome::Answered)
        << "no response to " << request << ": " << reply.error;
    return reply.document;
}

}  // namespace e2e
