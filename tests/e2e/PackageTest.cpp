// The Debian package, built from this tree as a packager builds it: what it holds, what lintian
// says of it, how its programs are hardened, and what its maintainer scripts do.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace {

using testsupport::ChildProcess;
using testsupport::ReadFile;
using testsupport::TempDir;

// The first line of dpkg's answer, without its newline, is the architecture part of every package
// file name that Deb builds. The exit status is not looked at, so an unexpected answer shows up
// only as missing package files in the checks.
std::string Architecture() {
    ChildProcess arch("/usr/bin/dpkg", {"--print-architecture"});
    arch.WaitExit();
    return arch.Output().substr(0, arch.Output().find('\n'));
}

// Builds the package once, with the script a packager uses; the checks below share it.
class DebianPackage : public ::testing::Test {
  protected:
    // Runs the packaging script into the empty directory out. The test body runs only if this
    // succeeds within the 25 minutes, because a skip or a fatal failure in SetUp stops the test
    // before its body.
    void SetUp() override {
        // Sanitized or emulated builds skip the whole test. The package comes out the same
        // whatever this build's configuration, so the normal build covers it.
        if (STATION_SANITIZED || STATION_EMULATED) {
            GTEST_SKIP() << "the package is built from the sources with Debian's flags by this "
                            "machine's own compiler, the same whatever this build; the normal "
                            "build tests it";
        }
        ChildProcess build("/bin/bash", {SOURCE_DIR "/scripts/build-package.sh", out.path()});
        ASSERT_EQ(build.WaitExit(std::chrono::minutes(25)), 0) << build.Output() << build.Errors();
    }

    // The version is the project's: the changelog must follow it.
    std::string Deb(const std::string& package) const {
        // For example, the package "boxstation-core" on an amd64 machine becomes
        // out/boxstation-core_<PROJECT_VERSION>_amd64.deb. A changelog that names another version
        // yields a file this path misses.
        return out.path() + "/" + package + "_" PROJECT_VERSION "_" + Architecture() + ".deb";
    }

    // The four checks run one after another from a single test, so the package built once in SetUp
    // serves them all. Being void, each can use ASSERT_*, which ends only that check, and the next
    // still runs.
    void HoldsTheServiceItsSettingsAndDocumentation() const;
    void LintianFindsNothingToComplainAbout() const;
    void ProgramsAreBuiltWithTheStackProtector() const;
    void MaintainerScriptsCreateTheUserAndRunTheService() const;

    TempDir out;
};

// The scoped traces label every failure with the check it came from.
TEST_F(DebianPackage, IsCompleteLintianCleanHardenedAndRunsTheService) {
    {
        SCOPED_TRACE("contents");
        HoldsTheServiceItsSettingsAndDocumentation();
    }
    {
        SCOPED_TRACE("lintian");
        LintianFindsNothingToComplainAbout();
    }
    {
        SCOPED_TRACE("stack protector");
        ProgramsAreBuiltWithTheStackProtector();
    }
    {
        SCOPED_TRACE("maintainer scripts");
        MaintainerScriptsCreateTheUserAndRunTheService();
    }
}

void DebianPackage::HoldsTheServiceItsSettingsAndDocumentation() const {
    // The listing is tar-like, and links appear as "name -> target", so the link entries below
    // also pin where the links point.
    ChildProcess contents("/usr/bin/dpkg-deb", {"--contents", Deb("boxstation-core")});
    ASSERT_EQ(contents.WaitExit(), 0) << contents.Errors();
    for (const std::string entry : {
             "./usr/libexec/boxstation/core",
             "./usr/bin/station-client",
             "./usr/bin/station-forward",
             "./usr/bin/station-results",
             "./usr/bin/station-web",
             "./lib/systemd/system/boxstation.service",
             "./lib/systemd/system/station-forward.service",
             "./lib/systemd/system/station-web.service",
             "./usr/lib/sysusers.d/boxstation.conf",
             "./usr/lib/systemd/journald@boxstation.conf.d/boxstation.conf",
             "./etc/boxstation/appconfig.toml",
             "./var/lib/boxstation/configs/appconfig.toml -> /etc/boxstation/appconfig.toml",
             "./var/lib/boxstation/exchange -> /run/boxstation",
             "./var/lib/boxstation/shutdown",
             "./usr/share/boxstation/scales/99-boxstation-scales.rules",
             "./usr/share/man/man1/station-client.1.gz",
             "./usr/share/man/man1/station-forward.1.gz",
             "./usr/share/man/man1/station-results.1.gz",
             "./usr/share/man/man1/station-web.1.gz",
             "./usr/share/boxstation/web/index.html",
             "./usr/share/boxstation/web/station.js",
             "./usr/share/boxstation/web/station.css",
             "./usr/share/man/man8/boxstation-core.8.gz",
             "./usr/share/doc/boxstation-core/copyright",
             "./usr/share/doc/boxstation-core/changelog.gz",
         }) {
        // Matching is by substring anywhere in the listing, so an entry also passes when it
        // appears inside a longer line.
        EXPECT_NE(contents.Output().find(entry), std::string::npos) << entry << "\n"
                                                                    << contents.Output();
    }
    // The programs' debugging symbols are kept, in a package of their own.
    EXPECT_TRUE(testsupport::FileExists(Deb("boxstation-core-dbgsym")));
}

