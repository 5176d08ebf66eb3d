// The real core and what stands at its request path: a request withdrawn while the core serves it
// and another client's request placed in its stead, and things that are no request file at all.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <functional>
#include <future>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "CoreRun.h"
#include "TestSupport.h"

namespace {

using namespace std::chrono_literals;
using e2e::Fixture;
using e2e::Station;
using stationclient::Outcome;
using stationclient::Reply;
using testsupport::Count;
using testsupport::FileExists;
using testsupport::ReadFile;
using testsupport::WaitFor;

const std::vector<std::string> kMock = {"disable_lidar", "disable_scales", "disable_automeasure"};
const char* const kPing = R"({"COMMAND":"PING"})";

// The state letter of /proc/<pid>/stat: "T" once a SIGSTOP has taken effect.
std::string ProcessState(pid_t pid) {
    const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    return stat.substr(stat.rfind(')') + 2, 1);
}

// Holds the core stopped while it lives; lets it go on at the latest when it goes.
class Paused {
  public:
    explicit Paused(testsupport::ChildProcess& core) : core_(core) {
        core_.Signal(SIGSTOP);
        stopped_ = WaitFor([&] { return ProcessState(core_.pid()) == "T"; });
    }
    ~Paused() { Resume(); }
    Paused(const Paused&) = delete;
    Paused& operator=(const Paused&) = delete;

    bool stopped() const { return stopped_; }
    void Resume() {
        if (stopped_) {
            core_.Signal(SIGCONT);
            stopped_ = false;
        }
    }

  private:
    testsupport::ChildProcess& core_;
    bool stopped_ = false;
};

// Client A's MEASURE has been read; the core is paused before it removes the request. A gives up
// and withdraws it, and client B places a PING at the same path. The core used to remove B's
// request by its path once it had served A's, so that B took A's MEASURE answer for its own and
// its PING was never served. Each client now gets its own answer: a client relying on the order
// of events because its request stays in place, one naming its request also by the identifier.
TEST(RequestPath, WithdrawnRequestNeverHandsItsAnswerToTheNextClient) {
    const struct {
        const char* name;
        std::function<Reply(const Station&)> send;
        std::function<void(const std::string&)> check;
    } clients[] = {
        {"client relying on the order of events",
         [](const Station& station) {
             return stationclient::SendRequest(station.Exchange(), kPing, true,
                                               testsupport::kPatience);
         },
         [](const std::string& answer) { EXPECT_EQ(answer, Fixture("ping.json")); }},
        {"client naming its request",
         [](const Station& station) {
             return stationclient::SendCommand(station.Exchange(), {{"COMMAND", "PING"}}, true,
                                               testsupport::kPatience);
         },
         [](const std::string& answer) {
             nlohmann::json response = nlohmann::json::parse(answer);
             EXPECT_TRUE(response["REQUEST_ID"].is_string()) << answer;
             EXPECT_NE(response["REQUEST_ID"], "withdrawn") << answer;
             response.erase("REQUEST_ID");
             EXPECT_EQ(response, nlohmann::json::parse(Fixture("ping.json")));
         }},
    };
    for (const auto& client : clients) {
        SCOPED_TRACE(client.name);
        Station station;
        auto core = station.Start(kMock);
        ASSERT_TRUE(core->WaitForOutput("Vision: Start Mock Lidar\n"));
        const std::string request = station.Exchange().request;
        const std::string withdrawn = R"({"COMMAND":"MEASURE","REQUEST_ID":"withdrawn"})";

        // The MEASURE waits at least 100 ms for each module before the core removes the
        // request; a test thread that is slower than that tries again.
        std::unique_ptr<Paused> paused;
        for (int attempt = 0; attempt < 5 && !paused; ++attempt) {
            const size_t from = core->Output().size();
            testsupport::WriteFileAtomically(request, withdrawn);
            ASSERT_TRUE(WaitFor([&] {
                return core->Output().find("ServerJson: Command is MEASURE.\n", from) !=
                       std::string::npos;
            }));
            paused = std::make_unique<Paused>(*core);
            ASSERT_TRUE(paused->stopped());
            if (!FileExists(request) ||
                core->Output().find("ServerJson: Create file.\n", from) != std::string::npos) {
                paused.reset();
                ASSERT_TRUE(WaitFor([&] {
                    return core->Output().find("ServerJson: Create file.\n", from) !=
                           std::string::npos;
                }));
            }
        }
        ASSERT_TRUE(paused) << "the core never stopped between reading and removing a request";
        ASSERT_EQ(ReadFile(request), withdrawn);
        const size_t from = core->Output().size();

        ASSERT_EQ(unlink(request.c_str()), 0) << "A withdraws its request";
        auto reply = std::async(std::launch::async, client.send, std::cref(station));
        ASSERT_TRUE(WaitFor([&] { return FileExists(request); })) << "B places its own";
        paused->Resume();

        const Reply got = reply.get();
        ASSERT_EQ(got.outcome, Outcome::Answered) << got.error << core->Output().substr(from);
        client.check(got.document);
        // The console lines may reach this process after the client has had its answer.
        ASSERT_TRUE(WaitFor([&] {
            return Count(core->Output().substr(from), "ServerJson: Create file.\n") >= 2;
        })) << core->Output().substr(from);
        const std::string served = core->Output().substr(from);
        EXPECT_EQ(Count(served, "ServerJson: Command is PING.\n"), 1u) << served;
        EXPECT_EQ(Count(served, "ServerJson: Create file.\n"), 2u) << served;
        EXPECT_FALSE(FileExists(request));
    }
}

// A Unix socket bound at `path`, as another program could leave it.
void BindSocket(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0)
        << std::strerror(errno);
    close(fd);
}

