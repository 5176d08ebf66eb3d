// The scales-sim program as a person runs it: options, commands on standard input, its link.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ScalesSimulator.h"
#include "ScalesTestSupport.h"
#include "TestSupport.h"
#include "UniqueFd.h"

namespace {

using scalestest::QueuedInput;
using testsupport::ChildProcess;
using testsupport::TempDir;
using testsupport::WaitFor;
using Bytes = std::vector<unsigned char>;

// One request on the line at `path` and the five bytes of its reply.
Bytes Ask(const std::string& path) {
    // O_NONBLOCK keeps open and read from waiting on the line. O_NOCTTY keeps the pseudo-terminal
    // from becoming the test's controlling terminal.
    UniqueFd fd(open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    // A failed open or write, or five bytes not arriving in time, all give an empty vector. An
    // empty vector never equals an encoded reply, so the caller's comparison fails.
    if (!fd.valid() || write(fd.get(), "J", 1) != 1 ||
        !WaitFor([&] { return QueuedInput(fd.get()) >= 5; })) {
        return {};
    }
    Bytes reply(5);
    // A short read is treated like no reply at all.
    return read(fd.get(), reply.data(), 5) == 5 ? reply : Bytes{};
}

TEST(ScalesSimProgram, AnswersAsToldOnItsCommandLineAndStandardInput) {
    TempDir dir;
    const std::string path = dir / "scales";
    ChildProcess sim(SCALES_SIM_BINARY,
                     {"--weight", "1.25", "--settled", "1", "--code", "0", "--link=" + path}, "",
                     {}, true);
    // The link exists only once the program has announced it, so nothing opens the path before
    // this line appears; on failure both output streams are printed.
    ASSERT_TRUE(sim.WaitForOutput(path + " links to /dev/pts/")) << sim.Output() << sim.Errors();
    EXPECT_EQ(Ask(path), scalessim::EncodeReply({1.25, true, 0}));

    // The three commands go in one write, and the state line they produce is awaited before
    // asking, so the reply reflects all three settings.
    ASSERT_TRUE(sim.Input("weight -0.2\nsettled 0\ncode 4\n"));
    ASSERT_TRUE(sim.WaitForOutput("scales-sim: weight -0.2 kg, not settled, code 4, fault none"))
        << sim.Output();
    EXPECT_EQ(Ask(path), scalessim::EncodeReply({-0.2, false, 4}));

    ASSERT_TRUE(sim.Input("fault partial 2\n"));
    ASSERT_TRUE(sim.WaitForOutput("fault partial for 2, 2 requests"));
    // "fault none" cancels the partial fault before any request used it, so status still counts
    // only the two earlier requests. Each Ask read its whole reply, so no stale bytes remain.
    ASSERT_TRUE(sim.Input("fault none\nweigh 3\nfault sometimes\nstatus\n"));
    ASSERT_TRUE(sim.WaitForOutput("fault none, 2 requests, 0 stale bytes\n"));
    // Both unknown commands are reported with their text quoted. The status command sent after
    // them was still answered, so a bad line does not stop the program.
    EXPECT_TRUE(sim.WaitForOutput("scales-sim: cannot understand 'weigh 3'\n"));
    EXPECT_TRUE(sim.WaitForOutput("scales-sim: cannot understand 'fault sometimes'\n"));

    ASSERT_TRUE(sim.Input("unplug\n"));
    ASSERT_TRUE(sim.WaitForOutput("scales-sim: unplugged, "));
    // Unplugging removes the link while the program keeps running; only quit ends it below.
    EXPECT_FALSE(testsupport::FileExists(path));

    ASSERT_TRUE(sim.Input("quit\n"));
    EXPECT_EQ(sim.WaitExit(), 0);
    EXPECT_NE(sim.Output().find("scales-sim: stopped\n"), std::string::npos);
}

TEST(ScalesSimProgram, RemovesItsLinkWhenStoppedBySignal) {
    for (int stop : {SIGTERM, SIGINT}) {
        TempDir dir;
        const std::string path = dir / "scales";
        // Without commands: the end of its input does not end it.
        ChildProcess sim(SCALES_SIM_BINARY, {"--link=" + path});
        ASSERT_TRUE(sim.WaitForOutput("links to"));
        // Without options the program answers this default reading.
        EXPECT_EQ(Ask(path), scalessim::EncodeReply({0, true, 0}));
        // For both SIGTERM and SIGINT the program must exit with status 0 and remove its link.
        sim.Signal(stop);
        EXPECT_EQ(sim.WaitExit(), 0);
        EXPECT_FALSE(testsupport::FileExists(path)) << strsignal(stop);
    }
}

TEST(ScalesSimProgram, RefusesToReplaceWhatStandsAtItsLinkPath) {
    TempDir dir;
    const std::string path = dir / "scales";
    testsupport::WriteFile(path, "a real device");
    ChildProcess sim(SCALES_SIM_BINARY, {"--link=" + path});
    // Exit status 1 means the link could not be made. The existing file is left exactly as
    // written.
    EXPECT_EQ(sim.WaitExit(), 1);
    EXPECT_EQ(sim.Errors(),
              "scales-sim: something already stands at " + path + "; not replacing it\n");
    EXPECT_EQ(testsupport::ReadFile(path), "a real device");
}

TEST(ScalesSimProgram, RejectsUnknownOptions) {
    // The cases are a missing value, a non-number, a code of 256, a settled flag of 2 and an
    // unknown option. Each must end the program with status 2.
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"--weight"},
                                               {"--weight", "heavy"},
                                               {"--code", "256"},
                                               {"--settled", "2"},
                                               {"--colour"}}) {
        ChildProcess sim(SCALES_SIM_BINARY, args);
        EXPECT_EQ(sim.WaitExit(), 2) << args[0];
        // rfind at position 0 succeeds only when the error text begins with the program's prefix.
        EXPECT_EQ(sim.Errors().rfind("scales-sim: ", 0), 0u) << sim.Errors();
    }
}

}  // namespace
