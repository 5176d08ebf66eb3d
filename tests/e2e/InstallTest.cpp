// The installed tree holds what the systemd units expect, the installed programs serve a request,
// and run as the unit runs them they keep every file of a measurement in RAM.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <unistd.h>
#include <csignal>
#include <cstdlib>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "CoreParams.h"
#include "CoreRun.h"
#include "Http.h"
#include "SettingsFile.h"
#include "TestSupport.h"

namespace {

using testsupport::ChildProcess;
using testsupport::ReadFile;
using testsupport::TempDir;

// The unit's "Key=Value" lines; a key given more than once keeps its values in order.
std::map<std::string, std::vector<std::string>> UnitSettings(const std::string& path) {
    std::map<std::string, std::vector<std::string>> settings;
    std::istringstream unit(ReadFile(path));
    for (std::string line; std::getline(unit, line);) {
        const auto equals = line.find('=');
        if (!line.empty() && line[0] != '#' && equals != std::string::npos) {
            settings[line.substr(0, equals)].push_back(line.substr(equals + 1));
        }
    }
    return settings;
}

std::vector<std::string> Words(const std::string& text) {
    std::istringstream stream(text);
    std::vector<std::string> words;
    for (std::string word; stream >> word;) {
        words.push_back(word);
    }
    return words;
}

bool IsExecutableFile(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & S_IXUSR);
}

class Installed : public ::testing::Test {
  protected:
    void SetUp() override {
        ChildProcess install("/usr/bin/cmake", {"--install", BUILD_DIR}, "",
                             {{"DESTDIR", root.path()}});
        ASSERT_EQ(install.WaitExit(), 0) << install.Output() << install.Errors();
        unitPath = root.path() + UnitDir() + "/boxstation.service";
        ASSERT_TRUE(testsupport::FileExists(unitPath)) << install.Output();
        unit = UnitSettings(unitPath);
    }

    static std::string UnitDir() {
        const std::string prefix = INSTALL_PREFIX;
        return (prefix == "/usr" ? "" : prefix) + "/lib/systemd/system";
    }

    std::string Staged(const std::string& path) const { return root.path() + path; }
    std::string Setting(const std::string& key) {
        return unit[key].empty() ? "" : unit[key].back();
    }
    // Where systemd puts the runtime directory of the unit.
    std::string RuntimeDir() { return "/run/" + Words(Setting("RuntimeDirectory")).at(0); }

    TempDir root;
    std::string unitPath;
    std::map<std::string, std::vector<std::string>> unit;
};

TEST_F(Installed, TreeHoldsWhatTheUnitExpects) {
    EXPECT_EQ(Setting("Restart"), "always");
    EXPECT_EQ(Setting("StandardOutput"), "journal");
    EXPECT_EQ(Setting("WantedBy"), "multi-user.target");

    const std::string core = Setting("ExecStart");
    ASSERT_EQ(core.front(), '/');
    EXPECT_TRUE(IsExecutableFile(Staged(core))) << core;

    const std::string workdir = Setting("WorkingDirectory");
    ASSERT_EQ(workdir.front(), '/');
    EXPECT_TRUE(testsupport::FileExists(Staged(workdir + "/configs/mock.png")));
    // The exchange folder of the settings' relative paths is the unit's runtime directory.
    const std::string exchange = Staged(workdir + "/exchange");
    ASSERT_TRUE(std::filesystem::is_symlink(exchange));
    EXPECT_EQ(std::filesystem::read_symlink(exchange), RuntimeDir());

    // The settings are reached through a link to the system's settings directory.
    const std::string link = Staged(workdir + "/configs/appconfig.toml");
    ASSERT_TRUE(std::filesystem::is_symlink(link));
    const std::string settings = std::filesystem::read_symlink(link);
    ASSERT_EQ(settings.front(), '/');
    EXPECT_TRUE(LoadSettingsFile(Staged(settings), *CoreParams::getInstance()));

    // The power-off command "/bin/sh shutdown -P now" finds the script in the working directory.
    const std::string shutdown = Staged(workdir + "/shutdown");
    EXPECT_TRUE(IsExecutableFile(shutdown));
    EXPECT_NE(ReadFile(shutdown).find("exec /sbin/shutdown \"$@\""), std::string::npos);

    // The unit's user, its journal in RAM and the manual pages.
    EXPECT_NE(
        ReadFile(Staged(INSTALL_PREFIX "/lib/sysusers.d/boxstation.conf")).find("u boxstation "),
        std::string::npos);
    EXPECT_NE(ReadFile(Staged(INSTALL_PREFIX "/lib/systemd/journald@" + Setting("LogNamespace") +
                              ".conf.d/boxstation.conf"))
                  .find("Storage=volatile"),
              std::string::npos);
    for (const std::string page : {"/man1/station-client.1", "/man1/station-results.1",
                                   "/man1/station-web.1", "/man8/boxstation-core.8"}) {
        EXPECT_TRUE(testsupport::FileExists(Staged(INSTALL_PREFIX "/share/man" + page))) << page;
    }
    EXPECT_TRUE(testsupport::FileExists(
        Staged(INSTALL_PREFIX "/share/boxstation/scales/99-boxstation-scales.rules")));
}

