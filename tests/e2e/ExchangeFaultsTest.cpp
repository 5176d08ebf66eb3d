// The real core against faults from outside its exchange files: hostile requests, a terminal or
// a directory at the request path, a file-size limit, a full file system, a response that cannot
// be put in place, and the stop of the process while the server waits for a module.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "CoreRun.h"
#include "TestSupport.h"

namespace {

using namespace std::chrono_literals;
using e2e::Fixture;
using e2e::Station;
using e2e::StationSettings;
using testsupport::ChildProcess;
using testsupport::Count;
using testsupport::FileExists;
using testsupport::FileIdentity;
using testsupport::ReadFile;
using testsupport::WaitFor;

const std::vector<std::string> kMock = {"disable_lidar", "disable_scales", "disable_automeasure"};
const char* const kPing = R"({"COMMAND":"PING"})";

// Sends `request` as a client does, expects the core to take it and write no response, and
// waits until `done` says the core has dealt with it; the response file is then as it was.
void ExpectUnanswered(const Station& station, const std::string& request,
                      const std::function<bool()>& done) {
    const std::string& response = station.Exchange().response;
    const auto before = FileIdentity(response);
    const stationclient::Reply reply =
        stationclient::SendRequest(station.Exchange(), request, true, testsupport::kPatience);
    EXPECT_EQ(reply.outcome, stationclient::Outcome::Refused) << reply.error << "\n"
                                                              << request.substr(0, 100);
    ASSERT_TRUE(WaitFor(done)) << request.substr(0, 100);
    EXPECT_EQ(FileIdentity(response), before);
}

// The fields of /proc/<pid>/stat after the command name, from the state (field 3) on.
std::vector<std::string> ProcessStat(pid_t pid) {
    const std::string text = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::vector<std::string> result;
    for (std::string field; fields >> field;) {
        result.push_back(field);
    }
    return result;
}

long ProcessSession(pid_t pid) {
    return std::stol(ProcessStat(pid).at(3));
}

long ControllingTerminal(pid_t pid) {
    return std::stol(ProcessStat(pid).at(4));
}

// User and system time of the process so far.
std::chrono::milliseconds ProcessCpuTime(pid_t pid) {
    const std::vector<std::string> stat = ProcessStat(pid);
    const long ticks = std::stol(stat.at(11)) + std::stol(stat.at(12));
    return std::chrono::milliseconds(ticks * 1000 / sysconf(_SC_CLK_TCK));
}

// Refused as errors of the request: the core says why, removes the file, writes no response,
// and answers the next request. A member nested 59,000 deep once overflowed the stack of the
// JSON library's serialiser while the "Test:" lines were printed, and the request, still in
// place, did so again at every restart.
TEST(ExchangeFaults, HostileRequestsAreRefusedAndTheCoreAnswersTheNext) {
    std::string deep = R"({"COMMAND":"SET_CONFIGURATION","VISUAL_PRESET":3,"DIGITAL_GAIN":2,
        "MIN_DEPTH":0.3,"MAX_DEPTH":16,"MIN_AREA":100,"MAX_AREA":2e8,"FOW_WIDTH":65,
        "FOW_HEIGHT":40,"REGION_WIDTH":680,"REGION_HEIGHT":550,"REGION_OFFSET_X":0,
        "REGION_OFFSET_Y":0,"DRAW_SIZE":)";
    deep += std::string(59000, '[') + std::string(59000, ']') + "}";
    const struct {
        const char* name;
        std::string request;
        std::string error;
    } cases[] = {
        {"nested 59,000 deep", deep, "Error occurred: request nested deeper than 64 levels\n"},
        {"NUL byte after a PING", std::string(kPing) + '\0' + "garbage",
         "Error occurred: [json.exception.parse_error.101] parse error at byte 19: syntax error "
         "while parsing value - unexpected NUL byte; expected end of input\n"},
    };
    Station station;
    auto core = station.Start(kMock);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t from = core->Output().size();
        ExpectUnanswered(station, c.request,
                         [&] { return core->Output().find(c.error, from) != std::string::npos; });
        EXPECT_EQ(core->Output().find("Test:", from), std::string::npos);
        EXPECT_EQ(station.Send(kPing), Fixture("ping.json"));
    }
    EXPECT_FALSE(core->WaitExit(0ms).has_value());
    EXPECT_EQ(core->Errors(), "");
}

