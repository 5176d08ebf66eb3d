// The JSON API of the real station-web over a real results log: records by ID and time, one
// record with its picture and its check, the health, the event stream and its bound, the token,
// and what a client may send without harm.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <SQLiteCpp/Database.h>
#include <chrono>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "ProcessStats.h"
#include "ResultsReader.h"
#include "Retention.h"
#include "WebFixtures.h"

namespace {

using nlohmann::json;
using namespace webtest;
using namespace std::chrono_literals;

// Collects each record's "ID" in reply order, so a comparison with an expected vector checks order
// as well as membership. `at` throws on a record without "ID", which fails the test instead of
// reading a default.
std::vector<std::int64_t> Ids(const json& records) {
    std::vector<std::int64_t> ids;
    for (const json& record : records) {
        ids.push_back(record.at("ID").get<std::int64_t>());
    }
    return ids;
}

// Inclusive at both ends: Range(6, 10) gives 6, 7, 8, 9, 10 and Range(1, 1) gives just 1. A first
// greater than the last gives an empty vector, as in an empty expected reply.
std::vector<std::int64_t> Range(std::int64_t first, std::int64_t last) {
    std::vector<std::int64_t> ids;
    for (std::int64_t id = first; id <= last; ++id) {
        ids.push_back(id);
    }
    return ids;
}

// Parses without throwing (no callback, exceptions off). A body that is not JSON becomes a
// discarded value whose is_array or is_object check then fails with the body printed, rather than
// aborting the test.
json Body(const Reply& reply) {
    return json::parse(reply.body, nullptr, false);
}

// Every file of the station's folder and what it holds, but SQLite's shared memory: what a
// client must not be able to change.
std::map<std::string, std::string> Files(const std::string& dir) {
    // Keyed by path, so a file added or removed makes two snapshots differ, as well as a file
    // whose content changed.
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
        const std::string path = entry.path();
        // Only "-shm" files are skipped; the write-ahead file is kept, so a write into it counts
        // as a change. Paths of four characters or fewer are skipped too.
        if (entry.is_regular_file() && path.size() > 4 && path.substr(path.size() - 4) != "-shm") {
            files[path] = testsupport::ReadFile(path);
        }
    }
    return files;
}