// Everything persistent is read-only to the service but its results log, and it stays confined.
TEST_F(Installed, UnitIsConfinedAndWritesToFlashOnlyItsResultsLog) {
    EXPECT_EQ(Setting("ProtectSystem"), "strict");
    for (const std::string writable :
         {"ReadWritePaths", "CacheDirectory", "LogsDirectory", "ConfigurationDirectory"}) {
        EXPECT_TRUE(unit[writable].empty()) << writable;
    }
    EXPECT_EQ(Setting("StateDirectory"), "boxstation/results");
    EXPECT_EQ(Setting("StateDirectoryMode"), "0750");
    EXPECT_EQ("/var/lib/" + Setting("StateDirectory") + "/results.db", STATION_RESULTS_DATABASE);
    EXPECT_EQ(Setting("BindPaths"), "%t/" + Words(Setting("RuntimeDirectory")).at(1) + ":/tmp");

    ChildProcess analyze("/usr/bin/systemd-analyze",
                         {"security", "--offline=yes", "--threshold=40", unitPath});
    EXPECT_EQ(analyze.WaitExit(), 0) << analyze.Output() << analyze.Errors();
}

// The forwarder's unit runs the installed program on the core's working directory as a user of its
// own in the core's group, registers it as the core's user first, and keeps it confined but for
// the network.
TEST_F(Installed, ForwarderUnitIsConfinedButForTheNetwork) {
    const std::string path = root.path() + UnitDir() + "/station-forward.service";
    ASSERT_TRUE(testsupport::FileExists(path));
    auto forward = UnitSettings(path);
    const auto setting = [&forward](const std::string& key) {
        return forward[key].empty() ? "" : forward[key].back();
    };
    const std::vector<std::string> start = Words(setting("ExecStart"));
    ASSERT_EQ(start.size(), 3u) << setting("ExecStart");
    EXPECT_TRUE(IsExecutableFile(Staged(start[0]))) << start[0];
    EXPECT_EQ(start[1], "--dir");
    EXPECT_EQ(start[2], Setting("WorkingDirectory"));
    const std::string registration = setting("ExecStartPre");
    EXPECT_EQ(registration.rfind("-+/usr/bin/setpriv --reuid=" + Setting("User") + " ", 0), 0u)
        << registration;
    EXPECT_NE(registration.find(start[0] + " --dir " + start[2] + " --register"), std::string::npos)
        << registration;

    EXPECT_EQ(setting("User"), "station-forward");
    EXPECT_EQ(setting("Group"), Setting("Group"));
    EXPECT_EQ(setting("StateDirectory"), "station-forward");
    EXPECT_EQ(setting("ProtectSystem"), "strict");
    EXPECT_EQ(setting("CapabilityBoundingSet"), "");
    EXPECT_EQ(setting("RestrictAddressFamilies"), "AF_INET AF_INET6 AF_UNIX");
    EXPECT_EQ(setting("RestartPreventExitStatus"), "2");
    const std::string users = ReadFile(Staged(INSTALL_PREFIX "/lib/sysusers.d/boxstation.conf"));
    EXPECT_NE(users.find("u station-forward "), std::string::npos) << users;
    EXPECT_NE(users.find("m station-forward " + Setting("Group")), std::string::npos) << users;
    EXPECT_TRUE(
        testsupport::FileExists(Staged(INSTALL_PREFIX "/share/man/man1/station-forward.1")));

    ChildProcess analyze("/usr/bin/systemd-analyze",
                         {"security", "--offline=yes", "--threshold=30", path});
    EXPECT_EQ(analyze.WaitExit(), 0) << analyze.Output() << analyze.Errors();
}

