// station-client: sends one command to a running core through its exchange files and prints the
// response. See tools/README.md.
#include <algorithm>
#include <chrono>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "ExchangeClient.h"
#include "ParameterNames.h"

namespace {

using nlohmann::json;
using stationclient::Outcome;

enum ExitCode {
    kDone = 0,
    kStatusFalse = 1,
    kUsage = stationcli::kUsageStatus,
    kTimedOut = 3,
    kRefused = 4,
    kNotPlaced = 5,
};

int Fail(int code, const std::string& message) {
    std::cerr << "station-client: " << message << "\n";
    return code;
}

bool IsParameter(const std::string& name) {
    return std::find(kParameterNames.begin(), kParameterNames.end(), name) != kParameterNames.end();
}

// NAME=VALUE with NAME one of the thirteen parameters and VALUE JSON text.
CLI::Validator ParameterAssignment() {
    return CLI::Validator(
        [](std::string& assignment) -> std::string {
            const size_t equals = assignment.find('=');
            if (equals == std::string::npos || !IsParameter(assignment.substr(0, equals))) {
                return "not a parameter assignment: " + assignment;
            }
            if (!json::accept(assignment.substr(equals + 1))) {
                return "not a JSON value: " + assignment.substr(equals + 1);
            }
            return "";
        },
        "NAME=VALUE");
}

class Client {
  public:
    Client(stationclient::ExchangePaths paths, std::chrono::milliseconds timeout)
        : paths_(std::move(paths)), timeout_(timeout) {}

    // Sends one request; on success `document` holds the parsed response, printed.
    int Send(const json& request, json& document) {
        const stationclient::Reply reply =
            stationclient::SendCommand(paths_, request, true, timeout_);
        switch (reply.outcome) {
            case Outcome::Answered:
                break;
            case Outcome::Refused:
                return Fail(kRefused, reply.error + " (see its console)");
            case Outcome::TimedOut:
            case Outcome::Lost:
                return Fail(kTimedOut, reply.error);
            case Outcome::NotPlaced:
            case Outcome::Consumed:
                return Fail(kNotPlaced, reply.error);
        }
        std::cout << reply.document << std::flush;
        try {
            document = json::parse(reply.document);
        } catch (const json::exception& error) {
            return Fail(kRefused, std::string("the response is not JSON: ") + error.what());
        }
        const auto status = document.find("STATUS");
        return status != document.end() && *status == false ? kStatusFalse : kDone;
    }

    int Stop() {
        const stationclient::Reply reply =
            stationclient::SendCommand(paths_, {{"COMMAND", "APPLICATION_STOP"}}, false, timeout_);
        switch (reply.outcome) {
            case Outcome::Consumed:
            case Outcome::Answered:
                std::cout << "stop request taken by the core\n";
                return kDone;
            case Outcome::TimedOut:
            case Outcome::Refused:
            case Outcome::Lost:
                return Fail(kTimedOut, reply.error);
            case Outcome::NotPlaced:
                break;
        }
        return Fail(kNotPlaced, reply.error);
    }

  private:
    stationclient::ExchangePaths paths_;
    std::chrono::milliseconds timeout_;
};

// Only the named parameters change, in one step in the core, so that a change that another
// client or the floor calibration makes meanwhile is kept.
int SetConfiguration(Client& client, const std::vector<std::string>& assignments) {
    json request = {{"COMMAND", "UPDATE_CONFIGURATION"}};
    for (const std::string& assignment : assignments) {
        const size_t equals = assignment.find('=');
        request[assignment.substr(0, equals)] = json::parse(assignment.substr(equals + 1));
    }
    json answer;
    return client.Send(request, answer);
}

}  // namespace

// Every failure the client can meet ends in one of its exit statuses; only a fault of the client
// itself or a lack of memory could throw past here, and the usual abort reports those best.
// NOLINTNEXTLINE(bugprone-exception-escape)
int main(int argc, char* argv[]) {
    CLI::App app(
        "Sends one command to a running core through its exchange files and prints the "
        "response.\nExit status: 0 answered (stop: taken), 1 answered with \"STATUS\" "
        "false, 2 wrong arguments or unreadable settings, 3 no response in time, 4 "
        "taken and not answered, 5 not placed.",
        "station-client");
    stationcli::Standardise(app);
    std::string workDir = ".";
    double timeoutSeconds = 30;
    app.add_option("--dir", workDir,
                   "the core's working directory; its settings say where the "
                   "exchange files are")
        ->check(CLI::ExistingDirectory)
        ->capture_default_str();
    app.add_option("--timeout", timeoutSeconds, "seconds to wait for the response")
        ->check(CLI::Range(0.001, 24.0 * 3600))
        ->capture_default_str();
    // A missing or unknown command is judged after parsing, so that the error can name it.
    app.require_subcommand(0, 1);
    app.allow_extras();
    // The options may also follow the command.
    app.fallthrough();

    const std::map<std::string, std::pair<const char*, const char*>> simple = {
        {"ping", {"PING", "asks whether the core answers"}},
        {"measure", {"MEASURE", "measures and weighs the box"}},
        {"calibrate", {"CALIBRATE", "fixes the floor distance and zeroes the scales"}},
        {"get-config", {"GET_CONFIGURATION", "prints the thirteen measuring parameters"}},
    };
    for (const auto& [name, command] : simple) {
        app.add_subcommand(name, command.second);
    }
    std::vector<std::string> assignments;
    app.add_subcommand("set-config", "changes the named measuring parameters, keeping the others")
        ->add_option("ASSIGNMENT", assignments, "NAME=VALUE, VALUE as JSON text")
        ->required()
        ->check(ParameterAssignment());
    app.add_subcommand("stop", "stops the core, which then powers the board off");

    if (const auto status = stationcli::Parse(app, argc, argv)) {
        return *status;
    }
    const std::vector<std::string> extras = app.remaining();
    if (app.get_subcommands().empty()) {
        return stationcli::Refuse(
            app, extras.empty() ? "a command is required" : "not a command: " + extras.front());
    }
    if (!extras.empty()) {
        return stationcli::Refuse(app, "unexpected argument: " + extras.front());
    }
    const std::string command = app.get_subcommands().front()->get_name();

    // The core reads the same file: it warns about and refuses the same things, in the same words.
    SettingsReport settingsReport;
    const auto paths = stationclient::ReadExchangePaths(workDir, &settingsReport);
    for (const auto* lines : {&settingsReport.warnings, &settingsReport.errors}) {
        for (const std::string& line : *lines) {
            std::cerr << "station-client: " << line << "\n";
        }
    }
    if (!paths) {
        return Fail(kUsage,
                    "cannot read the settings file " + stationclient::SettingsFileOf(workDir));
    }
    Client client(*paths, std::chrono::milliseconds(static_cast<long long>(timeoutSeconds * 1000)));

    if (command == "stop") {
        return client.Stop();
    }
    if (command == "set-config") {
        return SetConfiguration(client, assignments);
    }
    json response;
    return client.Send({{"COMMAND", simple.at(command).first}}, response);
}
