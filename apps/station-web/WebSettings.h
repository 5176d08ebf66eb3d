// What station-web reads from the station's settings file: its own optional [web] table, and
// from the core's tables where the results log and the core's health file are.
#pragma once

#include <optional>
#include <string>

#include "SettingsReport.h"

namespace stationweb {

// Where the page listens when the settings say nothing: this machine only.
inline constexpr const char* kDefaultListen = "127.0.0.1:8080";

struct ListenAddress {
    // A numeric IPv4 or IPv6 address, as the socket takes it ("127.0.0.1", "::").
    std::string host;
    // 0: any free port, chosen when the server binds.
    int port = 0;
    // Reached only from this machine (127.0.0.0/8, ::1).
    bool loopback = false;
};

// "ADDRESS:PORT", the address numeric and an IPv6 one in brackets ("[::1]:8080"). Nothing, and
// `error` says why, for anything else.
std::optional<ListenAddress> ParseListen(const std::string& text, std::string& error);

struct WebSettings {
    ListenAddress listen;
    // The token file's path; empty when no token is asked for.
    std::string tokenFile;
    // The results log, and the core's health file, as the core finds them.
    std::string database;
    std::string statusFile;
};

// Reads WORKDIR/configs/appconfig.toml. `report` receives the core's warnings about the file, and
// on a refusal the lines saying what is wrong. Nothing when the file cannot be read or the core
// would refuse it, when [web] holds a key other than those it accepts (the line names it and
// them) or a value of the wrong kind, when there is no results log to show (no [results]
// database), or when it would listen beyond the loopback without a token file.
std::optional<WebSettings> LoadWebSettings(const std::string& workDir, SettingsReport& report);

}  // namespace stationweb