// Nothing but a regular file is a request. A dangling link, a link to a request file elsewhere
// and a socket each stayed for good, since none opens as a file (or the link was read through):
// every client then waited in vain for the place. Each is refused, and removed itself, never what
// it leads to.
TEST(RequestPath, AnythingButARegularFileIsRefusedAndRemoved) {
    Station station;
    const std::string request = station.Exchange().request;
    const std::string elsewhere = station.Path("elsewhere.json");
    testsupport::WriteFile(elsewhere, kPing);
    const struct {
        const char* name;
        std::function<void()> place;
    } cases[] = {
        {"dangling link",
         [&] { ASSERT_EQ(symlink(station.Path("nowhere").c_str(), request.c_str()), 0); }},
        {"link to a request file",
         [&] { ASSERT_EQ(symlink(elsewhere.c_str(), request.c_str()), 0); }},
        {"socket", [&] { BindSocket(request); }},
    };
    auto core = station.Start(kMock);
    ASSERT_TRUE(core->WaitForOutput("Vision: Start Mock Lidar\n"));
    const auto pings = [&] { return Count(core->Output(), "ServerJson: Command is PING.\n"); };
    size_t served = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t from = core->Output().size();
        c.place();
        ASSERT_TRUE(WaitFor([&] {
            return core->Output().find(
                       "ServerJson: exchange/request.json file exists.\n"
                       "Error occurred: request file exchange/request.json is "
                       "not a regular file\n",
                       from) != std::string::npos;
        })) << core->Output().substr(from);
        EXPECT_FALSE(FileExists(request));
        EXPECT_EQ(pings(), served) << "never read through the link";
        EXPECT_EQ(ReadFile(elsewhere), kPing);

        testsupport::ChildProcess client(CLIENT_BINARY, {"--dir", station.Dir(), "ping"});
        EXPECT_EQ(client.WaitExit(), 0) << client.Errors();
        // The console line may reach this process after the client has had its answer.
        ++served;
        ASSERT_TRUE(WaitFor([&] { return pings() == served; })) << core->Output();
    }
    EXPECT_EQ(core->Errors(), "");
}

}  // namespace