TEST(WebApi, RecordsAfterOrBeforeAnIdAndWithinATime) {
    WebStation station;
    // One record a minute from 2024-05-01 12:01 UTC.
    station.clock = std::make_shared<std::int64_t>(1714564800000);
    // Thirty records give record n the X value 300 + n, which the per-record check below relies
    // on. The clock moves 60000 ms before each Add, so record n is stamped n minutes after the
    // start.
    for (int n = 1; n <= 30; ++n) {
        *station.clock += 60000;
        station.Add(Measured(300 + n, 400, 200, 1250));
    }
    WebProcess web(station);
    struct Case {
        std::string query;
        std::vector<std::int64_t> ids;
    };
    // "after" gives the next IDs above it in ascending order. "before" gives the ones just below
    // it, still ascending: before=11 with limit 5 yields 6 to 10. With no cursor, "limit" takes
    // the newest (3 gives 28 to 30), and no query returns all 30. from/to include both ends, and
    // "from" combines with a cursor: after=7 from minute 6 with limit 2 gives 8 and 9.
    const std::vector<Case> cases = {
        {"?after=0&limit=10", Range(1, 10)},
        {"?after=25", Range(26, 30)},
        {"?after=30", {}},
        {"?before=11&limit=5", Range(6, 10)},
        {"?before=1", {}},
        {"", Range(1, 30)},
        {"?limit=3", Range(28, 30)},
        {"?from=2024-05-01T12:06Z&to=2024-05-01T12:10:00Z", Range(6, 10)},
        {"?after=7&from=2024-05-01T12:06Z&limit=2", Range(8, 9)},
        {"?before=8&from=2024-05-01T12:06:00.000Z", Range(6, 7)},
        {"?from=2024-05-02", {}},
        {"?after=28&token=ignored-without-a-token", Range(29, 30)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        const Reply reply = Get(web.Port(), "/api/results" + c.query);
        // Stops the whole test on a wrong status, since the body would then not be a list of
        // records.
        ASSERT_EQ(reply.status, 200) << reply.body;
        EXPECT_EQ(reply.headers.at("content-type"), "application/json");
        EXPECT_EQ(reply.headers.at("cache-control"), "no-store");
        const json records = Body(reply);
        ASSERT_TRUE(records.is_array()) << reply.body;
        EXPECT_EQ(Ids(records), c.ids);
        for (const json& record : records) {
            // Ties each row's figures to its own ID: the row with ID 12 must have X 312. None of
            // these plain measurements may come back flagged.
            EXPECT_EQ(record.at("X"), 300 + record.at("ID").get<int>());
            EXPECT_EQ(record.at("FLAGGED"), false);
        }
    }
}

TEST(WebApi, OneRecordComesWithItsPictureAndItsCheck) {
    WebStation station;
    // IDs follow the order of Add: 1 is a measurement, 2 a start, 3 a refused measurement and 4 a
    // calibration. The requests below depend on that numbering.
    const auto measured = station.Add(Measured(300, 400, 200, 1250));
    stationresults::RecordContent started;
    started.kind = stationresults::RecordKind::kStart;
    station.Add(started);
    // A false status with the hands flag set must be reported as FLAGGED. Its reason codes 2 and 9
    // come back as the texts checked below.
    stationresults::RecordContent refused = Measured(310, 410, 210, 0);
    refused.status = false;
    refused.flags.handsDetected = true;
    refused.reason = 2;
    refused.weightReason = 9;
    station.Add(refused);
    stationresults::RecordContent calibrated;
    calibrated.kind = stationresults::RecordKind::kCalibrate;
    calibrated.status = true;
    station.Add(calibrated);
    WebProcess web(station);

    const json first = Body(Get(web.Port(), "/api/results/1"));
    EXPECT_EQ(first.at("ID"), 1);
    EXPECT_EQ(first.at("KIND"), "MEASURE");
    EXPECT_EQ(first.at("Y"), 400);
    EXPECT_EQ(first.at("FLAGGED"), false);
    EXPECT_EQ(first.at("REASON_TEXT"), nullptr);
    EXPECT_EQ(first.at("VERIFICATION").at("VERIFIED"), true) << first.dump();
    EXPECT_EQ(first.at("VERIFICATION").at("KEY"), "exported");

    const json third = Body(Get(web.Port(), "/api/results/3"));
    EXPECT_EQ(third.at("FLAGGED"), true);
    EXPECT_EQ(third.at("STATUS"), false);
    EXPECT_EQ(third.at("MEASURE_ERROR_HANDS_DETECTED"), true);
    EXPECT_EQ(third.at("REASON_TEXT"), "not wholly inside the region");
    EXPECT_EQ(third.at("WEIGHT_REASON_TEXT"), "the weight has not settled");

    // The newest measurement, past the calibration after it.
    EXPECT_EQ(Body(Get(web.Port(), "/api/latest")).at("ID"), 3);

    // The served picture must match, byte for byte, what the results reader holds for record 1.
    const Reply picture = Get(web.Port(), "/api/results/1/picture");
    ASSERT_EQ(picture.status, 200);
    EXPECT_EQ(picture.headers.at("content-type"), "image/jpeg");
    const auto stored = stationresults::ResultsReader(station.Database()).PictureOf(1);
    ASSERT_TRUE(stored);
    EXPECT_EQ(picture.body, std::string(stored->bytes.begin(), stored->bytes.end()));
    // The ETag is the record's PICTURE_SHA256 in quotes. Sending it back in If-None-Match gets 304
    // with an empty body.
    const std::string tag = picture.headers.at("etag");
    EXPECT_EQ(tag, "\"" + first.at("PICTURE_SHA256").get<std::string>() + "\"");
    const Reply again = Get(web.Port(), "/api/results/1/picture", "If-None-Match: " + tag + "\r\n");
    EXPECT_EQ(again.status, 304);
    EXPECT_EQ(again.body, "");
    // Record 2 is a start and has no picture, so asking for one gets 404.
    EXPECT_EQ(Get(web.Port(), "/api/results/2/picture").status, 404);

    // A figure changed behind the log's back fails the record's check, named.
    SQLite::Database(station.Database(), SQLite::OPEN_READWRITE)
        .exec("UPDATE records SET x = 999 WHERE id = 3");
    // The API serves the altered figure as stored but reports the record's check as failed, naming
    // record 3. Record 1, untouched, still verifies, so one altered row does not fail another
    // row's check.
    const json changed = Body(Get(web.Port(), "/api/results/3"));
    EXPECT_EQ(changed.at("X"), 999);
    EXPECT_EQ(changed.at("VERIFICATION").at("VERIFIED"), false);
    EXPECT_EQ(changed.at("VERIFICATION").at("FAILURE").at("ID"), 3) << changed.dump();
    EXPECT_EQ(Body(Get(web.Port(), "/api/results/1")).at("VERIFICATION").at("VERIFIED"), true);
}

TEST(WebApi, StatusTellsTheCoresHealthTheBacklogAndTheFreeSpace) {
    WebStation station;
    for (int n = 0; n < 5; ++n) {
        station.Add(Measured(300, 400, 200, 1250));
    }
    // The hold file says 2, and with five records the forwarder's backlog is reported as 3: the
    // records after ID 2.
    const std::string hold = station.Path("forwarder.hold");
    testsupport::WriteFile(hold, "2\n");
    stationresults::RegisterConsumer(station.Database(), "forwarder", hold);
    // The scales are set down while the camera stays up. The calibration's millisecond time,
    // ending in 123, must come back in UTC text with ".123Z" kept.
    stationresults::StationStatus status = WebStation::Healthy();
    status.scales = stationresults::kModuleDown;
    status.lastCalibration = stationresults::LastCalibration{4, 1714564800123, true};
    station.WriteStatus(status);
    WebProcess web(station);

    const json health = Body(Get(web.Port(), "/api/status"));
    EXPECT_EQ(health.at("CORE"), "running") << health.dump();
    EXPECT_EQ(health.at("CAMERA"), "up");
    EXPECT_EQ(health.at("SCALES"), "down");
    EXPECT_EQ(health.at("LAST_CALIBRATION").at("ID"), 4);
    EXPECT_EQ(health.at("LAST_CALIBRATION").at("TIME"), "2024-05-01T12:00:00.123Z");
    EXPECT_EQ(health.at("LOG").at("AVAILABLE"), true);
    EXPECT_EQ(health.at("LOG").at("LAST_ID"), 5);
    EXPECT_EQ(health.at("LOG").at("RECORDS"), 5);
    ASSERT_EQ(health.at("FORWARDERS").size(), 1u);
    EXPECT_EQ(health.at("FORWARDERS")[0].at("NAME"), "forwarder");
    EXPECT_EQ(health.at("FORWARDERS")[0].at("BACKLOG"), 3);
    // The disk figures depend on the machine, so they are only checked as positive and consistent.
    EXPECT_GT(health.at("DISK").at("FREE_BYTES").get<std::int64_t>(), 0);
    EXPECT_GE(health.at("DISK").at("TOTAL_BYTES"), health.at("DISK").at("FREE_BYTES"));

    // A core that has not rewritten its file for three periods is not running, and what it
    // last said of its modules is no longer told as their state.
    status.updatedUtcMs = 1714564800000;
    status.database = station.Database();
    stationresults::WriteStatusFile(station.StatusFile(), status);
    const json silent = Body(Get(web.Port(), "/api/status"));
    EXPECT_EQ(silent.at("CORE"), "stopped");
    EXPECT_EQ(silent.at("CAMERA"), "unknown");

    // With no status file at all the core is "unknown", not "stopped", so a missing file and a
    // stale one are told apart.
    std::filesystem::remove(station.StatusFile());
    EXPECT_EQ(Body(Get(web.Port(), "/api/status")).at("CORE"), "unknown");
}

TEST(WebApi, EventStreamBringsEachNewRecordAndEachChangeOfHealth) {
    WebStation station;
    station.Add(Measured(300, 400, 200, 1250));
    station.WriteStatus(WebStation::Healthy());
    WebProcess web(station);

    EventStream events(web.Port());
    // Waits for the status event the stream opens with before adding records, so records 2 to 4
    // are added only after the stream is open.
    ASSERT_TRUE(events.WaitFor("event: status\ndata: ")) << events.Text();
    EXPECT_NE(events.Text().find("Content-Type: text/event-stream"), std::string::npos);
    // The comma after the number keeps "ID":2 from matching a longer ID such as 20.
    for (int n = 2; n <= 4; ++n) {
        station.Add(Measured(300 + n, 400, 200, 1250));
        ASSERT_TRUE(events.WaitFor("\"ID\":" + std::to_string(n) + ",")) << events.Text();
    }
    const std::string text = events.Text();
    // The first record event must be record 2: record 1 existed before the stream opened and is
    // not sent as one. The JSON is read up to the next newline, so each event's data must fit on
    // one line.
    const size_t record = text.find("event: record\ndata: ");
    ASSERT_NE(record, std::string::npos);
    const size_t data = record + std::string("event: record\ndata: ").size();
    const json first = json::parse(text.substr(data, text.find('\n', data) - data));
    EXPECT_EQ(first.at("ID"), 2);
    EXPECT_EQ(first.at("X"), 302);
    EXPECT_EQ(first.at("VERIFICATION").at("VERIFIED"), true);

    // A change in a module's state alone must bring a new status event.
    stationresults::StationStatus status = WebStation::Healthy();
    status.camera = stationresults::kModuleDown;
    station.WriteStatus(status);
    EXPECT_TRUE(events.WaitFor("\"CAMERA\":\"down\"")) << events.Text();
}

TEST(WebApi, EventStreamsAreBoundedAndAClosedOneFreesItsPlace) {
    WebStation station;
    station.Add(Measured(300, 400, 200, 1250));
    WebProcess web(station);
    std::vector<std::unique_ptr<EventStream>> streams;
    // Each stream is awaited until its "retry: " line, so the server has counted it before the
    // next one opens.
    for (int n = 0; n < 16; ++n) {
        streams.push_back(std::make_unique<EventStream>(web.Port()));
        ASSERT_TRUE(streams.back()->WaitFor("retry: ")) << n;
    }
    // The seventeenth stream is refused with 429 and Retry-After 10, and its error names the bound
    // of 16.
    const Reply refused = Get(web.Port(), "/api/events");
    EXPECT_EQ(refused.status, 429);
    EXPECT_EQ(refused.headers.at("retry-after"), "10");
    EXPECT_NE(Body(refused).at("ERROR").get<std::string>().find("at most 16"), std::string::npos);
    // The rest of the API is served all the same.
    EXPECT_EQ(Get(web.Port(), "/api/status").status, 200);

    // Closing one stream frees its place only once the server sees the close. So the new stream is
    // retried inside WaitFor, each try waiting up to one second for "retry: ".
    streams.pop_back();
    std::unique_ptr<EventStream> another;
    EXPECT_TRUE(testsupport::WaitFor([&] {
        another = std::make_unique<EventStream>(web.Port());
        return another->WaitFor("retry: ", 1s);
    }));
}

TEST(WebApi, BadRequestsGetAClearRefusalAndChangeNothing) {
    WebStation station;
    station.Add(Measured(300, 400, 200, 1250));
    station.WriteStatus(WebStation::Healthy());
    WebProcess web(station);
    // A snapshot taken before any request, compared at the end, so no refused request may leave a
    // trace in the folder.
    const auto before = Files(station.Dir());

    struct Case {
        std::string request;  // method and target
        int status;
    };
    // An ID must be a positive plain decimal that fits. A repeated key, after with before, a limit
    // outside 1 to 500, an unknown key, broken percent-encoding, a key without a value or empty
    // keys all get 400, and so does a query on /api/status. Targets of 200 characters and more get
    // 414. Climbs out of the served folder, plain or encoded, get 404, and any method but GET gets
    // 405.
    const std::vector<Case> cases = {
        {"GET /api/results/abc", 400},
        {"GET /api/results/0", 400},
        {"GET /api/results/-1", 400},
        {"GET /api/results/1e3", 400},
        {"GET /api/results/99999999999999999999", 400},
        {"GET /api/results/2", 404},
        {"GET /api/results/2/picture", 404},
        {"GET /api/results/abc/picture", 400},
        {"GET /api/results?after=abc", 400},
        {"GET /api/results?after=1&after=2", 400},
        {"GET /api/results?after=1&before=3", 400},
        {"GET /api/results?limit=0", 400},
        {"GET /api/results?limit=501", 400},
        {"GET /api/results?colour=red", 400},
        {"GET /api/results?after=%zz", 400},
        {"GET /api/results?after", 400},
        {"GET /api/results?&", 400},
        {"GET /api/results?from=yesterday", 400},
        {"GET /api/status?after=1", 400},
        {"GET /api/results?after=" + std::string(600, '1'), 414},
        {"GET /api/results?after=" + std::string(9000, '1'), 414},
        {"GET /api/" + std::string(200, 'a'), 414},
        {"GET /api/nothing", 404},
        {"GET /../../../../etc/passwd", 404},
        {"GET /%2e%2e/%2e%2e/%2e%2e/etc/passwd", 404},
        {"GET /station.js/../../../../etc/passwd", 404},
        {"GET /..%2f..%2f..%2fetc%2fpasswd", 404},
        {"GET /api/results/1/../../../../etc/passwd", 404},
        {"GET //etc/passwd", 404},
        {"POST /api/results", 405},
        {"DELETE /api/results/1", 405},
        {"PUT /index.html", 405},
        {"OPTIONS /api/status", 405},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request.substr(0, 80));
        const Reply reply = RawRequest(
            web.Port(), c.request + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
        EXPECT_EQ(reply.status, c.status) << reply.body;
        // Whatever the status, no reply may carry "root:", which would show that a system password
        // file had been served.
        EXPECT_EQ(reply.body.find("root:"), std::string::npos);
        // API paths must refuse with a JSON object holding a non-empty ERROR; page paths are only
        // held to their status.
        if (c.request.find(" /api/") != std::string::npos) {
            const json body = Body(reply);
            ASSERT_TRUE(body.is_object()) << reply.body;
            EXPECT_FALSE(body.at("ERROR").get<std::string>().empty());
        }
    }
    // Not HTTP at all, a body nobody asked for, a header too large: refused or dropped.
    EXPECT_NE(
        RawRequest(web.Port(), std::string("\x16\x03\x01\x02\x00\x01\x00\r\n\r\n", 11), 5s).status,
        200);
    // A body declared and sent on a GET gets 413 and is not read in full.
    EXPECT_EQ(RawRequest(web.Port(),
                         "GET /api/status HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n" +
                             std::string(100000, 'x'))
                  .status,
              413);
    // A single 100000-byte header gets 431.
    EXPECT_EQ(RawRequest(web.Port(), "GET /api/status HTTP/1.1\r\nHost: x\r\nX-Big: " +
                                         std::string(100000, 'y') + "\r\n\r\n")
                  .status,
              431);
    // A request line or a header that never ends costs the server no more than its bound.
    const long resident = harness::ResidentKb(web.Process().pid());
    // Each start is followed by up to 64 chunks of 1 MiB with no line end. The loop ends early
    // once the server closes and send fails.
    for (const std::string start : {"GET /", "GET / HTTP/1.1\r\nHost: x\r\nX-Long: "}) {
        const int fd = Connect(web.Port());
        const std::string chunk = start + std::string(1 << 20, 'a');
        for (int n = 0; n < 64; ++n) {
            // MSG_NOSIGNAL makes a write to a closed connection return an error instead of raising
            // SIGPIPE in the test.
            if (::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL) < 0) {
                break;
            }
        }
        ::close(fd);
    }
    // ResidentKb is in kilobytes, so 16 * 1024 allows the server under 16 MiB of growth across
    // both 64 MiB floods.
    EXPECT_LT(harness::ResidentKb(web.Process().pid()), resident + 16 * 1024);
    // After the floods a normal request, with an empty body declared, is still served.
    EXPECT_EQ(Get(web.Port(), "/api/status", "Content-Length: 0\r\n").status, 200);
    EXPECT_FALSE(web.Process().WaitExit(0ms));
    // No refused or oversized request may add, remove or change a file.
    EXPECT_EQ(Files(station.Dir()), before);
}