// Run under systemd, the core leads its own session, so a terminal it opened without O_NOCTTY
// would become its controlling terminal and the line's hang-up would kill it.
TEST(ExchangeFaults, TerminalAtTheRequestPathIsRefusedAndNeverBecomesTheControllingTerminal) {
    Station station;
    ChildProcess core(
        "/usr/bin/setsid",
        [] {
            std::vector<std::string> args{CORE_BINARY};
            args.insert(args.end(), kMock.begin(), kMock.end());
            return args;
        }(),
        station.Dir());
    ASSERT_TRUE(core.WaitForOutput("Vision: Start Mock Lidar\n"));
    ASSERT_EQ(ProcessSession(core.pid()), core.pid()) << "the core should lead its session";
    ASSERT_EQ(ControllingTerminal(core.pid()), 0);

    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0) << std::strerror(errno);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string terminal = ptsname(master);
    const std::string request = station.Path("exchange/request.json");
    ASSERT_EQ(symlink(terminal.c_str(), request.c_str()), 0);
    ASSERT_TRUE(
        core.WaitForOutput("Error occurred: request file exchange/request.json is not "
                           "a regular file\n"));
    EXPECT_FALSE(FileExists(request)) << "the link is removed like any refused request";
    EXPECT_EQ(ControllingTerminal(core.pid()), 0);

    // The hang-up of the terminal's line.
    close(master);
    EXPECT_EQ(station.Send(kPing), Fixture("ping.json"));
    EXPECT_FALSE(core.WaitExit(0ms).has_value());
    EXPECT_FALSE(FileExists(station.Path("exchange/response.json.tmp")));
}

// A request that cannot be removed was read, refused and reported again in every pass without
// a pause: a processor kept busy and megabytes a second in the journal.
TEST(ExchangeFaults, DirectoryAtTheRequestPathKeepsTheServerQuietAndIdle) {
    Station station;
    auto core = station.Start(kMock);
    ASSERT_TRUE(core->WaitForOutput("Vision: Start Mock Lidar\n"));
    const std::string request = station.Path("exchange/request.json");
    ASSERT_EQ(mkdir(request.c_str(), 0755), 0);
    testsupport::WriteFile(request + "/inside", "keeps the directory from being removed");

    const std::string fileExists = "ServerJson: exchange/request.json file exists.\n";
    ASSERT_TRUE(core->WaitForOutput(
        fileExists + "Error occurred: request file exchange/request.json is not a regular file\n"));
    ASSERT_TRUE(core->WaitForErrors("Error removing exchange/request.json: Directory not empty\n"));
    const auto said = [&] {
        return Count(core->Output(), fileExists) + Count(core->Output(), "Error occurred: ");
    };
    ASSERT_EQ(said(), 2u);
    const auto cpuBefore = ProcessCpuTime(core->pid());
    const auto start = std::chrono::steady_clock::now();
    // Twenty passes or so; nothing may be said again while the directory stands as it is.
    EXPECT_FALSE(WaitFor([&] { return said() > 2; }, 2s)) << core->Output();
    const auto cpu = ProcessCpuTime(core->pid()) - cpuBefore;
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    std::cout << "core CPU time with a directory at the request path: " << cpu.count() << " ms in "
              << elapsed.count() << " ms" << std::endl;
    // A spinning server takes a whole processor when it can, and a good part of one on a busy
    // machine; the sleeping one takes a few milliseconds.
    EXPECT_LT(cpu * 10, elapsed);
    EXPECT_EQ(Count(core->Errors(), "Error removing"), 1u);

    // Once it is gone, requests are served again.
    ASSERT_EQ(unlink((request + "/inside").c_str()), 0);
    ASSERT_EQ(rmdir(request.c_str()), 0);
    EXPECT_EQ(station.Send(kPing), Fixture("ping.json"));
}

// A response beyond the file-size limit raised SIGXFSZ, which ended the process; a failed write
// silenced the server for good before that.
TEST(ExchangeFaults, ResponseBeyondTheFileSizeLimitIsReportedAndTheServerGoesOn) {
    Station station;
    // The PING response (234 bytes) fits, the GET_CONFIGURATION response (481 bytes) does not.
    std::vector<std::string> args{"--fsize=300", CORE_BINARY};
    args.insert(args.end(), kMock.begin(), kMock.end());
    ChildProcess core("/usr/bin/prlimit", args, station.Dir());
    EXPECT_EQ(station.Send(kPing), Fixture("ping.json"));
    ExpectUnanswered(station, R"({"COMMAND":"GET_CONFIGURATION"})", [&] {
        return core.Errors().find(
                   "Error writing exchange/response.json.tmp: "
                   "File too large\n") != std::string::npos;
    });
    EXPECT_FALSE(FileExists(station.Path("exchange/response.json.tmp")));
    EXPECT_EQ(ReadFile(station.Path("exchange/response.json")), Fixture("ping.json"));

    EXPECT_EQ(station.Send(kPing), Fixture("ping.json"));
    EXPECT_FALSE(core.WaitExit(0ms).has_value());
    EXPECT_EQ(core.Errors(), "Error writing exchange/response.json.tmp: File too large\n");
}

