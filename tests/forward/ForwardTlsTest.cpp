// The forwarder against a broker that wants TLS and a password, with certificates made here by
// the openssl command: it connects with the right ones; with a wrong password or a broker its CA
// does not vouch for it says so in one line, tries again and again, and stays up.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ForwardFixtures.h"

namespace {

using forwardtest::Console;
using forwardtest::StartForwarder;
using testsupport::ChildProcess;
using testsupport::TempDir;

bool RunTool(const std::string& program, const std::vector<std::string>& args,
             std::string& output) {
    ChildProcess process(program, args);
    const auto status = process.WaitExit();
    output = process.Output() + process.Errors();
    return status == 0;
}

// A CA, a certificate for the broker at 127.0.0.1 signed by it, and a second CA that signed
// nothing here.
class Certificates {
  public:
    explicit Certificates(const std::string& dir) : dir_(dir) {
        const std::vector<std::string> key = {"-newkey", "ec", "-pkeyopt",
                                              "ec_paramgen_curve:prime256v1", "-nodes"};
        MakeCa("ca", key);
        MakeCa("other-ca", key);
        testsupport::WriteFile(dir_ + "/broker.ext", "subjectAltName=IP:127.0.0.1\n");
        std::vector<std::string> request = {"req",          "-keyout",          Path("broker.key"),
                                            "-out",         Path("broker.csr"), "-subj",
                                            "/CN=127.0.0.1"};
        request.insert(request.end(), key.begin(), key.end());
        OpenSsl(request);
        OpenSsl({"x509", "-req", "-in", Path("broker.csr"), "-CA", Path("ca.crt"), "-CAkey",
                 Path("ca.key"), "-CAcreateserial", "-out", Path("broker.crt"), "-days", "2",
                 "-extfile", Path("broker.ext")});
    }

    std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  private:
    void MakeCa(const std::string& name, const std::vector<std::string>& key) {
        std::vector<std::string> args = {
            "req",   "-x509", "-keyout", Path(name + ".key"), "-out", Path(name + ".crt"),
            "-days", "2",     "-subj",   "/CN=" + name};
        args.insert(args.end(), key.begin(), key.end());
        OpenSsl(args);
    }

    void OpenSsl(const std::vector<std::string>& args) {
        std::string output;
        if (!RunTool("/usr/bin/openssl", args, output)) {
            throw std::runtime_error("openssl failed: " + output);
        }
    }

    std::string dir_;
};

class ForwardTls : public ::testing::Test {
  protected:
    void SetUp() override {
        SKIP_WITHOUT_MOSQUITTO();
        if (!testsupport::FileExists("/usr/bin/openssl") ||
            !testsupport::FileExists("/usr/bin/mosquitto_passwd")) {
            GTEST_SKIP() << "openssl or mosquitto_passwd is not installed (scripts/setup.sh "
                            "installs them)";
        }
    }

    TempDir dir;
};

TEST_F(ForwardTls, ConnectsWithTheRightPasswordAndRetriesQuietlyWithAWrongOne) {
    const Certificates certificates(dir.path());
    std::string output;
    ASSERT_TRUE(RunTool("/usr/bin/mosquitto_passwd",
                        {"-b", "-c", dir / "passwords", "station", "right-password"}, output))
        << output;
    fleet::BrokerOptions brokerOptions;
    brokerOptions.caFile = certificates.Path("ca.crt");
    brokerOptions.certFile = certificates.Path("broker.crt");
    brokerOptions.keyFile = certificates.Path("broker.key");
    brokerOptions.passwordFile = dir / "passwords";
    std::filesystem::create_directory(dir / "broker");
    fleet::MosquittoBroker broker(dir / "broker", brokerOptions);
    broker.Start();

    struct Case {
        const char* name;
        const char* password;
        const char* ca;
        // What the forwarder says once; empty when it gets through.
        std::string problem;
    };
    for (const Case& c : {
             Case{"right password", "right-password", "ca.crt", ""},
             Case{"wrong password", "wrong-password", "ca.crt",
                  "refused the connection: Not authorized (see username and password_file)"},
             Case{"broker not vouched for", "right-password", "other-ca.crt",
                  "TLS with the broker at " + broker.Address() + " failed"},
         }) {
        SCOPED_TRACE(c.name);
        const std::string stationDir = dir / c.name;
        std::filesystem::create_directory(stationDir);
        testsupport::WriteFile(stationDir + "/password", std::string(c.password) + "\n");
        ASSERT_EQ(chmod((stationDir + "/password").c_str(), 0600), 0);
        fleet::SyntheticStation station(stationDir, "tls", broker.Address(),
                                        "ca_file = \"" + certificates.Path(c.ca) +
                                            "\"\nusername = \"station\"\n"
                                            "password_file = \"password\"\n");
        station.Append();

        // The consumer is subscribed before the forwarder starts: the broker keeps no message
        // for a subscription made after it was sent.
        std::optional<fleet::MqttSubscriber> consumer;
        if (c.problem.empty()) {
            fleet::SubscriberOptions options;
            options.port = broker.Port();
            options.filters = {station.Topic("result")};
            options.caFile = certificates.Path("ca.crt");
            options.username = "station";
            options.password = "right-password";
            consumer.emplace(options);
            ASSERT_TRUE(consumer->WaitSubscribed());
        }
        const std::string attemptsBefore = broker.Log();
        const auto forwarder = StartForwarder(station);
        if (consumer) {
            ASSERT_TRUE(consumer->WaitFor([&](const std::vector<fleet::Received>& messages) {
                return !forwardtest::Documents(messages, station.Topic("result")).empty();
            })) << Console(*forwarder);
            EXPECT_TRUE(forwarder->WaitForOutput("connected to the broker at " + broker.Address()));
            continue;
        }
        ASSERT_TRUE(forwarder->WaitForErrors(c.problem)) << Console(*forwarder);
        // It tries again: the broker sees a second and a third connection, and the forwarder
        // has still said it once.
        EXPECT_TRUE(testsupport::WaitFor([&] {
            return testsupport::Count(broker.Log().substr(attemptsBefore.size()),
                                      "New connection from 127.0.0.1") >= 3;
        })) << broker.Log();
        EXPECT_EQ(testsupport::Count(forwarder->Errors(), c.problem), 1u) << Console(*forwarder);
        EXPECT_FALSE(forwarder->WaitExit(std::chrono::milliseconds(0))) << Console(*forwarder);
    }
}

}  // namespace
