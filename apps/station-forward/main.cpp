// station-forward: forwards a station's results log to an MQTT broker. See apps/README.md.
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "CommandLine.h"
#include "ForwardSettings.h"
#include "Forwarder.h"
#include "ResultsError.h"
#include "ResultsReader.h"
#include "Retention.h"

namespace {

using stationforward::ForwardSettings;
using stationforward::SettingsError;

// Each line of `message` after the program's name.
int Fail(int status, const std::string& message) {
    // Every line of a multi-line message gets the prefix. An empty message prints nothing, and the
    // status is returned either way.
    std::istringstream lines(message);
    for (std::string line; std::getline(lines, line);) {
        std::cerr << "station-forward: " << line << std::endl;
    }
    return status;
}

// The password is the first line of its file, which only the service may read.
std::string ReadPassword(const ForwardSettings& settings) {
    // No password file means an empty password, which MqttLink passes on as no password at all.
    if (settings.passwordFile.empty()) {
        return "";
    }
    struct stat info {};
    // The file is checked with stat before it is opened, so that its permission bits can be
    // checked first.
    if (stat(settings.passwordFile.c_str(), &info) != 0) {
        throw SettingsError("cannot read [forward] password_file " + settings.passwordFile + ": " +
                            std::strerror(errno));
    }
    // Only the bit that lets other users read the file is checked: mode 0640 passes, and 0644 is
    // refused.
    if ((info.st_mode & S_IROTH) != 0) {
        throw SettingsError("[forward] password_file " + settings.passwordFile +
                            " may be read by every user: let only the service read it (chmod "
                            "o-rwx)");
    }
    std::ifstream file(settings.passwordFile);
    std::string password;
    // An empty file fails getline and is an error. A file whose first line is empty gives an empty
    // password.
    if (!file || !std::getline(file, password)) {
        throw SettingsError("cannot read [forward] password_file " + settings.passwordFile);
    }
    // Drops the carriage return that a file written with CRLF line endings leaves at the end of
    // the line.
    if (!password.empty() && password.back() == '\r') {
        password.pop_back();
    }
    return password;
}

void CheckReadable(const char* key, const std::string& path) {
    // An empty path means the setting is unused and is not checked.
    if (!path.empty() && access(path.c_str(), R_OK) != 0) {
        throw SettingsError(std::string("cannot read [forward] ") + key + " " + path + ": " +
                            std::strerror(errno));
    }
}

int Register(const ForwardSettings& settings) {
    // A missing log is not a failure: the command exits 0 and leaves the registration for later.
    if (!std::filesystem::exists(settings.database)) {
        std::cout << "station-forward: no results log at " << settings.database
                  << " yet, nothing to register; the forwarder asks for this again once there is "
                     "one"
                  << std::endl;
        return 0;
    }
    try {
        stationresults::ResultsReader reader(settings.database);
        // RegisterConsumer is called only when IsRegistered says no, so a repeated --register does
        // not call it again.
        if (!stationforward::IsRegistered(reader.Summary(), settings.stateFile)) {
            stationresults::RegisterConsumer(settings.database, stationforward::kConsumerName,
                                             settings.stateFile);
        }
    } catch (const stationresults::ResultsError& error) {
        return Fail(
            stationforward::kFailed,
            std::string("cannot register as a consumer of the results log: ") + error.what());
    }
    std::cout << "station-forward: registered as the consumer \"" << stationforward::kConsumerName
              << "\" of the results log " << settings.database << "; its hold file is "
              << settings.stateFile << std::endl;
    return 0;
}

int Unregister(const ForwardSettings& settings) {
    try {
        // The && stops at a missing log, which then counts as "was not a consumer" without
        // RemoveConsumer being called.
        const bool removed =
            std::filesystem::exists(settings.database) &&
            stationresults::RemoveConsumer(settings.database, stationforward::kConsumerName);
        std::cout << "station-forward: "
                  << (removed ? "no longer a consumer of the results log "
                              : "was not a consumer of the results log ")
                  << settings.database << std::endl;
    } catch (const stationresults::ResultsError& error) {
        return Fail(stationforward::kFailed,
                    std::string("cannot unregister from the results log: ") + error.what());
    }
    return 0;
}

// SIGTERM (systemd's stop), SIGINT and SIGHUP end the forwarder through its poll loop.
int StopSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGHUP);
    // The signals are blocked before the signalfd is made, so they arrive only through the
    // descriptor instead of ending the process by their default action. SFD_NONBLOCK lets the loop
    // read the descriptor without waiting.
    sigprocmask(SIG_BLOCK, &signals, nullptr);
    // A broker that goes away mid-write must not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    return signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
}

}  // namespace

