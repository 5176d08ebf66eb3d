// The tools' command lines: --help and --version on standard output with status 0, and a wrong
// value refused on standard error with status 2 and a message that names it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace {

// The five required tools are always listed. BENCH_BINARY and RENDER_BINARY are added only when
// their macro is not an empty string.
std::vector<std::string> Tools() {
    std::vector<std::string> tools = {CLIENT_BINARY, WEB_BINARY, WEB_BENCH_BINARY,
                                      SCALES_SIM_BINARY, WORKDIR_BINARY};
    for (const char* optional : {BENCH_BINARY, RENDER_BINARY}) {
        if (std::string(optional) != "") {
            tools.push_back(optional);
        }
    }
    return tools;
}

// With no slash, rfind returns npos, and npos + 1 wraps to 0, so the whole string is the name.
std::string NameOf(const std::string& program) {
    return program.substr(program.rfind('/') + 1);
}

TEST(CommandLine, HelpAndVersionGoToStandardOutputWithStatusZero) {
    for (const std::string& program : Tools()) {
        const std::string name = NameOf(program);
        SCOPED_TRACE(name);
        testsupport::ChildProcess help(program, {"--help"});
        EXPECT_EQ(help.WaitExit(), 0);
        // The leading newline requires the usage line to follow at least one earlier line of the
        // help text.
        EXPECT_NE(help.Output().find("\nUsage: " + name + " [OPTIONS]"), std::string::npos)
            << help.Output();
        EXPECT_NE(help.Output().find("--version"), std::string::npos);
        EXPECT_EQ(help.Errors(), "");

        testsupport::ChildProcess version(program, {"--version"});
        EXPECT_EQ(version.WaitExit(), 0);
        // The whole standard output must be exactly the name, a space, the version and a newline.
        EXPECT_EQ(version.Output(), name + " " + STATION_VERSION + "\n");
        EXPECT_EQ(version.Errors(), "");
    }
}

// One refused invocation: the program, its arguments, and the start of the message it must print.
struct Refusal {
    std::string program;
    std::vector<std::string> args;
    // How the one line of the message begins, after the program's name.
    std::string message;
};

TEST(CommandLine, WrongArgumentsAreRefusedWithStatusTwoAndSayWhatIsWrong) {
    std::vector<Refusal> refusals = {
        {CLIENT_BINARY, {"--timeout", "0", "ping"}, "--timeout: Value 0 not in range"},
        {CLIENT_BINARY, {"--timeout=soon", "ping"}, "--timeout: Value soon not in range"},
        {CLIENT_BINARY,
         {"--dir", "/nonexistent", "ping"},
         "--dir: Directory does not exist: /nonexistent"},
        {CLIENT_BINARY, {}, "a command is required"},
        {CLIENT_BINARY, {"pong"}, "not a command: pong"},
        {CLIENT_BINARY, {"ping", "now"}, "unexpected argument: now"},
        {CLIENT_BINARY, {"set-config"}, "ASSIGNMENT is required"},
        {CLIENT_BINARY,
         {"set-config", "MIN_DEPTH=0.5", "NOT_A_PARAMETER=1"},
         "ASSIGNMENT: not a parameter assignment: NOT_A_PARAMETER=1"},
        {CLIENT_BINARY, {"set-config", "MIN_DEPTH=half"}, "ASSIGNMENT: not a JSON value: half"},
        {WORKDIR_BINARY, {"somewhere"}, "--mock-picture is required"},
        {WEB_BINARY, {"--dir", "/nonexistent"}, "--dir: Directory does not exist: /nonexistent"},
        {WEB_BINARY, {"--port", "80"}, "The following arguments were not expected: 80 --port"},
        {WEB_BENCH_BINARY, {"--pages", "0"}, "--pages: must be at least 1: 0"},
    };
    // Cases for the optional tools are added only when the tool's macro is set, matching Tools().
    if (std::string(BENCH_BINARY) != "") {
        refusals.push_back(
            {BENCH_BINARY, {"--requests", "0"}, "--requests: must be at least 1: 0"});
        refusals.push_back({BENCH_BINARY, {"--idle", "ten"}, "--idle: not a whole number: ten"});
        refusals.push_back({BENCH_BINARY,
                            {"--scene", "/nonexistent.toml"},
                            "--scene: File does not exist: /nonexistent.toml"});
    }
    if (std::string(RENDER_BINARY) != "") {
        refusals.push_back({RENDER_BINARY, {}, "SCENE is required"});
        refusals.push_back({RENDER_BINARY,
                            {"/nonexistent.toml", "/tmp"},
                            "SCENE: File does not exist: /nonexistent.toml"});
    }
    for (const Refusal& refusal : refusals) {
        const std::string name = NameOf(refusal.program);
        SCOPED_TRACE(name + " " + testing::PrintToString(refusal.args));
        testsupport::ChildProcess run(refusal.program, refusal.args);
        EXPECT_EQ(run.WaitExit(), 2);
        const std::string errors = run.Errors();
        // rfind from position 0 can only match at the start, so this checks that the message
        // begins with the name and the expected text.
        EXPECT_EQ(errors.rfind(name + ": " + refusal.message, 0), 0u) << errors;
        const std::string hint = "\nRun with --help for more information.\n";
        // find returns the first occurrence, so this holds only when the hint is the last thing
        // written and appears nowhere before that.
        EXPECT_EQ(errors.find(hint), errors.size() - hint.size()) << errors;
        // A refusal must print nothing on standard output.
        EXPECT_EQ(run.Output(), "");
    }
}

