// The client's side of the exchange against a stand-in core that follows the core's order of
// file operations: clients at the same time, late responses, refusals and time-outs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ExchangeClient.h"
#include "RequestFile.h"
#include "TestSupport.h"

namespace {

using namespace std::chrono_literals;
using stationclient::ExchangePaths;
using stationclient::Outcome;
using stationclient::Reply;
using stationclient::SendRequest;
using testsupport::FileExists;
using testsupport::ReadFile;
using testsupport::WaitFor;

ExchangePaths PathsIn(const testsupport::TempDir& dir) {
    return {dir / "request.json", dir / "request.json.tmp", dir / "response.json"};
}

// Puts `content` in place at `path` as the core puts its response: a fresh file renamed over it.
void PutInPlace(const std::string& path, const std::string& content) {
    testsupport::WriteFile(path + ".core", content);
    ASSERT_EQ(std::rename((path + ".core").c_str(), path.c_str()), 0);
}

// Serves requests in the core's order and at its pace: reads the request, removes it, then puts
// the response in place, and looks for the next request in its next pass, 100 ms later. `answer`
// gives the response to a request, or nothing to refuse it.
class StandInCore {
  public:
    StandInCore(const ExchangePaths& paths,
                std::function<std::optional<std::string>(const std::string&)> answer)
        : thread_([this, paths, answer = std::move(answer)] {
              while (!stop_) {
                  if (FileExists(paths.request)) {
                      const std::string request = ReadFile(paths.request);
                      std::remove(paths.request.c_str());
                      // Counted before it is answered: a client that has its answer may look.
                      {
                          std::lock_guard<std::mutex> guard(mutex_);
                          served_.push_back(request);
                      }
                      if (const auto response = answer(request)) {
                          PutInPlace(paths.response, *response);
                      }
                  }
                  std::this_thread::sleep_for(kPass);
              }
          }) {}
    ~StandInCore() {
        stop_ = true;
        thread_.join();
    }
    StandInCore(const StandInCore&) = delete;
    StandInCore& operator=(const StandInCore&) = delete;

    std::vector<std::string> Served() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return served_;
    }

  private:
    // The core's pause between passes. A client reads its response long before the next one
    // can come; one that falls asleep for longer is told that it lost its response.
    static constexpr auto kPass = 100ms;

    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<std::string> served_;
    std::thread thread_;
};

// What is left in the folder besides the response.
std::set<std::string> LeftInFolder(const testsupport::TempDir& dir) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        if (entry.path().filename() != "response.json") {
            names.insert(entry.path().filename());
        }
    }
    return names;
}

TEST(ExchangeClient, ClientsSendingAtOnceEachGetTheAnswerToTheirOwnRequest) {
    testsupport::TempDir dir;
    const ExchangePaths paths = PathsIn(dir);
    StandInCore core(paths, [](const std::string& request) { return "answer to " + request; });

    constexpr int kClients = 6;
    constexpr int kRequests = 3;
    std::vector<std::future<std::vector<std::string>>> clients;
    for (int client = 0; client < kClients; ++client) {
        clients.push_back(std::async(std::launch::async, [&paths, client] {
            std::vector<std::string> problems;
            for (int i = 0; i < kRequests; ++i) {
                const std::string request =
                    "request " + std::to_string(i) + " of client " + std::to_string(client);
                const Reply reply = SendRequest(paths, request, true, testsupport::kPatience);
                if (reply.outcome != Outcome::Answered ||
                    reply.document != "answer to " + request) {
                    problems.push_back(request + ": " + reply.document + reply.error);
                }
            }
            return problems;
        }));
    }
    for (auto& client : clients) {
        EXPECT_EQ(client.get(), std::vector<std::string>{});
    }
    std::vector<std::string> served = core.Served();
    std::sort(served.begin(), served.end());
    EXPECT_EQ(served.size(), size_t{kClients * kRequests});
    EXPECT_EQ(std::adjacent_find(served.begin(), served.end()), served.end()) << "served twice";
    EXPECT_EQ(LeftInFolder(dir), std::set<std::string>{});
}