// Errors and warnings fail; of the notes, those about hardening do too.
void DebianPackage::LintianFindsNothingToComplainAbout() const {
    // Error or warning tags make lintian exit nonzero. The informational tags it then prints are
    // what the "hardening-" search below reads.
    ChildProcess lintian("/usr/bin/lintian",
                         {"--fail-on", "error,warning", "--display-info", Deb("boxstation-core"),
                          Deb("boxstation-core-dbgsym")});
    const auto status = lintian.WaitExit(std::chrono::minutes(5));
    EXPECT_EQ(status, 0) << lintian.Output() << lintian.Errors();
    // These text checks repeat the status test on the output itself, and they print it whenever a
    // tag is found.
    EXPECT_EQ(lintian.Output().find("E: "), std::string::npos) << lintian.Output();
    EXPECT_EQ(lintian.Output().find("W: "), std::string::npos) << lintian.Output();
    EXPECT_EQ(lintian.Output().find("hardening-"), std::string::npos) << lintian.Output();
}

// lintian has no check for the stack protector; the programs must call its failure handler.
void DebianPackage::ProgramsAreBuiltWithTheStackProtector() const {
    TempDir tree;
    ChildProcess extract("/usr/bin/dpkg-deb", {"--extract", Deb("boxstation-core"), tree.path()});
    ASSERT_EQ(extract.WaitExit(), 0) << extract.Errors();
    for (const std::string program :
         {"/usr/libexec/boxstation/core", "/usr/bin/station-client", "/usr/bin/station-forward",
          "/usr/bin/station-results", "/usr/bin/station-web"}) {
        // A program that calls the stack protector's failure handler imports it from the C
        // library, so the handler appears among its dynamic symbols. The wide option keeps long
        // symbol names from being cut.
        ChildProcess symbols("/usr/bin/readelf", {"--dyn-syms", "--wide", tree.path() + program});
        ASSERT_EQ(symbols.WaitExit(), 0) << symbols.Errors();
        EXPECT_NE(symbols.Output().find("__stack_chk_fail"), std::string::npos) << program;
    }
}

void DebianPackage::MaintainerScriptsCreateTheUserAndRunTheService() const {
    TempDir control;
    // This unpacks the package's maintainer scripts into the control directory, and the steps
    // below read them by name.
    ChildProcess extract("/usr/bin/dpkg-deb",
                         {"--control", Deb("boxstation-core"), control.path()});
    ASSERT_EQ(extract.WaitExit(), 0) << extract.Errors();
    struct Step {
        std::string script;
        std::string command;
    };
    // Each step needs its command text to appear somewhere in the named script. The order of the
    // commands is checked only for the user creation, below.
    for (const Step& step : std::vector<Step>{
             {"postinst", "systemd-sysusers ${DPKG_ROOT:+--root=\"$DPKG_ROOT\"} boxstation.conf"},
             {"postinst", "systemctl --system daemon-reload"},
             {"postinst", "deb-systemd-helper enable 'boxstation.service'"},
             {"postinst", "deb-systemd-helper enable 'station-web.service'"},
             {"postinst",
              "deb-systemd-invoke $_dh_action 'boxstation.service' 'station-web.service'"},
             {"prerm", "deb-systemd-invoke stop 'boxstation.service' 'station-web.service'"},
             {"postrm", "deb-systemd-helper purge 'boxstation.service' 'station-web.service'"},
             // The forwarder is left off until a site has named its broker, and an upgrade
             // restarts it only where it runs.
             {"postinst", "deb-systemd-invoke try-restart 'station-forward.service'"},
             {"postrm", "deb-systemd-helper purge 'station-forward.service'"},
         }) {
        const std::string path = control.path() + "/" + step.script;
        ASSERT_TRUE(testsupport::FileExists(path)) << step.script;
        EXPECT_NE(ReadFile(path).find(step.command), std::string::npos)
            << step.script << " lacks: " << step.command << "\n"
            << ReadFile(path);
    }
    // The user exists before the service first starts.
    const std::string postinst = ReadFile(control.path() + "/postinst");
    // find gives npos, the largest value, for missing text, so this fails when systemd-sysusers is
    // absent. It also fails when both texts are absent. Only the first occurrence of each counts.
    EXPECT_LT(postinst.find("systemd-sysusers"), postinst.find("deb-systemd-invoke"));
    // The forwarder is enabled again by an upgrade only where a site had enabled it.
    EXPECT_NE(postinst.find("deb-systemd-helper debian-installed 'station-forward.service'"),
              std::string::npos)
        << postinst;
    // A plain $_dh_action invocation would start the forwarder on every install. Its absence,
    // together with the try-restart checked above, leaves a fresh install with the forwarder
    // stopped.
    EXPECT_EQ(postinst.find("deb-systemd-invoke $_dh_action 'station-forward.service'"),
              std::string::npos)
        << postinst;
}

}  // namespace