// station-web's unit: it reads the core's working directory as the core's group, may listen on
// the network, and is confined otherwise, every file system read-only to it.
TEST_F(Installed, WebUnitIsConfinedAndItsProgramServesTheInstalledPage) {
    const auto web = UnitSettings(root.path() + UnitDir() + "/station-web.service");
    const auto last = [&web](const std::string& key) {
        return web.count(key) == 0 ? std::string() : web.at(key).back();
    };
    const std::vector<std::string> command = Words(last("ExecStart"));
    ASSERT_EQ(command.size(), 3u) << last("ExecStart");
    EXPECT_TRUE(IsExecutableFile(Staged(command[0]))) << command[0];
    EXPECT_EQ(command[1], "--dir");
    EXPECT_EQ(command[2], Setting("WorkingDirectory"));
    EXPECT_EQ(last("DynamicUser"), "yes");
    EXPECT_EQ(last("SupplementaryGroups"), Setting("Group"));
    EXPECT_EQ(last("ProtectSystem"), "strict");
    EXPECT_EQ(last("CapabilityBoundingSet"), "");
    for (const std::string writable : {"ReadWritePaths", "StateDirectory", "CacheDirectory",
                                       "LogsDirectory", "RuntimeDirectory", "BindPaths"}) {
        EXPECT_EQ(web.count(writable), 0u) << writable;
    }
    ChildProcess analyze("/usr/bin/systemd-analyze",
                         {"security", "--offline=yes", "--threshold=20",
                          root.path() + UnitDir() + "/station-web.service"});
    EXPECT_EQ(analyze.WaitExit(), 0) << analyze.Output() << analyze.Errors();

    // The installed program with the installed page's files.
    e2e::Station station;
    testsupport::WriteFile(
        station.Path("configs/appconfig.toml"),
        ReadFile(station.Path("configs/appconfig.toml")) +
            "\n[results]\ndatabase = \"results.db\"\n[web]\nlisten = \"127.0.0.1:0\"\n");
    ChildProcess running(Staged(command[0]),
                         {"--dir", station.Dir(), "--page", Staged(STATION_WEB_PAGE)});
    ASSERT_TRUE(running.WaitForOutput("serving http://127.0.0.1:")) << running.Errors();
    const std::string out = running.Output();
    const int port = std::stoi(out.substr(out.find("127.0.0.1:") + 10));
    for (const std::string file : {"/", "/station.js", "/station.css", "/favicon.svg"}) {
        EXPECT_EQ(harness::Get(port, file).status, 200) << file;
    }
    running.Signal(SIGTERM);
    EXPECT_EQ(running.WaitExit(), 0);
}

TEST_F(Installed, InstalledProgramsServeARequest) {
    const std::string core = Staged(Setting("ExecStart"));
    const std::string client = Staged(INSTALL_PREFIX "/bin/station-client");
    e2e::Station station;
    ChildProcess running(core, {"disable_lidar", "disable_scales", "disable_automeasure"},
                         station.Dir());
    ChildProcess ping(client, {"--dir", station.Dir(), "ping"});
    ASSERT_EQ(ping.WaitExit(), 0) << ping.Errors() << running.Output();
    EXPECT_NE(ping.Output().find("\"STATUS\":true"), std::string::npos);
    ChildProcess stop(client, {"--dir", station.Dir(), "stop"});
    EXPECT_EQ(stop.WaitExit(), 0);
    EXPECT_EQ(running.WaitExit(), 0);
}