// A small file system mounted over the exchange folder, unmounted even if the test fails.
class SmallFileSystem {
  public:
    SmallFileSystem(const std::string& path, const std::string& options) : path_(path) {
        mounted_ = mount("tmpfs", path.c_str(), "tmpfs", 0, options.c_str()) == 0;
        error_ = mounted_ ? "" : std::strerror(errno);
    }
    ~SmallFileSystem() {
        if (mounted_) {
            umount2(path_.c_str(), MNT_DETACH);
        }
    }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& error() const { return error_; }
    // With MS_RDONLY read-only, with 0 writable again.
    bool Remount(unsigned long flags) {
        return mount(nullptr, path_.c_str(), nullptr, MS_REMOUNT | flags, nullptr) == 0;
    }

  private:
    std::string path_;
    bool mounted_ = false;
    std::string error_;
};

// Writes to `path` until the file system has no room left.
void FillUp(const std::string& path) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    const std::string block(4096, 'f');
    while (write(fd, block.data(), block.size()) == static_cast<ssize_t>(block.size())) {
    }
    close(fd);
}

// Reads the documents over and over and counts any that is not whole.
class DocumentWatcher {
  public:
    explicit DocumentWatcher(std::vector<std::string> paths) : paths_(std::move(paths)) {
        thread_ = std::thread([this] {
            while (!stop_) {
                for (const std::string& path : paths_) {
                    const std::lock_guard<std::mutex> reading(reading_);
                    std::ifstream in(path, std::ios::binary);
                    if (!in) {
                        continue;
                    }
                    std::ostringstream content;
                    content << in.rdbuf();
                    const std::string text = content.str();
                    ++reads_;
                    if (text.empty() || text.back() != '\n' ||
                        !nlohmann::json::accept(text.substr(0, text.size() - 1))) {
                        ++partial_;
                    }
                }
            }
        });
    }
    ~DocumentWatcher() { Stop(); }
    DocumentWatcher(const DocumentWatcher&) = delete;
    DocumentWatcher& operator=(const DocumentWatcher&) = delete;

