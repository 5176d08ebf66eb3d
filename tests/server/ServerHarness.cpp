/*
 * Implements the harness that runs the server inside the test process. SetUp points every exchange
 * path into the test's own temporary folder and clears the stop and mode flags. StartServer runs
 * Start on another thread, and StopServer collects what it returns. Exchange and ExpectRefused
 * place a request and then check the response file or the captured console. FakeModule threads
 * answer the completion flags in the shared record much as a module loop does.
 */
#include "ServerHarness.h"

#include <algorithm>
#include <sstream>

#include "ExchangeClient.h"

namespace servertest {

FakeModule::FakeModule(std::atomic<bool>& flag, std::function<void()> work,
                       std::function<bool()> answers, std::chrono::milliseconds initialDelay)
    : delay(initialDelay) {
    // The flag is captured by reference, so it must outlive this object; the destructor's join
    // keeps the thread from touching it afterwards.
    thread_ = std::thread([this, &flag, work = std::move(work), answers = std::move(answers)] {
        while (!stop_) {
            if (!flag.load(std::memory_order_acquire) && answers()) {
                // `delay` is read again on every answer, so a test can change it between requests,
                // as the calibration test does with 250, 0 and 450 ms.
                std::this_thread::sleep_for(delay.load());
                work();
                // The release store follows `work`, so a server that loads the flag with acquire
                // order sees the values `work` wrote.
                flag.store(true, std::memory_order_release);
            }
            std::this_thread::sleep_for(2ms);
        }
    });
}

FakeModule::~FakeModule() {
    stop_ = true;
    // A pass already under way finishes its delay and work before the join returns.
    thread_.join();
}

std::string Fixture(const std::string& name) {
    return testsupport::ReadFile(std::string(SOURCE_DIR) + "/tests/server/fixtures/" + name);
}

void ServerTest::SetUp() {
    params->APPLICATION_STOP_REQUEST = false;
    params->SHUTDOWN_REQUEST = false;
    params->Automeasure = false;
    params->Reasons = false;
    params->RequestJsonFilePath = dir / "request.json";
    params->ResponseJsonFilePath = dir / "response.json";
    params->ResponseTempJsonFilePath = dir / "response.json.tmp";
    params->AutomesureJsonFilePath = dir / "automeasure.json";
    params->AutomesureTempJsonFilePath = dir / "automeasure.json.tmp";
    // A wait whose stand-in is gone (at the end of a test) gives up within a second.
    server.attemptCount = 5;
    ResetRecord();
}

void ServerTest::ResetRecord() {
    record->is_calibrated = true;
    record->is_scales_calibrated = true;
    record->is_measured = true;
    record->is_scaled = true;
    record->x = 0;
    record->y = 0;
    record->z = 0;
    record->weight = 0;
    for (auto* flag : {&record->MEASURE_ERROR_HANDS_DETECTED, &record->MEASURE_ERROR_EMPTY_X,
                       &record->MEASURE_ERROR_EMPTY_Y, &record->MEASURE_ERROR_EMPTY_Z,
                       &record->MEASURE_ERROR_EMPTY_W, &record->SERVER_ERROR_NO_LIDAR,
                       &record->SERVER_ERROR_NO_SCALES}) {
        *flag = false;
    }
    record->reason = Reason::kNone;
    record->weightReason = Reason::kNone;
}

void ServerTest::TearDown() {
    // `running` is valid only between StartServer and the get in StopServer, so a test that
    // already stopped the server is not stopped twice.
    if (running.valid()) {
        StopServer();
    }
}

void ServerTest::StartServer() {
    // A stop left raised by an earlier StopServer would otherwise end the new run at once.
    params->APPLICATION_STOP_REQUEST = false;
    running = std::async(std::launch::async, [this] { return server.Start(); });
}

int ServerTest::StopServer() {
    params->APPLICATION_STOP_REQUEST = true;
    return running.get();
}

std::string ServerTest::Exchange(const std::string& request) {
    const stationclient::ExchangePaths paths = stationclient::ResolvePaths(
        params->RequestJsonFilePath, "", params->ResponseJsonFilePath, dir.path());
    const stationclient::Reply reply =
        stationclient::SendRequest(paths, request, true, testsupport::kPatience);
    EXPECT_EQ(reply.outcome, stationclient::Outcome::Answered)
        << "no response to " << request << ": " << reply.error;
    EXPECT_FALSE(testsupport::FileExists(params->RequestJsonFilePath));
    return reply.document;
}

void ServerTest::ExpectRefused(const std::string& request, const std::string& reason) {
    // Compared at the end, this identity shows that no response replaced the file.
    const auto before = FileIdentity(params->ResponseJsonFilePath);
    const size_t from = out.Text().size();
    testsupport::WriteFileAtomically(params->RequestJsonFilePath, request);
    ASSERT_TRUE(testsupport::WaitFor([&] {
        return out.Text().find("Error occurred: ", from) != std::string::npos;
    })) << "not refused: "
        << request.substr(0, 200);
    const std::vector<std::string> lines = LinesSince(from);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "ServerJson: " + params->RequestJsonFilePath + " file exists.");
    const auto error = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
        // An rfind at position 0 tests for the prefix only.
        return line.rfind("Error occurred: ", 0) == 0;
    });
    ASSERT_NE(error, lines.end());
    EXPECT_NE(error->find(reason), std::string::npos) << *error;
    // The file is removed before the line is printed, and no response follows a refusal.
    EXPECT_FALSE(testsupport::FileExists(params->RequestJsonFilePath));
    EXPECT_EQ(FileIdentity(params->ResponseJsonFilePath), before);
}

std::vector<std::string> ServerTest::LinesSince(size_t from) {
    std::istringstream text(out.Text().substr(from));
    std::vector<std::string> lines;
    for (std::string line; std::getline(text, line);) {
        lines.push_back(line);
    }
    return lines;
}

}  // namespace servertest
