// The forwarder's parts on their own: its settings, its state file (which the core reads as a hold
// file), and how acknowledgements become the acknowledged ID.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "AckWindow.h"
#include "ForwardSettings.h"
#include "ForwardState.h"
#include "ResultsReader.h"
#include "ResultsWriter.h"
#include "Retention.h"
#include "TestSupport.h"

namespace {

using stationforward::AckWindow;
using stationforward::ForwardSettings;
using stationforward::ParseForwardSettings;
using stationforward::SettingsError;
using stationforward::Surroundings;

const char* const kResults =
    "[jsonfiler]\nResponseJsonFilePath = \"exchange/response.json\"\n"
    "[results]\ndatabase = \"results/results.db\"\n";

const Surroundings kBoard{"board-7", ""};

struct Refused {
    const char* name;
    std::string forward;
    // What the one line says.
    const char* says;
};

// Each case appends its [forward] text to kResults and must be refused with a SettingsError whose
// message holds the expected words and is a single line. The last check shows that a valid
// [forward] table alone is still refused when the [results] table is missing.
TEST(ForwardSettings, RefusesWhatItCannotWorkWithInOneLineThatSaysWhy) {
    // The whole list of accepted keys is compared, so adding or renaming a key of [forward] means
    // changing this text too.
    const std::string unknown =
        "Unknown key \"brokr\" in the table [forward] of the settings file; it accepts "
        "\"broker\", \"station\", \"prefix\", \"ca_file\", \"cert_file\", \"key_file\", "
        "\"username\", \"password_file\", \"heartbeat_seconds\", \"pictures\", \"state\".";
    for (const Refused& c : std::vector<Refused>{
             {"unknown key", "[forward]\nbrokr = \"h:1883\"\n", unknown.c_str()},
             {"key of another table", "[forward]\nbroker = \"h:1\"\nmethod = \"top-face\"\n",
              "It is a key of [measuring]"},
             {"key written twice", "[forward]\nbroker = \"h:1\"\nbroker = \"h:2\"\n",
              "\"broker\" is defined twice in the settings file, the second time on line 7."},
             {"not TOML", "[forward]\nbroker = \n", "the settings file is not TOML"},
             {"no table", "", "no [forward] table"},
             {"no broker", "[forward]\nstation = \"a\"\n", "needs broker"},
             {"no port", "[forward]\nbroker = \"host\"\n", "must be \"HOST:PORT\""},
             {"port 0", "[forward]\nbroker = \"host:0\"\n", "must be \"HOST:PORT\""},
             {"port too large", "[forward]\nbroker = \"host:65536\"\n", "must be \"HOST:PORT\""},
             {"bare IPv6", "[forward]\nbroker = \"::1:1883\"\n", "must be \"HOST:PORT\""},
             {"wildcard station", "[forward]\nbroker = \"h:1\"\nstation = \"a+\"\n",
              "station must be one topic level"},
             {"station with levels", "[forward]\nbroker = \"h:1\"\nstation = \"a/b\"\n",
              "station must be one topic level"},
             {"empty prefix level", "[forward]\nbroker = \"h:1\"\nprefix = \"a//b\"\n",
              "prefix must be topic levels"},
             {"system prefix", "[forward]\nbroker = \"h:1\"\nprefix = \"$SYS\"\n",
              "prefix must be topic levels"},
             {"wildcard prefix", "[forward]\nbroker = \"h:1\"\nprefix = \"site/#\"\n",
              "prefix must be topic levels"},
             {"certificate alone",
              "[forward]\nbroker = \"h:1\"\nca_file = \"ca\"\ncert_file = \"c\"\n",
              "cert_file and key_file go together"},
             {"certificate without TLS",
              "[forward]\nbroker = \"h:1\"\ncert_file = \"c\"\nkey_file = \"k\"\n",
              "cert_file needs ca_file"},
             {"password without user", "[forward]\nbroker = \"h:1\"\npassword_file = \"p\"\n",
              "password_file needs username"},
             {"heartbeat 0", "[forward]\nbroker = \"h:1\"\nheartbeat_seconds = 0\n",
              "heartbeat_seconds must be a whole number from 1 to 86400"},
             {"heartbeat as text", "[forward]\nbroker = \"h:1\"\nheartbeat_seconds = \"30\"\n",
              "heartbeat_seconds must be a whole number"},
             {"pictures as text", "[forward]\nbroker = \"h:1\"\npictures = \"yes\"\n",
              "pictures must be true or false"},
             {"broker as number", "[forward]\nbroker = 1883\n", "broker must be a string"},
         }) {
        SCOPED_TRACE(c.name);
        try {
            // "/w" is the working directory that relative paths are joined to. The value is never
            // looked at, because every case must throw.
            ParseForwardSettings(kResults + c.forward, "/w", kBoard);
            ADD_FAILURE() << "accepted";
        } catch (const SettingsError& error) {
            const std::string line = error.what();
            EXPECT_NE(line.find(c.says), std::string::npos) << line;
            // Each refusal must print as one line on the console, so a message with a newline
            // fails even when it holds the right words.
            EXPECT_EQ(line.find('\n'), std::string::npos) << line;
        }
    }
    EXPECT_THROW(ParseForwardSettings("[forward]\nbroker = \"h:1\"\n", "/w", kBoard), SettingsError)
        << "without [results] database there is no log";
}

TEST(ForwardSettings, DefaultsAndPathsTakenFromTheWorkingDirectory) {
    // Only the broker is given. The checks below show the default of every other setting, with the
    // database and status paths joined to the working directory.
    ForwardSettings plain =
        ParseForwardSettings(std::string(kResults) + "[forward]\nbroker = \"mq.site:1883\"\n",
                             "/var/lib/boxstation", kBoard);
    EXPECT_EQ(plain.brokerHost, "mq.site");
    EXPECT_EQ(plain.brokerPort, 1883);
    // With no station key, the station name comes from the first member of Surroundings, here
    // "board-7".
    EXPECT_EQ(plain.station, "board-7");
    EXPECT_EQ(plain.prefix, "boxstation");
    EXPECT_EQ(plain.heartbeatSeconds, 30);
    EXPECT_FALSE(plain.pictures);
    EXPECT_FALSE(plain.Tls());
    EXPECT_EQ(plain.database, "/var/lib/boxstation/results/results.db");
    EXPECT_EQ(plain.statusFile, "/var/lib/boxstation/exchange/status.json");
    // When the second member of Surroundings is empty, the state file is forward.state in the
    // working directory. When it is set, as just below, the file is named "acknowledged" inside
    // that directory.
    EXPECT_EQ(plain.stateFile, "/var/lib/boxstation/forward.state");
    // Under systemd the state goes to the unit's state directory.
    EXPECT_EQ(ParseForwardSettings(std::string(kResults) + "[forward]\nbroker = \"h:1\"\n", "/w",
                                   {"board-7", "/var/lib/station-forward"})
                  .stateFile,
              "/var/lib/station-forward/acknowledged");

    // Every key is set. The broker is an IPv6 host in brackets. Some paths are relative and some
    // absolute, and an explicit state path replaces both defaults.
    ForwardSettings full = ParseForwardSettings(
        "[results]\ndatabase = \"/data/results.db\"\nstatus = \"/run/boxstation/status.json\"\n"
        "[forward]\nbroker = \"[fd00::7]:8883\"\nstation = \"dock-3\"\nprefix = \"acme/site-9\"\n"
        "ca_file = \"tls/ca.crt\"\ncert_file = \"/etc/tls/st.crt\"\nkey_file = \"tls/st.key\"\n"
        "username = \"dock-3\"\npassword_file = \"secret\"\nheartbeat_seconds = 5\n"
        "pictures = true\nstate = \"/srv/forward/state\"\n",
        "/w", kBoard);
    // The brackets are stripped from the host, and Broker() puts them back because the host holds
    // colons.
    EXPECT_EQ(full.brokerHost, "fd00::7");
    EXPECT_EQ(full.brokerPort, 8883);
    EXPECT_EQ(full.Broker(), "[fd00::7]:8883");
    EXPECT_EQ(full.station, "dock-3");
    EXPECT_EQ(full.prefix, "acme/site-9");
    EXPECT_TRUE(full.Tls());
    // Relative paths are joined to "/w" (tls/ca.crt becomes /w/tls/ca.crt), while absolute ones
    // such as cert_file and state are kept as written.
    EXPECT_EQ(full.caFile, "/w/tls/ca.crt");
    EXPECT_EQ(full.certFile, "/etc/tls/st.crt");
    EXPECT_EQ(full.keyFile, "/w/tls/st.key");
    EXPECT_EQ(full.passwordFile, "/w/secret");
    EXPECT_EQ(full.heartbeatSeconds, 5);
    EXPECT_TRUE(full.pictures);
    EXPECT_EQ(full.stateFile, "/srv/forward/state");
    EXPECT_EQ(full.database, "/data/results.db");
    EXPECT_EQ(full.statusFile, "/run/boxstation/status.json");
}

// The program itself: keys it does not know stop it with status 2 and a line for each.
TEST(ForwardSettings, TheProgramStopsOnAnUnknownKey) {
    testsupport::TempDir dir;
    std::filesystem::create_directory(dir / "configs");
    testsupport::WriteFile(
        dir / "configs/appconfig.toml",
        std::string(kResults) + "[forward]\nbroker = \"h:1\"\npicture = true\nport = 1\n");
    // The real binary is run with --dir, so it reads configs/appconfig.toml under the temporary
    // directory.
    testsupport::ChildProcess forwarder(FORWARD_BINARY, {"--dir", dir.path()});
    EXPECT_EQ(forwarder.WaitExit(), 2);
    for (const char* line :
         {"station-forward: Unknown key \"picture\" in the table [forward] of the settings file;",
          "station-forward: Unknown key \"port\" in the table [forward] of the settings file;"}) {
        // Both unknown keys must be reported, which shows the program does not stop at the first
        // one.
        EXPECT_NE(forwarder.Errors().find(line), std::string::npos) << forwarder.Errors();
    }
}

TEST(ForwardState, IsTheHoldFileTheCoreReads) {
    testsupport::TempDir dir;
    const std::string path = dir / "acknowledged";
    // A state file that does not exist yet yields an empty optional rather than an error.
    EXPECT_FALSE(stationforward::ReadState(path));
    const stationforward::ForwardState state{1234, "00ff7a"};
    stationforward::WriteState(path, state);
    EXPECT_EQ(stationforward::ReadState(path), state);
    // The core's ReadHold reads the file the forwarder wrote and finds the acknowledged ID as its
    // taken ID. This shows both sides agree on one format.
    const auto hold = stationresults::ReadHold({"station-forward", path, 0});
    ASSERT_TRUE(hold.takenId) << hold.problem;
    EXPECT_EQ(*hold.takenId, 1234);

    for (const char* text :
         {"", "12", "x\n", "-1\n", "+5\n", "12\nlog\n", "12\nlog XYZ\n", "12\nlog 00ff\nmore\n"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(stationforward::StateFromText(text));
    }
    // A number and its newline with nothing after it is a complete state, and the second member
    // stays empty.
    EXPECT_EQ(stationforward::StateFromText("7\n"), (stationforward::ForwardState{7, ""}));
    testsupport::WriteFile(path, "garbage");
    // A file that exists but does not parse throws StateError, unlike a missing file, which gives
    // no value.
    EXPECT_THROW(stationforward::ReadState(path), stationforward::StateError);
}

// Sequences of sends and acknowledgements, and the ID acknowledged after each step.
TEST(AckWindow, MovesOnlyOverRecordsTakenWhole) {
    // A step with ack 0 is a send; any other ack value acknowledges that message ID. In both cases
    // `through` is the acknowledged ID expected right after the step.
    struct Step {
        // Send record `id` as messages `mids`, or acknowledge `mid`.
        std::int64_t id;
        std::vector<int> mids;
        int ack;
        std::int64_t through;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    for (const Case& c : std::vector<Case>{
             {"in order", {{11, {1}, 0, 10}, {12, {2}, 0, 10}, {0, {}, 1, 11}, {0, {}, 2, 12}}},
             {"overtaken", {{11, {1}, 0, 10}, {12, {2}, 0, 10}, {0, {}, 2, 10}, {0, {}, 1, 12}}},
             {"picture and result",
              {{11, {1, 2}, 0, 10},
               {0, {}, 2, 10},
               {12, {3}, 0, 10},
               {0, {}, 3, 10},
               {0, {}, 1, 12}}},
             {"unknown and repeated acknowledgements",
              {{11, {1}, 0, 10}, {0, {}, 99, 10}, {0, {}, 1, 11}, {0, {}, 1, 11}}},
             {"a skipped run", {{15, {4}, 0, 10}, {0, {}, 4, 15}}},
         }) {
        SCOPED_TRACE(c.name);
        AckWindow window;
        // Every case starts from ID 10 as already acknowledged.
        window.Reset(10);
        for (const Step& step : c.steps) {
            if (step.ack != 0) {
                window.Acknowledged(step.ack);
            } else {
                window.Sent(step.id, step.mids);
            }
            EXPECT_EQ(window.Through(), step.through);
        }
        // After the last step of every case, no message is still awaited.
        EXPECT_EQ(window.InFlight(), 0u);
    }
    // Reset forgets what was in flight: its acknowledgements no longer count.
    AckWindow window;
    window.Reset(10);
    window.Sent(11, {1});
    window.Reset(10);
    window.Acknowledged(1);
    EXPECT_EQ(window.Through(), 10);
    // Reset also brings the last sent ID back to the value it was given.
    EXPECT_EQ(window.LastSent(), 10);
}

// --register, as the package's unit runs it as the core's user before the forwarder starts:
// nothing to do before the log exists, then the state file becomes the log's hold file; and
// --unregister.
TEST(ForwardRegistration, NamesTheStateFileAsTheLogsHoldFile) {
    testsupport::TempDir dir;
    std::filesystem::create_directory(dir / "station");
    std::filesystem::create_directory(dir / "configs");
    testsupport::WriteFile(dir / "configs/appconfig.toml",
                           std::string(kResults) + "[forward]\nbroker = \"h:1\"\n");
    // Each call runs the binary with --register, requires exit status 0 and returns what it
    // printed.
    const auto registration = [&dir] {
        testsupport::ChildProcess forwarder(FORWARD_BINARY, {"--dir", dir.path(), "--register"});
        EXPECT_EQ(forwarder.WaitExit(), 0) << forwarder.Errors();
        return forwarder.Output();
    };
    // There is no results directory or database yet, so registration succeeds with nothing to do.
    EXPECT_NE(registration().find("no results log"), std::string::npos);

    std::filesystem::create_directory(dir / "results");
    stationresults::WriterOptions options;
    options.databasePath = dir / "results/results.db";
    // Creating the writer makes the database the reader below looks at.
    stationresults::ResultsWriter writer(options);
    // Registering twice must still leave exactly one consumer, so running the unit again does not
    // add duplicates.
    for (int run = 0; run < 2; ++run) {
        EXPECT_NE(registration().find("registered"), std::string::npos);
        const auto consumers =
            stationresults::ResultsReader(options.databasePath).Summary().consumers;
        ASSERT_EQ(consumers.size(), 1u);
        EXPECT_EQ(consumers[0].name, "station-forward");
        // The hold file is the default state path, forward.state in the working directory, because
        // kResults sets no state key.
        EXPECT_EQ(consumers[0].holdFile, dir / "forward.state");
    }
    // A station that forwards no more lets the core prune by its limits alone again.
    testsupport::ChildProcess unregister(FORWARD_BINARY, {"--dir", dir.path(), "--unregister"});
    EXPECT_EQ(unregister.WaitExit(), 0) << unregister.Errors();
    // After --unregister, no consumers are left in the log's summary.
    EXPECT_TRUE(stationresults::ResultsReader(options.databasePath).Summary().consumers.empty());
}

}  // namespace