// Failures end in one of the exit statuses; only a fault of the forwarder itself or a lack of
// memory could throw past here, and the usual abort reports those best.
// NOLINTNEXTLINE(bugprone-exception-escape)
int main(int argc, char* argv[]) {
    CLI::App app(
        "Forwards the station's results log to an MQTT broker: every record after the last one "
        "the broker acknowledged, in ID order, with the station's status and heartbeat.\nExit "
        "status: 0 stopped by a signal, 1 failed, 2 wrong arguments or settings, 3 not registered "
        "as a consumer of the results log.",
        "station-forward");
    stationcli::Standardise(app);
    std::string workDir = ".";
    bool registerOnly = false;
    bool unregisterOnly = false;
    app.add_option("--dir", workDir,
                   "the core's working directory; its settings file says where the results log "
                   "is and holds the [forward] table")
        ->check(CLI::ExistingDirectory)
        ->capture_default_str();
    app.add_flag("--register", registerOnly,
                 "registers the forwarder as a consumer of the results log, so that the core "
                 "keeps every record it has not forwarded, and exits; needs write access to the "
                 "log (the core's user)");
    app.add_flag("--unregister", unregisterOnly,
                 "removes the forwarder from the results log's consumers, so that the core prunes "
                 "the log by its limits alone again, and exits; for a station that forwards no "
                 "more (the core's user)")
        ->excludes("--register");
    // Parse gives a status when the process should end at once, as for help or wrong arguments.
    if (const auto status = stationcli::Parse(app, argc, argv)) {
        return *status;
    }

    stationforward::ForwarderOptions options;
    try {
        // absolute(".") normalised ends in a slash (/srv/core/. becomes /srv/core/), so the slash
        // is dropped unless the path is the root "/" alone.
        const std::string absolute = std::filesystem::absolute(workDir).lexically_normal();
        options.settings = stationforward::LoadForwardSettings(
            absolute.size() > 1 && absolute.back() == '/' ? absolute.substr(0, absolute.size() - 1)
                                                          : absolute,
            stationforward::CurrentSurroundings());
        // Registering and unregistering return before the password and TLS files are read, so
        // these commands do not need them.
        if (registerOnly) {
            return Register(options.settings);
        }
        if (unregisterOnly) {
            return Unregister(options.settings);
        }
        options.password = ReadPassword(options.settings);
        CheckReadable("ca_file", options.settings.caFile);
        CheckReadable("cert_file", options.settings.certFile);
        CheckReadable("key_file", options.settings.keyFile);
    } catch (const SettingsError& error) {
        // Every settings problem, including an unreadable password or TLS file, ends with the
        // usage status 2.
        return Fail(stationcli::kUsageStatus, error.what());
    }

    const int stopFd = StopSignals();
    // A failing signalfd is a failure of the run (status 1), not of the arguments.
    if (stopFd < 0) {
        return Fail(stationforward::kFailed,
                    std::string("cannot follow the stop signals: ") + std::strerror(errno));
    }
    stationforward::Forwarder forwarder(options);
    const int status = forwarder.Run(stopFd);
    // Closed only after Run has returned, since the forwarder reads stopFd until then.
    close(stopFd);
    return status;
}
