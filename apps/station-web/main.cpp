// station-web: the station's live web page and the JSON API behind it, read from the results
// log; it never measures, calibrates or changes anything. See apps/README.md.
#include <sodium.h>

#include <csignal>
#include <exception>
#include <iostream>
#include <optional>
#include <string>

#include "AccessToken.h"
#include "CommandLine.h"
#include "EventHub.h"
#include "LogWatcher.h"
#include "PageFiles.h"
#include "WebServer.h"
#include "WebSettings.h"

namespace {

enum ExitCode {
    kStopped = 0,
    kFailed = 1,
    kUsage = stationcli::kUsageStatus,
};

int Fail(int code, const std::string& message) {
    std::cerr << "station-web: " << message << "\n";
    return code;
}

// SIGINT and SIGTERM go to the watcher's signal descriptor, whichever thread they reach; a client
// that goes away mid-answer is a failed write, not a signal.
void SetUpSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

std::string Url(const stationweb::ListenAddress& listen, int port) {
    const bool v6 = listen.host.find(':') != std::string::npos;
    return "http://" + (v6 ? "[" + listen.host + "]" : listen.host) + ":" + std::to_string(port) +
           "/";
}

}  // namespace

// Every failure the program can meet at start ends in one of its exit statuses; only a fault of
// the program itself or a lack of memory could throw past here.
// NOLINTNEXTLINE(bugprone-exception-escape)
int main(int argc, char* argv[]) {
    CLI::App app(
        "Serves the station's live web page and its JSON API from the results log, read-only.\n"
        "Exit status: 0 stopped by SIGINT or SIGTERM, 1 cannot serve, 2 wrong arguments or "
        "settings.",
        "station-web");
    stationcli::Standardise(app);
    std::string workDir = ".";
    std::string pageFolder = STATION_WEB_PAGE;
    app.add_option("--dir", workDir,
                   "the core's working directory: its configs/appconfig.toml says where the "
                   "results log is and holds the [web] settings")
        ->check(CLI::ExistingDirectory)
        ->capture_default_str();
    app.add_option("--page", pageFolder, "the folder of the page's files")
        ->check(CLI::ExistingDirectory)
        ->capture_default_str();
    if (const auto status = stationcli::Parse(app, argc, argv)) {
        return *status;
    }
    SetUpSignals();
    if (sodium_init() < 0) {
        return Fail(kFailed, "cannot start libsodium");
    }

    // The core reads the same file: the same warnings and refusals, in the same words.
    SettingsReport report;
    const std::optional<stationweb::WebSettings> settings =
        stationweb::LoadWebSettings(workDir, report);
    for (const auto* lines : {&report.warnings, &report.errors}) {
        for (const std::string& line : *lines) {
            std::cerr << "station-web: " << line << "\n";
        }
    }
    if (!settings) {
        return kUsage;
    }
    std::string error;
    std::string token;
    if (!settings->tokenFile.empty()) {
        const std::optional<std::string> read =
            stationweb::ReadTokenFile(settings->tokenFile, error);
        if (!read) {
            return Fail(kUsage, error);
        }
        token = *read;
    }
    std::optional<stationweb::PageFiles> page;
    try {
        page.emplace(pageFolder);
    } catch (const std::exception& failure) {
        return Fail(kUsage, failure.what());
    }

    stationweb::EventHub hub;
    stationweb::WebServer server(*settings, *page, stationweb::AccessToken(token), hub);
    try {
        stationweb::LogWatcher watcher(*settings, hub);
        const int port = server.Start();
        std::cout << "station-web: serving " << Url(settings->listen, port)
                  << " from the results log " << settings->database
                  << (token.empty() ? "" : ", with its access token") << std::endl;
        watcher.Run();
    } catch (const std::exception& failure) {
        hub.Stop();
        return Fail(kFailed, failure.what());
    }
    hub.Stop();
    server.Stop();
    std::cout << "station-web: stopped" << std::endl;
    return kStopped;
}