// A response to an earlier request (one that timed out, say) can come while this request waits.
TEST(ExchangeClient, ResponseThatComesBeforeTheRequestIsTakenIsNotItsAnswer) {
    testsupport::TempDir dir;
    const ExchangePaths paths = PathsIn(dir);
    auto reply = std::async(std::launch::async, [&] {
        return SendRequest(paths, "mine", true, testsupport::kPatience);
    });
    ASSERT_TRUE(WaitFor([&] { return FileExists(paths.request); }));
    PutInPlace(paths.response, "late answer to an earlier request");
    ASSERT_EQ(ReadFile(paths.request), "mine");
    ASSERT_EQ(unlink(paths.request.c_str()), 0);
    PutInPlace(paths.response, "answer to mine");
    const Reply got = reply.get();
    EXPECT_EQ(got.outcome, Outcome::Answered) << got.error;
    EXPECT_EQ(got.document, "answer to mine");
}

// The core serves a request withdrawn while it was being served and then the next client's, so a
// response to another request can follow this one's removal. A command that names its request
// takes only the response that names it too, and is never answered with another's.
TEST(ExchangeClient, CommandTakesOnlyTheResponseThatCarriesItsIdentifier) {
    const struct {
        const char* name;
        bool ownFollows;
        Outcome outcome;
    } cases[] = {
        {"another's response, then its own", true, Outcome::Answered},
        {"another's response alone", false, Outcome::Lost},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir;
        const ExchangePaths paths = PathsIn(dir);
        auto reply = std::async(std::launch::async, [&] {
            return stationclient::SendCommand(paths, {{"COMMAND", "PING"}}, true,
                                              testsupport::kPatience);
        });
        ASSERT_TRUE(WaitFor([&] { return FileExists(paths.request); }));
        const nlohmann::json request = nlohmann::json::parse(ReadFile(paths.request));
        ASSERT_EQ(request["COMMAND"], "PING");
        const nlohmann::json id = request["REQUEST_ID"];
        ASSERT_TRUE(id.is_string()) << request;
        ASSERT_EQ(unlink(paths.request.c_str()), 0);
        PutInPlace(paths.response, R"({"REQUEST_ID":"withdrawn","X":400.0})");
        const std::string own = nlohmann::json{{"REQUEST_ID", id}, {"STATUS", true}}.dump();
        if (c.ownFollows) {
            PutInPlace(paths.response, own);
        }
        const Reply got = reply.get();
        EXPECT_EQ(got.outcome, c.outcome) << got.error;
        EXPECT_EQ(got.document, c.ownFollows ? own : "");
    }
    // Each command has an identifier of its own.
    std::set<std::string> ids;
    for (int i = 0; i < 20; ++i) {
        testsupport::TempDir dir;
        const ExchangePaths paths = PathsIn(dir);
        auto reply = std::async(std::launch::async, [&] {
            return stationclient::SendCommand(paths, {{"COMMAND", "PING"}}, false, 2s);
        });
        ASSERT_TRUE(WaitFor([&] { return FileExists(paths.request); }));
        ids.insert(nlohmann::json::parse(ReadFile(paths.request))["REQUEST_ID"]);
        ASSERT_EQ(unlink(paths.request.c_str()), 0);
        EXPECT_EQ(reply.get().outcome, Outcome::Consumed);
    }
    EXPECT_EQ(ids.size(), 20u);
}

// Where the file system has no files without a name, requests are written under names of their
// own. A client killed before it placed its request leaves its file; the next client removes it,
// never the file of a client that is still writing or waiting, nor through a link.
TEST(ExchangeClient, NamedRequestFilesOfKilledClientsAreRemovedByTheNext) {
    testsupport::TempDir dir;
    const std::string prefix = dir / "request.json.tmp";
    std::string error;
    std::optional<stationclient::RequestFile> waiting =
        stationclient::RequestFile::WriteNamed(prefix, "waiting", error);
    ASSERT_TRUE(waiting) << error;
    testsupport::WriteFile(prefix + ".Ab3dE9", "left by a killed client");
    testsupport::WriteFile(dir / "victim", "precious");
    ASSERT_EQ(symlink((dir / "victim").c_str(), (prefix + ".lInk00").c_str()), 0);
    testsupport::WriteFile(prefix + ".other-name", "not a client's");

    stationclient::RemoveAbandoned(prefix);
    std::set<std::string> left = LeftInFolder(dir);
    EXPECT_EQ(left.count("request.json.tmp.Ab3dE9"), 0u);
    EXPECT_EQ(left.count("request.json.tmp.lInk00"), 1u);
    EXPECT_EQ(left.count("request.json.tmp.other-name"), 1u);
    EXPECT_EQ(left.size(), 4u) << "the waiting client's, the link, its victim, the other name";
    EXPECT_EQ(ReadFile(dir / "victim"), "precious");

    ASSERT_EQ(waiting->PlaceAt(dir / "request.json"), 0);
    EXPECT_EQ(ReadFile(dir / "request.json"), "waiting");
    std::optional<stationclient::RequestFile> second =
        stationclient::RequestFile::WriteNamed(prefix, "second", error);
    ASSERT_TRUE(second) << error;
    EXPECT_EQ(second->PlaceAt(dir / "request.json"), EEXIST) << "never over another request";
    second.reset();
    waiting.reset();
    EXPECT_EQ(LeftInFolder(dir), (std::set<std::string>{"request.json", "request.json.tmp.lInk00",
                                                        "request.json.tmp.other-name", "victim"}));
}