TEST(WebApi, AStalledRequestIsCutOffWhileOthersAreServed) {
    WebStation station;
    station.Add(Measured(300, 400, 200, 1250));
    WebProcess web(station);
    // Sends headers without the blank line that ends them, leaving the request open on the server.
    const int stalled = Connect(web.Port());
    ASSERT_GE(stalled, 0);
    const std::string part = "GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    ASSERT_EQ(::send(stalled, part.data(), part.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(part.size()));
    const auto start = std::chrono::steady_clock::now();
    // Another client is served while the first request hangs.
    EXPECT_EQ(Get(web.Port(), "/api/status").status, 200);
    char buffer[256];
    // The read blocks until the server gives up on the request and closes the connection.
    timeval bound{30, 0};
    ::setsockopt(stalled, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    const ssize_t n = ::recv(stalled, buffer, sizeof buffer, 0);
    const auto waited = std::chrono::steady_clock::now() - start;
    ::close(stalled);
    EXPECT_EQ(n, 0);
    // Measured from before the other request, so the cut-off must come within 15 s of the stall.
    EXPECT_LT(waited, 15s);
}

TEST(WebApi, TheTokenIsAskedOfEveryApiRequestWhenSet) {
    const std::string token = "s3cret-Token_0123456789";
    // The station's configuration names the token file, relative to the station folder.
    WebStation station("token_file = \"configs/web.token\"");
    testsupport::WriteFile(station.Path("configs/web.token"), token + "\n");
    ::chmod(station.Path("configs/web.token").c_str(), 0600);
    station.Add(Measured(300, 400, 200, 1250));
    WebProcess web(station);

    struct Case {
        std::string target;
        std::string headers;
        int status;
    };
    // The token is accepted as a Bearer header, as a station_token cookie among others, or as a
    // query value. A token with one character more or one less is refused. Page files are served
    // without a token, but a page visit with a wrong token is refused.
    const std::vector<Case> cases = {
        {"/api/status", "", 401},
        {"/api/status", "Authorization: Bearer " + token + "\r\n", 200},
        {"/api/status", "Authorization: Bearer " + token + "x\r\n", 401},
        {"/api/status", "Cookie: theme=dark; station_token=" + token + "\r\n", 200},
        {"/api/status", "Cookie: station_token=" + token.substr(1) + "\r\n", 401},
        {"/api/results/1?token=" + token, "", 200},
        {"/api/results/1/picture?token=wrong", "", 401},
        {"/api/events", "", 401},
        // The page's files hold nothing of the station's.
        {"/", "", 200},
        {"/station.js", "", 200},
        {"/?token=wrong-token-0123456789", "", 401},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target + " " + c.headers);
        const Reply reply = Get(web.Port(), c.target, c.headers);
        EXPECT_EQ(reply.status, c.status) << reply.body;
        // rfind at position 0 tests that the target starts with "/api/"; only API refusals must
        // carry WWW-Authenticate.
        if (c.status == 401 && c.target.rfind("/api/", 0) == 0) {
            EXPECT_EQ(reply.headers.at("www-authenticate"), "Bearer");
        }
    }
    // A visit to /?token=TOKEN leaves the token in a cookie, and the address without it.
    const Reply visit = Get(web.Port(), "/?token=" + token);
    // A page visit with the right token redirects with 303 to "/", so the token does not stay in
    // the address. The cookie must begin with the exact token and be HttpOnly and SameSite=Strict.
    EXPECT_EQ(visit.status, 303);
    EXPECT_EQ(visit.headers.at("location"), "/");
    const std::string cookie = visit.headers.at("set-cookie");
    EXPECT_EQ(cookie.rfind("station_token=" + token + ";", 0), 0u) << cookie;
    EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);
    EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos);
}