    void Stop() {
        stop_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    // While the watcher is held it keeps no file open, so that a document removed or replaced
    // meanwhile gives its room back at once.
    std::unique_lock<std::mutex> Hold() { return std::unique_lock<std::mutex>(reading_); }
    long reads() const { return reads_; }
    long partial() const { return partial_; }

  private:
    std::vector<std::string> paths_;
    std::atomic<bool> stop_{false};
    std::mutex reading_;
    std::atomic<long> reads_{0};
    std::atomic<long> partial_{0};
    std::thread thread_;
};

// The exchange folder fills up while the core answers requests and leaves automeasure results:
// no partial document ever appears, each failed write is reported, and the core answers again
// once there is room. Requests come through a folder of their own, which stays writable.
TEST(ExchangeFaults, FullFileSystemLosesDocumentsButNeverWritesAPartOne) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to mount a small tmpfs over the exchange folder";
    }
    StationSettings settings;
    settings.pathOverrides["RequestJsonFilePath"] = "requests/request.json";
    settings.pathOverrides["RequestTempJsonFilePath"] = "requests/request.json.tmp";
    settings.pathOverrides["MockPngFile2"] = "configs/mock.png.tmp";
    settings.pathOverrides["PhotoPath"] = "configs/photo.png";
    Station station(settings);
    ASSERT_EQ(mkdir(station.Path("requests").c_str(), 0755), 0);
    SmallFileSystem tmpfs(station.Path("exchange"), "size=256k,mode=0755");
    if (!tmpfs.mounted()) {
        GTEST_SKIP() << "cannot mount a tmpfs over the exchange folder: " << tmpfs.error();
    }
    const std::string response = station.Path("exchange/response.json");
    const std::string automeasure = station.Path("exchange/automeasure.json");
    const std::string filler = station.Path("exchange/filler");
    DocumentWatcher watcher({response, automeasure});
    auto core = station.Start({"disable_lidar", "disable_scales"});

    EXPECT_EQ(station.Send(kPing), Fixture("ping.json"));
    ASSERT_TRUE(WaitFor([&] { return FileExists(automeasure); }));

    // Full, with the automeasure result collected: the next one has no room either.
    {
        const auto held = watcher.Hold();
        ASSERT_TRUE(WaitFor([&] {
            unlink(automeasure.c_str());
            FillUp(filler);
            return !FileExists(automeasure);
        }));
    }
    ExpectUnanswered(station, kPing, [&] {
        return core->Errors().find(
                   "Error writing exchange/response.json.tmp: No space left on device\n") !=
               std::string::npos;
    });
    const std::string automeasureError =
        "Error writing exchange/automeasure.json.tmp: No space left on device\n";
    ASSERT_TRUE(core->WaitForErrors(automeasureError))
        << core->Errors() << core->Output().substr(core->Output().size() - 2000);
    // The same failure in cycle after cycle is reported once.
    const auto cycles = [&] { return Count(core->Output(), "ServerJson: AUTOMEASURE.\n"); };
    const size_t cyclesWhenFull = cycles();
    const size_t reported = Count(core->Errors(), automeasureError);
    ASSERT_TRUE(WaitFor([&] { return cycles() >= cyclesWhenFull + 5; }));
    EXPECT_EQ(Count(core->Errors(), automeasureError), reported) << core->Errors();
    EXPECT_FALSE(FileExists(automeasure));
    EXPECT_EQ(ReadFile(response), Fixture("ping.json"));

    ASSERT_EQ(unlink(filler.c_str()), 0);
    EXPECT_EQ(station.Send(R"({"COMMAND":"MEASURE"})"), Fixture("measure_mock.json"));
    ASSERT_TRUE(WaitFor([&] { return FileExists(automeasure); }));
    EXPECT_EQ(ReadFile(automeasure), Fixture("measure_mock.json"));

    watcher.Stop();
    EXPECT_GT(watcher.reads(), 0);
    EXPECT_EQ(watcher.partial(), 0);
    EXPECT_FALSE(FileExists(station.Path("exchange/response.json.tmp")));
    EXPECT_FALSE(FileExists(station.Path("exchange/automeasure.json.tmp")));
    EXPECT_EQ(core->Errors().find("Error renaming"), std::string::npos) << core->Errors();
    EXPECT_FALSE(core->WaitExit(0ms).has_value());
}