using Action = std::function<void(const ExchangePaths&)>;

struct OutcomeCase {
    const char* name;
    // Done before the client starts, if given.
    Action before;
    // Runs beside the client once it has started, if given; the request may not be in place yet.
    Action core;
    bool expectResponse;
    std::chrono::milliseconds timeout;
    Outcome outcome;
    const char* error;
    // What stands at the request path afterwards; nothing for no file.
    std::optional<std::string> requestLeft;
};

void TakeWithoutAnswer(const ExchangePaths& paths) {
    ASSERT_TRUE(WaitFor([&] { return FileExists(paths.request); }));
    ASSERT_EQ(unlink(paths.request.c_str()), 0);
}

TEST(ExchangeClient, OutcomesOfARequestThatIsNotAnswered) {
    const std::vector<OutcomeCase> cases = {
        {"taken and refused", nullptr, TakeWithoutAnswer, true, 10s, Outcome::Refused,
         "the core took the request and wrote no response", std::nullopt},
        {"stop taken", nullptr, TakeWithoutAnswer, false, 10s, Outcome::Consumed, "", std::nullopt},
        {"taken, no response within the time-out", nullptr, TakeWithoutAnswer, true, 300ms,
         Outcome::TimedOut, "the core took the request and gave no response within 0.3 s",
         std::nullopt},
        {"no core: withdrawn", nullptr, nullptr, true, 300ms, Outcome::TimedOut,
         "no response within 0.3 s; the request was withdrawn", std::nullopt},
        {"read and still being served: left to the core", nullptr,
         [](const ExchangePaths& paths) {
             ASSERT_TRUE(WaitFor([&] { return FileExists(paths.request); }));
             ReadFile(paths.request);
         },
         true, 300ms, Outcome::TimedOut,
         "the core is serving the request and gave no response within 0.3 s", std::string("mine")},
        {"another client's request never taken",
         [](const ExchangePaths& paths) { testsupport::WriteFile(paths.request, "theirs"); },
         nullptr, true, 300ms, Outcome::NotPlaced, "and the core did not take it within 0.3 s",
         std::string("theirs")},
        {"written over by a careless writer", nullptr,
         [](const ExchangePaths& paths) {
             ASSERT_TRUE(WaitFor([&] { return FileExists(paths.request); }));
             PutInPlace(paths.request, "careless");
         },
         true, 10s, Outcome::NotPlaced, "another program wrote over the request",
         std::string("careless")},
    };
    for (const OutcomeCase& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir;
        const ExchangePaths paths = PathsIn(dir);
        if (c.before) {
            c.before(paths);
        }
        std::thread core;
        if (c.core) {
            core = std::thread(c.core, paths);
        }
        const Reply reply = SendRequest(paths, "mine", c.expectResponse, c.timeout);
        if (core.joinable()) {
            core.join();
        }
        EXPECT_EQ(reply.outcome, c.outcome) << reply.error;
        EXPECT_NE(reply.error.find(c.error), std::string::npos) << reply.error;
        EXPECT_EQ(reply.document, "");
        if (c.requestLeft) {
            EXPECT_EQ(ReadFile(paths.request), *c.requestLeft);
            EXPECT_EQ(LeftInFolder(dir), std::set<std::string>{"request.json"});
        } else {
            EXPECT_EQ(LeftInFolder(dir), std::set<std::string>{});
        }
    }
}

TEST(ExchangeClient, MissingExchangeFolderIsReportedWithoutWaiting) {
    testsupport::TempDir dir;
    const ExchangePaths paths = {dir / "missing/request.json", dir / "missing/request.json.tmp",
                                 dir / "response.json"};
    const Reply reply = SendRequest(paths, "mine", true, testsupport::kPatience);
    EXPECT_EQ(reply.outcome, Outcome::NotPlaced);
    EXPECT_EQ(reply.error,
              "cannot watch the folder " + dir / "missing" + ": No such file or directory");
}

}  // namespace
