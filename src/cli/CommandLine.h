// The command-line conventions the station's tools share: --help and --version on standard
// output with status 0, and a wrong argument reported on standard error with status 2.
#pragma once

#include <CLI/CLI.hpp>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>
#include <string>

namespace stationcli {

inline constexpr int kUsageStatus = 2;

// Gives `app` the --version flag and the error text "NAME: what is wrong" followed by a pointer
// to --help.
inline void Standardise(CLI::App& app) {
    app.set_version_flag("--version", app.get_name() + " " + STATION_VERSION);
    app.failure_message([](const CLI::App* failed, const CLI::Error& error) {
        return failed->get_name() + ": " + error.what() +
               "\nRun with --help for more information.\n";
    });
}

// A whole number from `lowest` up that an int holds, with a plainer error than CLI11's ranges.
inline CLI::Validator WholeNumberFrom(int lowest) {
    return CLI::Validator(
        [lowest](std::string& text) -> std::string {
            char* end = nullptr;
            errno = 0;
            const long value = std::strtol(text.c_str(), &end, 10);
            if (text.empty() || *end != '\0' || errno != 0 || value > INT_MAX) {
                return "not a whole number: " + text;
            }
            if (value < lowest) {
                return "must be at least " + std::to_string(lowest) + ": " + text;
            }
            return "";
        },
        "N>=" + std::to_string(lowest));
}

// Nothing when the program goes on; otherwise the status it ends with, after --help or
// --version has been answered or the error reported.
inline std::optional<int> Parse(CLI::App& app, int argc, char** argv) {
    try {
        app.parse(argc, argv);
        return std::nullopt;
    } catch (const CLI::ParseError& error) {
        return app.exit(error) == 0 ? 0 : kUsageStatus;
    }
}

// Reports what is wrong with the command line as a parse error would be reported; returns the
// status to end with.
inline int Refuse(const CLI::App& app, const std::string& what) {
    app.exit(CLI::ValidationError(what));
    return kUsageStatus;
}

}  // namespace stationcli
