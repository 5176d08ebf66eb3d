// The page over the log the real core writes: the core with the mock camera answers MEASUREs with
// the results log on, and the page, open in a real headless Chromium, shows each result the core
// records, with its picture, without a reload; the API gives the figures the core answered.
#include <gtest/gtest.h>
#include <signal.h>

#include <nlohmann/json.hpp>
#include <string>

#include "CoreRun.h"
#include "WebDriver.h"
#include "WebFixtures.h"

namespace {

using nlohmann::json;
using namespace webtest;

// The latest result shows record `id`, its picture loaded.
std::string LatestShows(std::int64_t id) {
    return "const img = document.getElementById('latest-picture');"
           "return document.getElementById('latest').dataset.id === '" +
           std::to_string(id) + "' && img.complete && img.naturalWidth > 0 && !img.hidden;";
}

TEST(WebPageOverTheCore, ShowsEachResultTheCoreRecordsAsTheCoreAnsweredIt) {
    if (const auto missing = BrowserMissing()) {
        GTEST_SKIP() << *missing;
    }
    e2e::Station station;
    const std::string settings = station.Path("configs/appconfig.toml");
    testsupport::WriteFile(settings, testsupport::ReadFile(settings) +
                                         "\n[results]\ndatabase = \"results.db\"\n"
                                         "\n[web]\nlisten = \"127.0.0.1:0\"\n");
    testsupport::WriteFile(station.Path("configs/mock.png"),
                           testsupport::ReadFile(SOURCE_DIR "/configs/mock.png"));
    const auto core = station.Start({"disable_lidar", "disable_scales", "disable_automeasure"});
    ASSERT_TRUE(core->WaitForOutput("CORE: Mode is")) << core->Output() << core->Errors();
    const json first = json::parse(station.Send(R"({"COMMAND":"MEASURE"})"), nullptr, false);
    ASSERT_TRUE(first.contains("ID")) << first;

    WebProcess web(station.Dir());
    ASSERT_GT(web.Port(), 0);
    const std::string path = "/api/results/" + first["ID"].dump();
    const json record = json::parse(Get(web.Port(), path).body, nullptr, false);
    for (const char* member : {"STATUS", "X", "Y", "Z", "W"}) {
        EXPECT_EQ(record[member], first[member]) << member << " " << record;
    }
    EXPECT_EQ(record["VERIFICATION"]["VERIFIED"], true) << record;
    EXPECT_EQ(Get(web.Port(), path + "/picture").status, 200);

    Browser browser(1280, 1000);
    browser.Open(web.Url());
    ASSERT_TRUE(browser.WaitUntil(LatestShows(first["ID"].get<std::int64_t>())));
    browser.Run("window.stillTheSamePage = true;");

    const json second = json::parse(station.Send(R"({"COMMAND":"MEASURE"})"), nullptr, false);
    ASSERT_TRUE(second.contains("ID")) << second;
    ASSERT_TRUE(browser.WaitUntil(LatestShows(second["ID"].get<std::int64_t>())));
    EXPECT_TRUE(browser.Run("return window.stillTheSamePage === true;") == true);
    browser.Screenshot(std::string(SCREENSHOT_DIR) + "/station-web-core.png");

    core->Signal(SIGTERM);
    EXPECT_EQ(core->WaitExit(), 0) << core->Errors();
}

}  // namespace