// The installed core runs with the installed settings in a mount namespace laid out as the unit
// lays it out, with every disk read-only but the state directory: a measurement that succeeds there
// and leaves its files in the runtime directory has written nothing outside RAM but its record in
// the results log, which the installed settings turn on. The installed shutdown script really
// powers off, so the core is never sent a stop here.
TEST_F(Installed, MeasurementWritesOnlyIntoTheRuntimeDirectory) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "mount namespaces need root";
    }
    const std::string workdir = Setting("WorkingDirectory");
    std::string binds;
    std::string tmp;
    for (const std::string& pair : Words(Setting("BindPaths"))) {
        ASSERT_EQ(pair.rfind("%t/", 0), 0u) << pair;
        const std::string bind = "/run/" + pair.substr(3);
        binds += bind + " ";
        if (bind.substr(bind.find(':')) == ":/tmp") {
            tmp = bind.substr(0, bind.find(':'));
        }
    }
    // Where a path of the settings leads inside the namespace: relative ones start at the working
    // directory, whose exchange/ is a link.
    const std::string settingsFile =
        std::filesystem::read_symlink(Staged(workdir + "/configs/appconfig.toml"));
    ASSERT_TRUE(LoadSettingsFile(Staged(settingsFile), *CoreParams::getInstance()));
    const std::string exchange = workdir + "/exchange/";
    const std::string exchangeTarget = std::filesystem::read_symlink(Staged(workdir + "/exchange"));
    auto resolve = [&](std::string path) {
        path = path.front() == '/' ? path : workdir + "/" + path;
        return path.rfind(exchange, 0) == 0 ? exchangeTarget + "/" + path.substr(exchange.size())
                                            : path;
    };
    const CoreParams& settings = *CoreParams::getInstance();
    const std::vector<std::string> documents = {resolve(settings.ResponseJsonFilePath),
                                                resolve(settings.AutomesureJsonFilePath),
                                                resolve(settings.PhotoPath)};

    struct Case {
        std::string name;
        std::vector<std::string> words;
        std::vector<std::string> files;
    };
    std::vector<Case> cases = {{"stored picture", {"disable_lidar", "disable_scales"}, documents}};
    if (STATION_SIMULATED_CAMERA) {
        Case live{"simulated camera", {"disable_scales"}, documents};
        live.files.push_back(tmp + "/ColorImage.png");
        live.files.push_back(tmp + "/DepthImage.png");
        cases.push_back(live);
    }

    // The scene lies in the staged tree: the unit hides the host's /tmp, where a checkout may be.
    const std::string scene = INSTALL_PREFIX "/share/box-centred.toml";
    testsupport::WriteFile(Staged(scene), ReadFile(SOURCE_DIR "/simcam/scenes/box-centred.toml"));
    std::map<std::string, std::string> environment = {{"SIMCAM_SCENE", scene}};
    // So do the sanitizer's suppressions, when the build names a file of them: the core and the
    // client read them inside.
    const char* sanitizer = std::getenv("TSAN_OPTIONS");
    std::string options = sanitizer == nullptr ? "" : sanitizer;
    const std::string::size_type named = options.find("suppressions=");
    if (named != std::string::npos) {
        const std::string::size_type from = named + std::string("suppressions=").size();
        const std::string::size_type to = options.find(':', from);
        const std::string suppressions = INSTALL_PREFIX "/share/tsan.supp";
        const std::string::size_type length = to == std::string::npos ? to : to - from;
        testsupport::WriteFile(Staged(suppressions), ReadFile(options.substr(from, length)));
        options.replace(from, length, suppressions);
        environment["TSAN_OPTIONS"] = options;
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"--mount",
                                         "--propagation",
                                         "private",
                                         "/bin/sh",
                                         SOURCE_DIR "/tests/e2e/fixtures/unit-sandbox.sh",
                                         root.path(),
                                         workdir,
                                         Setting("RuntimeDirectory"),
                                         binds,
                                         Setting("StateDirectory"),
                                         Setting("ExecStart")};
        args.insert(args.end(), c.words.begin(), c.words.end());
        ChildProcess core("/usr/bin/unshare", args, "", environment);
        // Printed once the core runs, so inside the finished namespace.
        ASSERT_TRUE(core.WaitForOutput("CORE: Mode is")) << core.Output() << core.Errors();

        ChildProcess measure("/usr/bin/nsenter",
                             {"--target", std::to_string(core.pid()), "--mount", "--",
                              INSTALL_PREFIX "/bin/station-client", "--dir", workdir, "measure"},
                             "", environment);
        EXPECT_EQ(measure.WaitExit(), 0) << measure.Errors() << core.Output() << core.Errors();
        EXPECT_NE(measure.Output().find("\"ID\":"), std::string::npos) << measure.Output();

        const std::string inside = "/proc/" + std::to_string(core.pid()) + "/root";
        EXPECT_TRUE(testsupport::FileExists(inside + STATION_RESULTS_DATABASE));
        for (const std::string& file : c.files) {
            EXPECT_EQ(file.rfind(RuntimeDir() + "/", 0), 0u) << file;
            EXPECT_TRUE(testsupport::WaitFor([&] {
                return testsupport::FileExists(inside + file);
            })) << file;
        }
        EXPECT_FALSE(core.WaitExit(std::chrono::milliseconds(0))) << core.Output();
    }
}

}  // namespace
