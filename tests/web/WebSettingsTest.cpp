// What station-web makes of the station's settings: a [web] table it refuses names what is wrong
// and what it takes; beyond the loopback it serves only with a token.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "WebFixtures.h"

namespace {

using namespace webtest;

// One case: the name used for the trace, the lines of its [web] table, and a fragment the error
// output must contain.
struct Refusal {
    std::string name;
    std::string webTable;
    // Part of the one line on standard error.
    std::string message;
};

TEST(WebSettings, ARefusedSettingStopsTheStartAndIsNamed) {
    // Tables without a listen line get the default loopback one from WebStation. The case with an
    // empty table is the one rewritten below, not a missing table.
    const std::vector<Refusal> refusals = {
        {"unknown key, named with the accepted ones", "listen = \"127.0.0.1:0\"\nport = 80",
         "Unknown key \"port\" in the table [web] of the settings file; it accepts \"listen\", "
         "\"token_file\"."},
        {"a key of another table", "method = \"top-face\"",
         "Unknown key \"method\" in the table [web] of the settings file; it accepts \"listen\", "
         "\"token_file\". It is a key of [measuring]"},
        {"listen not a string", "listen = 8080", "listen must be a string"},
        {"listen by name", "listen = \"localhost:8080\"", "must be a numeric IPv4 address"},
        {"IPv6 without brackets", "listen = \"::1:8080\"", "must be a numeric IPv4 address"},
        {"port too large", "listen = \"127.0.0.1:70000\"", "the port must be a whole number"},
        {"no port", "listen = \"127.0.0.1\"", "it must be ADDRESS:PORT"},
        {"beyond the loopback without a token", "listen = \"0.0.0.0:8080\"",
         "reaches beyond this machine: give [web] token_file too"},
        {"missing token file", "token_file = \"configs/none\"", "cannot read the token file"},
        {"empty token file name", "token_file = \"\"", "token_file is empty"},
        {"web not a table", "", "\"web\" in "},
    };
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.name);
        WebStation station(refusal.webTable);
        // For the empty table, everything from "\n[web]\n" to the end is cut, which is the whole
        // [web] table because it is written last. "web = 1" then goes at the top, before any table
        // header, so web is a plain integer key.
        if (refusal.webTable.empty()) {
            std::string settings = testsupport::ReadFile(station.Path("configs/appconfig.toml"));
            settings.erase(settings.find("\n[web]\n"));
            testsupport::WriteFile(station.Path("configs/appconfig.toml"), "web = 1\n" + settings);
        }
        const auto web = RunWeb(station);
        // Every refusal ends with exit status 2 and one line on standard error that starts with
        // "station-web: ", checked as a prefix by rfind at 0 and by a count of exactly one
        // newline.
        EXPECT_EQ(web->WaitExit(), 2);
        EXPECT_EQ(web->Errors().rfind("station-web: ", 0), 0u) << web->Errors();
        EXPECT_NE(web->Errors().find(refusal.message), std::string::npos) << web->Errors();
        EXPECT_EQ(testsupport::Count(web->Errors(), "\n"), 1u) << web->Errors();
    }
}

TEST(WebSettings, ATokenFileMustHoldAStrongTokenThatOnlyItsOwnersRead) {
    struct Case {
        std::string content;
        mode_t mode;
        std::string message;
    };
    // The first case has a valid token but mode 0644. The others are 0600 with first lines that
    // are too short, contain spaces, or are empty.
    const std::vector<Case> cases = {
        {"s3cret-Token_0123456789\n", 0644, "is readable by every user"},
        {"short\n", 0600, "must begin with a line of 16 to 256 characters"},
        {"has spaces in the token\n", 0600, "must begin with a line of 16 to 256 characters"},
        {"\n", 0600, "must begin with a line of 16 to 256 characters"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        WebStation station("token_file = \"configs/web.token\"");
        testsupport::WriteFile(station.Path("configs/web.token"), c.content);
        ::chmod(station.Path("configs/web.token").c_str(), c.mode);
        const auto web = RunWeb(station);
        EXPECT_EQ(web->WaitExit(), 2);
        EXPECT_NE(web->Errors().find(c.message), std::string::npos) << web->Errors();
    }
}

TEST(WebSettings, WithoutTheResultsLogOrWithSettingsTheCoreRefusesThereIsNothingToServe) {
    WebStation station;
    const std::string settings = testsupport::ReadFile(station.Path("configs/appconfig.toml"));
    // Cutting at "[results]" drops both the results table and the [web] table written after it.
    testsupport::WriteFile(station.Path("configs/appconfig.toml"),
                           settings.substr(0, settings.find("[results]")));
    auto web = RunWeb(station);
    EXPECT_EQ(web->WaitExit(), 2);
    EXPECT_NE(web->Errors().find("the results log is off"), std::string::npos) << web->Errors();

    // The same directory is reused with a file holding only a results table, so the error must
    // come from the core's own check of its settings.
    testsupport::WriteFile(station.Path("configs/appconfig.toml"), "[results]\ndatabase = \"x\"\n");
    web = RunWeb(station);
    EXPECT_EQ(web->WaitExit(), 2);
    EXPECT_NE(web->Errors().find("is not one the core accepts"), std::string::npos)
        << web->Errors();
}

// Listening on every address, with a token: served, and the API asks for it.
TEST(WebSettings, BeyondTheLoopbackItServesWithItsToken) {
    // The listen line is present, so WebStation adds no loopback default.
    WebStation station("listen = \"0.0.0.0:0\"\ntoken_file = \"configs/web.token\"");
    testsupport::WriteFile(station.Path("configs/web.token"), "s3cret-Token_0123456789\n");
    ::chmod(station.Path("configs/web.token").c_str(), 0640);
    WebProcess web(station);
    EXPECT_NE(web.Process().Output().find("serving http://0.0.0.0:"), std::string::npos);
    EXPECT_NE(web.Process().Output().find("with its access token"), std::string::npos);
    // The page at / answers 200, while /api/status answers 401 to the same plain request.
    EXPECT_EQ(Get(web.Port(), "/").status, 200);
    EXPECT_EQ(Get(web.Port(), "/api/status").status, 401);
}

// Before the core has made its log the page is served and says so; the log is shown once there.
TEST(WebSettings, ALogThatIsNotThereYetIsWaitedFor) {
    WebStation station;
    WebProcess web(station);
    // No record has been added yet, so Writer() has never run and no database file exists.
    const Reply early = Get(web.Port(), "/api/results");
    EXPECT_EQ(early.status, 503);
    EXPECT_EQ(Get(web.Port(), "/api/status").status, 200);
    // The stream must first report the log as unavailable. Add then opens the writer, which
    // creates the log, and the stream must switch to available.
    EventStream events(web.Port());
    ASSERT_TRUE(events.WaitFor("\"AVAILABLE\":false")) << events.Text();
    station.Add(Measured(300, 400, 200, 1250));
    EXPECT_TRUE(events.WaitFor("\"AVAILABLE\":true")) << events.Text();
    EXPECT_EQ(Get(web.Port(), "/api/results").status, 200);
}

}  // namespace