// As its unit runs it, every disk read-only: the log is read while the core is stopped, and again
// once the core is back, and station-web writes nothing. The core leaves the write-ahead and
// shared-memory files when it closes the log; a log last closed by another program (SQLite's
// shell, an older core) has neither, and is read all the same.
TEST(WebApi, ServesTheLogWithEveryDiskReadOnlyWhetherTheCoreRunsOrNot) {
    // Skipped, not failed, when not run as root.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "mount namespaces need root";
    }
    // Runs once with the write-ahead and shared-memory files left by the closed writer, and once
    // with both removed.
    for (const bool walKept : {true, false}) {
        SCOPED_TRACE(walKept ? "write-ahead files kept" : "write-ahead files gone");
        WebStation station;
        station.Add(Measured(300, 400, 200, 1250));
        station.CloseWriter();
        if (!walKept) {
            ::unlink((station.Database() + "-wal").c_str());
            ::unlink((station.Database() + "-shm").c_str());
        }
        const auto before = Files(station.Dir());
        WebProcess web(station, true);
        // A port of 0 or less means the server did not start; its error output is printed.
        ASSERT_GT(web.Port(), 0) << web.Process().Errors();

        EXPECT_EQ(Ids(Body(Get(web.Port(), "/api/results"))), Range(1, 1));
        EXPECT_EQ(Body(Get(web.Port(), "/api/results/1")).at("VERIFICATION").at("VERIFIED"), true);
        EXPECT_EQ(Get(web.Port(), "/api/results/1/picture").status, 200);
        EventStream events(web.Port());
        ASSERT_TRUE(events.WaitFor("\"AVAILABLE\":true")) << events.Text();
        // Reading records, a picture and the stream must leave every file as it was.
        EXPECT_EQ(Files(station.Dir()), before);

        // The core is back and records: the stream brings it, the API serves it.
        station.Add(Measured(310, 400, 200, 1250));
        // Records added after the server opened the log must reach the open stream.
        ASSERT_TRUE(events.WaitFor("\"ID\":2,")) << events.Text();
        station.Add(Measured(320, 400, 200, 1250));
        ASSERT_TRUE(events.WaitFor("\"ID\":3,")) << events.Text();
        EXPECT_EQ(Ids(Body(Get(web.Port(), "/api/results?after=1"))), Range(2, 3));
        // Beyond the unchanged files, the web process itself must show no storage writes over both
        // rounds.
        EXPECT_EQ(harness::StorageWrites(web.Process().pid()), 0);
    }
}

}  // namespace