// Something keeps the response from being put in place, then goes: the failure is reported once
// however many requests it costs, no temporary file is left behind, and the next request after
// the obstacle has gone is answered. The server's thread once ended at the first failed rename,
// and the process lived on without answering anything.
TEST(ExchangeFaults, ResponseThatCannotBePutInPlaceCostsOnlyTheRequestsMeanwhile) {
    struct Obstacle {
        const char* name;
        std::map<std::string, std::string> paths;
        // Puts the obstacle in place, or says why it cannot (a skipped case).
        std::function<std::string(const Station&)> place;
        std::function<void(const Station&)> remove;
        std::string error;
    };
    const auto directoryAt = [](const char* relative) {
        return [relative](const Station& station) {
            EXPECT_EQ(mkdir(station.Path(relative).c_str(), 0755), 0);
            testsupport::WriteFile(station.Path(relative) + "/inside", "keeps it from going");
            return std::string();
        };
    };
    const auto removeDirectory = [](const char* relative) {
        return [relative](const Station& station) {
            std::filesystem::remove_all(station.Path(relative));
        };
    };
    std::unique_ptr<SmallFileSystem> readOnly;
    const Obstacle cases[] = {
        {"directory at the response path",
         {},
         directoryAt("exchange/response.json"),
         removeDirectory("exchange/response.json"),
         "Error renaming exchange/response.json.tmp: Is a directory\n"},
        {"directory at the temporary path",
         {},
         directoryAt("exchange/response.json.tmp"),
         removeDirectory("exchange/response.json.tmp"),
         "Error writing exchange/response.json.tmp: Is a directory\n"},
        {"folder of the temporary path missing",
         {{"ResponseTempJsonFilePath", "missing/response.json.tmp"}},
         [](const Station&) { return std::string(); },
         [](const Station& station) { ASSERT_EQ(mkdir(station.Path("missing").c_str(), 0755), 0); },
         "Error writing missing/response.json.tmp: No such file or directory\n"},
        // Requests come through a folder of their own, and the mock picture goes elsewhere.
        {"exchange folder turned read-only",
         {{"RequestJsonFilePath", "requests/request.json"},
          {"RequestTempJsonFilePath", "requests/request.json.tmp"},
          {"MockPngFile2", "configs/mock.png.tmp"},
          {"PhotoPath", "configs/photo.png"}},
         [&readOnly](const Station& station) {
             EXPECT_EQ(mkdir(station.Path("requests").c_str(), 0755), 0);
             if (geteuid() != 0) {
                 return std::string("needs root to mount a file system over the exchange folder");
             }
             readOnly = std::make_unique<SmallFileSystem>(station.Path("exchange"), "size=64k");
             if (!readOnly->mounted()) {
                 return "cannot mount a tmpfs over the exchange folder: " + readOnly->error();
             }
             return readOnly->Remount(MS_RDONLY) ? std::string() : "cannot make it read-only";
         },
         [&readOnly](const Station&) { ASSERT_TRUE(readOnly->Remount(0)); },
         "Error writing exchange/response.json.tmp: Read-only file system\n"},
    };
    for (const Obstacle& c : cases) {
        SCOPED_TRACE(c.name);
        StationSettings settings;
        settings.pathOverrides = c.paths;
        Station station(settings);
        const std::string why = c.place(station);
        if (!why.empty()) {
            std::cout << "skipped \"" << c.name << "\": " << why << std::endl;
            continue;
        }
        auto core = station.Start(kMock);
        for (int request = 0; request < 3; ++request) {
            ExpectUnanswered(station, kPing,
                             [&] { return core->Errors().find(c.error) != std::string::npos; });
        }
        EXPECT_EQ(core->Errors(), c.error);
        EXPECT_FALSE(std::filesystem::is_regular_file(station.Path(
            c.paths.count("ResponseTempJsonFilePath") != 0 ? c.paths.at("ResponseTempJsonFilePath")
                                                           : "exchange/response.json.tmp")));

        c.remove(station);
        EXPECT_EQ(station.Send(kPing), Fixture("ping.json"));
        EXPECT_EQ(station.Send(R"({"COMMAND":"MEASURE"})"), Fixture("measure_mock.json"));
        EXPECT_FALSE(core->WaitExit(0ms).has_value());
        EXPECT_EQ(core->Errors(), c.error);
        readOnly.reset();
    }
}

// When the vision module ends (no camera, or a camera that stops), the entry point raises the
// stop and joins the server. A server inside its automeasure wait used to wait that out: about
// 100 s for the vision wait and as long again for the scales.
void ExpectPromptExitAfter(ChildProcess& core, const std::string& visionEnded) {
    ASSERT_TRUE(core.WaitForErrors(visionEnded)) << core.Errors();
    ASSERT_EQ(core.WaitExit(10s), 0) << "still running 10 s after the vision module ended";
    EXPECT_NE(core.Output().find("CORE: APPLICATION EXITING\n"), std::string::npos);
}

// Which of the two threads comes first decides whether the server is already waiting.
TEST(ExchangeFaults, CoreWithoutCameraInAutomeasureModeExitsPromptly) {
    Station station;
    auto core = station.Start({"disable_scales"}, {{"SIMCAM_SCENE", ""}});
    ExpectPromptExitAfter(*core, "ERROR[VISION MODULE] : Can't init.\n");
}

// The camera gives the start-up calibration its frame set and then nothing; the measurement
// that the server's automeasure cycle asked for gives up after 15 s, with the server waiting.
TEST(ExchangeFaults, CameraThatStopsWhileTheServerWaitsLetsTheCoreExitPromptly) {
#if !STATION_SIMULATED_CAMERA
    GTEST_SKIP() << "built against the real camera SDK: needs the simulated camera's faults";
#endif
    Station station;
    testsupport::WriteFile(station.Path("scene.toml"),
                           "[camera]\nfloor_distance = 1500\n[faults]\nstop_after_framesets = 1\n");
    auto core = station.Start({"disable_scales"}, {{"SIMCAM_SCENE", station.Path("scene.toml")}});
    ASSERT_TRUE(core->WaitForOutput("ServerJson: Waiting for Vision (Measure)...\n"));
    ExpectPromptExitAfter(*core, "Frame didn't arrive within 15000\n");
    EXPECT_NE(core->Output().find("ServerJson: VISION MODULE IS NOT RESPONDING\n"),
              std::string::npos);
}

}  // namespace
