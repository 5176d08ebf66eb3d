// The station's page in a real headless Chromium against the real station-web: the latest result
// with its picture, new results live without a reload (and how long they take to show), the
// history, and a record opened from it with its check. Screenshots of each view are left in the
// build folder for a person to look at.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "WebDriver.h"
#include "WebFixtures.h"

namespace {

using nlohmann::json;
using namespace webtest;

std::string Shot(const std::string& name) {
    return std::string(SCREENSHOT_DIR) + "/" + name;
}

// The latest result shows record `id`, its picture loaded.
std::string LatestShows(std::int64_t id) {
    return "const img = document.getElementById('latest-picture');"
           "return document.getElementById('latest').dataset.id === '" +
           std::to_string(id) + "' && img.complete && img.naturalWidth > 0 && !img.hidden;";
}

std::string Text(Browser& browser, const std::string& id) {
    return browser.Run("return document.getElementById(arguments[0]).textContent;", {id});
}

std::string Digits(const std::string& text) {
    std::string digits;
    std::copy_if(text.begin(), text.end(), std::back_inserter(digits),
                 [](char c) { return c >= '0' && c <= '9'; });
    return digits;
}

class WebPage : public ::testing::Test {
  protected:
    void SetUp() override {
        if (const auto missing = BrowserMissing()) {
            GTEST_SKIP() << *missing;
        }
    }
};

TEST_F(WebPage, ShowsTheLatestResultLiveAndOpensARecordFromTheHistory) {
    WebStation station;
    stationresults::StationStatus status = WebStation::Healthy();
    status.lastCalibration = stationresults::LastCalibration{1, 1714564800123, true};
    station.WriteStatus(status);
    station.Add(Measured(300, 400, 200, 1250));
    station.Add(Measured(280, 390, 150, 980));
    stationresults::RecordContent refused = Measured(310, 620, 240, 2300);
    refused.status = false;
    refused.flags.handsDetected = true;
    refused.reason = 2;
    station.Add(refused);
    station.Add(Measured(295, 405, 210, 1310));
    WebProcess web(station);

    Browser browser(1280, 1400);
    browser.Open(web.Url());
    ASSERT_TRUE(browser.WaitUntil(LatestShows(4)));
    EXPECT_EQ(Digits(Text(browser, "latest-y")), "405");
    EXPECT_EQ(Digits(Text(browser, "latest-x")), "295");
    EXPECT_EQ(Digits(Text(browser, "latest-z")), "210");
    EXPECT_EQ(Digits(Text(browser, "latest-w")), "1310");
    EXPECT_EQ(Text(browser, "latest-verdict"), "OK");
    ASSERT_TRUE(browser.WaitUntil(
        "return document.querySelector('#health-camera .value').textContent === 'Working';"));
    EXPECT_TRUE(browser.Run("return document.querySelector('#history-table tr[data-id=\"3\"]')"
                            ".classList.contains('flagged');") == true);
    browser.Screenshot(Shot("station-web-desktop.png"));

    // New results, each shown as it is committed, in the same page: how long from the commit
    // (the record's time, taken just before it) to the page.
    browser.Run(
        "window.stillTheSamePage = true; window.shownAt = {};"
        "const latest = document.getElementById('latest');"
        "new MutationObserver(() => { window.shownAt[latest.dataset.id] = Date.now(); })"
        ".observe(latest, {attributes: true, attributeFilter: ['data-id']});");
    std::vector<std::int64_t> latencies;
    stationresults::Record record;
    for (int n = 0; n < 8; ++n) {
        record = station.Add(Measured(250 + n, 350 + n, 100 + n, 1000 + n));
        const std::string seen = "return window.shownAt['" + std::to_string(record.id) + "']";
        ASSERT_TRUE(browser.WaitUntil(seen + " !== undefined;")) << n;
        latencies.push_back(browser.Run(seen + ";").get<std::int64_t>() - record.content.utcMs);
    }
    std::sort(latencies.begin(), latencies.end());
    std::cout << "commit to page: median " << latencies[latencies.size() / 2] << " ms, at most "
              << latencies.back() << " ms over " << latencies.size() << " results\n";
    EXPECT_TRUE(browser.Run("return window.stillTheSamePage === true && "
                            "performance.getEntriesByType('navigation').length === 1;") == true);
    ASSERT_TRUE(browser.WaitUntil(LatestShows(record.id)));
    EXPECT_EQ(Digits(Text(browser, "latest-w")), "1007");
    EXPECT_TRUE(
        browser.WaitUntil("return document.querySelector('#history-table tbody tr')"
                          ".dataset.id === '" +
                          std::to_string(record.id) + "';"));

    // The refused result, opened from the history: its picture, its reasons and its check.
    browser.Click("#history-table tr[data-id=\"3\"]");
    ASSERT_TRUE(browser.WaitUntil(
        "const dialog = document.getElementById('record');"
        "const img = document.getElementById('record-picture');"
        "return dialog.open && dialog.dataset.id === '3' && img.complete && img.naturalWidth > 0"
        " && document.getElementById('record-verification').dataset.verified === 'yes';"));
    const std::string fields = Text(browser, "record-fields");
    EXPECT_NE(fields.find("Not valid"), std::string::npos) << fields;
    EXPECT_NE(fields.find("not wholly inside the region"), std::string::npos) << fields;
    EXPECT_NE(Text(browser, "record-verification").find("Verified"), std::string::npos);
    browser.Screenshot(Shot("station-web-record.png"));

    // A tablet upright: the figures stay large.
    browser.Click("#record-close");
    browser.Resize(800, 1280);
    browser.Run("window.scrollTo(0, 0);");
    EXPECT_TRUE(browser.WaitUntil(
        "return parseFloat(getComputedStyle(document.getElementById('latest-y')).fontSize) >= "
        "40;"));
    browser.Screenshot(Shot("station-web-tablet.png"));
}

TEST_F(WebPage, HistoryPagesAndFindsARecordByIdOrByDate) {
    WebStation station;
    // Thirty records on each of two days, 2024-05-01 and 2024-05-02, from 10:00 UTC.
    station.clock = std::make_shared<std::int64_t>(1714557600000);
    for (int n = 1; n <= 60; ++n) {
        *station.clock = 1714557600000 + (n > 30 ? 86400000 : 0) + (n % 30) * 60000;
        station.Add(Measured(200 + n, 300, 100, 500), n % 10 == 0);
    }
    WebProcess web(station);
    Browser browser(1280, 1100);
    browser.Open(web.Url());
    const std::string rows =
        "return Array.from(document.querySelectorAll('#history-table tbody tr'))"
        ".map((tr) => Number(tr.dataset.id));";
    const auto firstAndLast = [&] {
        const json ids = browser.Run(rows);
        return ids.empty() ? std::make_pair(0, 0)
                           : std::make_pair(ids.front().get<int>(), ids.back().get<int>());
    };
    ASSERT_TRUE(browser.WaitUntil(rows.substr(0, rows.size() - 1) + "[0] === 60;"));
    EXPECT_EQ(firstAndLast(), std::make_pair(60, 36));

    browser.Click("#older");
    ASSERT_TRUE(browser.WaitUntil(rows.substr(0, rows.size() - 1) + "[0] === 35;"));
    EXPECT_EQ(firstAndLast(), std::make_pair(35, 11));
    browser.Click("#newer");
    ASSERT_TRUE(browser.WaitUntil(rows.substr(0, rows.size() - 1) + "[0] === 60;"));

    // By date: the records of that day in the browser's time zone, all of the first day here.
    browser.Run(
        "document.getElementById('lookup-date').value = '2024-05-01';"
        "document.getElementById('lookup-date-form').requestSubmit();");
    ASSERT_TRUE(browser.WaitUntil(
        "return document.getElementById('history-note').textContent.includes('2024-05-01');"));
    const json day = browser.Run(rows);
    EXPECT_FALSE(day.empty());
    for (const json& id : day) {
        EXPECT_LE(id.get<int>(), 30);
    }

    // By ID: the record opens, the table shows where it stands.
    browser.Run(
        "document.getElementById('lookup-id').value = '42';"
        "document.getElementById('lookup-id-form').requestSubmit();");
    ASSERT_TRUE(
        browser.WaitUntil("const dialog = document.getElementById('record');"
                          "return dialog.open && dialog.dataset.id === '42';"));
    EXPECT_EQ(firstAndLast(), std::make_pair(42, 18));
    EXPECT_NE(Text(browser, "record-picture-note").find("No picture"), std::string::npos);
}

}  // namespace