// The client reads the core's settings file as the core does: what the core refuses, it refuses
// with the same reason, after its own name; a file nested 10,000 deep crashed it.
TEST(CommandLine, ClientWithoutReadableSettingsEndsWithStatusTwoAndSaysWhy) {
    // Each bad file prepends its fault to the shipped settings, so the prepended lines are the
    // only thing that should be refused.
    const std::string shipped = testsupport::ReadFile(SOURCE_DIR "/configs/appconfig.toml");
    const struct {
        const char* name;
        std::string content;  // no file when empty
        std::string reason;   // the line before the usual one
    } cases[] = {
        {"no file", "", ""},
        {"nested 10,000 deep",
         "a = " + std::string(10000, '[') + std::string(10000, ']') + "\n" + shipped,
         "station-client: The settings file nests deeper than 64 levels on line 1.\n"},
        {"misspelt key", "[camera]\ndepth_fsp = 30\n" + shipped,
         "station-client: Unknown key \"depth_fsp\" in the table [camera] of the settings file; "
         "it accepts \"depth_fps\".\n"},
        {"value out of range", "[camera]\ndepth_fps = 60\n" + shipped,
         "station-client: The value of \"depth_fps\" in the table [camera] of the settings file "
         "is 60; it must be 6, 15 or 30.\n"},
    };
    // Each case gets a fresh directory, so a settings file from one case never reaches the next.
    for (const auto& c : cases) {
        testsupport::TempDir dir;
        // An empty content leaves out even the configs directory, which gives the "no file" case.
        if (!c.content.empty()) {
            std::filesystem::create_directory(dir / "configs");
            testsupport::WriteFile(dir / "configs/appconfig.toml", c.content);
        }
        // The --dir=value form is used here, unlike the separate-argument form in the refusals
        // above.
        testsupport::ChildProcess client(CLIENT_BINARY, {"--dir=" + dir.path(), "ping"});
        EXPECT_EQ(client.WaitExit(), 2) << c.name;
        // The expected text is the case's own reason line, empty for a missing file, followed by
        // the generic line naming the full path.
        EXPECT_EQ(client.Errors(), c.reason + "station-client: cannot read the settings file " +
                                       dir.path() + "/configs/appconfig.toml\n")
            << c.name;
    }
}

}  // namespace
