// What station-forward is told by the station's settings file: the optional [forward] table (the
// broker, the station's name, the topics, TLS and credentials, the heartbeat, the pictures, its
// state file) and, from the core's [results] table, where the results log and the core's health
// file are. The keys [forward] takes are listed with every other table's in SettingsTables.cpp; a
// key not listed is refused with a line that names it and the keys it takes.
#pragma once

#include <stdexcept>
#include <string>

namespace stationforward {

// A settings file that station-forward cannot work with; what() says why, in one line, or a line
// for each unknown key when several are refused at once.
class SettingsError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct ForwardSettings {
    std::string brokerHost;
    int brokerPort = 0;
    // The station's name in the topics, and the topics' first levels.
    std::string station;
    std::string prefix;
    // TLS is on when caFile is given; a client certificate needs its key.
    std::string caFile;
    std::string certFile;
    std::string keyFile;
    std::string username;
    std::string passwordFile;
    int heartbeatSeconds = 30;
    bool pictures = false;
    // The last ID the broker acknowledged; also the results log's hold file for this consumer.
    std::string stateFile;
    // The results log and the core's health file ([results] database and status).
    std::string database;
    std::string statusFile;

    bool Tls() const { return !caFile.empty(); }
    std::string Broker() const;
};

// What the settings leave to the machine: the default station name and state directory.
struct Surroundings {
    std::string hostname;
    // systemd's STATE_DIRECTORY for the unit; empty when not run by systemd.
    std::string stateDirectory;
};

Surroundings CurrentSurroundings();

// Reads the settings from the text of a settings file; relative paths are taken from `workDir`,
// as the core takes them from its working directory. Throws SettingsError.
ForwardSettings ParseForwardSettings(const std::string& text, const std::string& workDir,
                                     const Surroundings& surroundings);

// The same for WORKDIR/configs/appconfig.toml. Throws SettingsError.
ForwardSettings LoadForwardSettings(const std::string& workDir, const Surroundings& surroundings);

}  // namespace stationforward
