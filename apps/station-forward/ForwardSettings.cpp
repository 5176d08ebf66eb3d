/*
 * Turns the text of the station's TOML settings into a ForwardSettings. The shared settings reader
 * first rejects malformed text and unknown [forward] keys. ParseForward then checks the [forward]
 * table key by key, and ParseResults finds the results log and the core's health file. The first
 * bad value throws SettingsError with a line that names the key. Relative paths are joined to the
 * working directory, and an empty path stays empty to mean "not given".
 */
#include "ForwardSettings.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <optional>
#include <toml.hpp>
#include <vector>

#include "SettingsDocument.h"
#include "SettingsTables.h"

namespace stationforward {

namespace {

using Table = toml::value::table_type;

// An empty path is returned unchanged, so an unset key still reads as not given; "certs/ca.pem"
// with workDir "/srv/station" becomes "/srv/station/certs/ca.pem".
std::string Resolve(const std::string& path, const std::string& workDir) {
    if (path.empty() || path.front() == '/') {
        return path;
    }
    return workDir + "/" + path;
}

// The reader's lines as one message, a line each.
std::string Lines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        // Newlines go only between lines: {"a", "b"} gives "a\nb", and an empty list gives "".
        text += (text.empty() ? "" : "\n") + line;
    }
    return text;
}

[[noreturn]] void Refuse(const std::string& what) {
    throw SettingsError(what);
}

const toml::value* Find(const Table& table, const char* key) {
    const auto found = table.find(key);
    return found == table.end() ? nullptr : &found->second;
}

// An absent key yields the fallback, but a key present with a non-string value is refused rather
// than ignored.
std::string Text(const Table& table, const char* key, const std::string& fallback = "") {
    const toml::value* value = Find(table, key);
    if (value == nullptr) {
        return fallback;
    }
    if (!value->is_string()) {
        Refuse(std::string("[forward] ") + key + " must be a string");
    }
    return value->as_string().str;
}

// A topic level of our own: something, and nothing MQTT gives a meaning to.
bool IsPlainLevel(const std::string& level) {
    // An empty level is refused too, which is what "a//b" or a trailing slash produce when a
    // prefix is split.
    return !level.empty() && level.find_first_of("/+#") == std::string::npos &&
           level.find('\0') == std::string::npos;
}

// "HOST:PORT", the host of an IPv6 address in brackets.
void ParseBroker(const std::string& text, ForwardSettings& settings) {
    const auto refuse = [&text] {
        Refuse(R"([forward] broker must be "HOST:PORT" (a port from 1 to 65535), not ")" + text +
               "\"");
    };
    // Splitting at the last colon lets an IPv6 host keep its own colons: "[::1]:1883" gives host
    // "[::1]" and port "1883"; a colon at position 0 means there is no host.
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) {
        refuse();
    }
    std::string host = text.substr(0, colon);
    // The host has at least one character here, because colon is not 0. The brackets are stripped,
    // so "[::1]" becomes "::1", while "[]" is refused by the size check.
    if (host.front() == '[') {
        if (host.back() != ']' || host.size() < 3) {
            refuse();
        }
        host = host.substr(1, host.size() - 2);
    } else if (host.find(':') != std::string::npos) {
        refuse();
    }
    const std::string port = text.substr(colon + 1);
    // Capping the port at five digits keeps atoi well inside int before the range check; "0" and
    // "70000" pass this test and fail the next one.
    if (port.empty() || port.size() > 5 ||
        port.find_first_not_of("0123456789") != std::string::npos ||
        host.find_first_of(" \t/") != std::string::npos) {
        refuse();
    }
    const int number = std::atoi(port.c_str());
    if (number < 1 || number > 65535) {
        refuse();
    }
    settings.brokerHost = host;
    settings.brokerPort = number;
}

void ParsePrefix(const std::string& prefix) {
    bool plain = !prefix.empty() && prefix.front() != '$';
    // The loop checks one level per pass and ends as soon as plain turns false: "site/a" checks
    // "site" and then "a", and "a//b" fails on the empty middle level.
    for (size_t start = 0; plain;) {
        const size_t slash = prefix.find('/', start);
        // When no slash is left, slash - start wraps to a huge length, so substr takes the rest of
        // the prefix as the last level.
        plain = IsPlainLevel(prefix.substr(start, slash - start));
        if (slash == std::string::npos) {
            break;
        }
        start = slash + 1;
    }
    if (!plain) {
        Refuse(
            "[forward] prefix must be topic levels joined by \"/\", each of them not empty and "
            "without \"+\" or \"#\", and not starting with \"$\": \"" +
            prefix + "\"");
    }
}

void ParseForward(const Table& forward, const std::string& workDir,
                  const Surroundings& surroundings, ForwardSettings& settings) {
    // The presence test comes first so that a missing broker gets its own message instead of the
    // format error an empty string would give.
    if (Find(forward, "broker") == nullptr) {
        Refuse("[forward] needs broker = \"HOST:PORT\"");
    }
    ParseBroker(Text(forward, "broker"), settings);

    settings.station = Text(forward, "station", surroundings.hostname);
    // When the machine's hostname could not be read, the fallback is empty and is refused here, so
    // station must then be set.
    if (!IsPlainLevel(settings.station)) {
        Refuse(
            "[forward] station must be one topic level, not empty and without \"/\", \"+\" or "
            "\"#\": \"" +
            settings.station + "\"");
    }
    settings.prefix = Text(forward, "prefix", "boxstation");
    ParsePrefix(settings.prefix);

    settings.caFile = Resolve(Text(forward, "ca_file"), workDir);
    settings.certFile = Resolve(Text(forward, "cert_file"), workDir);
    settings.keyFile = Resolve(Text(forward, "key_file"), workDir);
    // TLS is switched on by caFile alone (Tls()), so a certificate without ca_file would never be
    // sent.
    if (settings.certFile.empty() != settings.keyFile.empty()) {
        Refuse("[forward] cert_file and key_file go together");
    }
    if (!settings.certFile.empty() && settings.caFile.empty()) {
        Refuse("[forward] cert_file needs ca_file: a client certificate is shown over TLS only");
    }
    settings.username = Text(forward, "username");
    settings.passwordFile = Resolve(Text(forward, "password_file"), workDir);
    if (!settings.passwordFile.empty() && settings.username.empty()) {
        Refuse("[forward] password_file needs username");
    }

    if (const toml::value* heartbeat = Find(forward, "heartbeat_seconds")) {
        // A value such as 1.5 or "30" is refused by the type test; an absent key keeps the default
        // of 30 seconds.
        if (!heartbeat->is_integer() || heartbeat->as_integer() < 1 ||
            heartbeat->as_integer() > 86400) {
            Refuse("[forward] heartbeat_seconds must be a whole number from 1 to 86400");
        }
        settings.heartbeatSeconds = static_cast<int>(heartbeat->as_integer());
    }
    if (const toml::value* pictures = Find(forward, "pictures")) {
        if (!pictures->is_boolean()) {
            Refuse("[forward] pictures must be true or false");
        }
        settings.pictures = pictures->as_boolean();
    }

    // Under systemd the state file goes in the unit's state directory; otherwise it is
    // "forward.state", resolved from workDir.
    const std::string fallbackState = surroundings.stateDirectory.empty()
                                          ? "forward.state"
                                          : surroundings.stateDirectory + "/acknowledged";
    settings.stateFile = Resolve(Text(forward, "state", fallbackState), workDir);
    // Resolve never empties a non-empty path, so only an explicit state = "" is refused here.
    if (settings.stateFile.empty()) {
        Refuse("[forward] state must name a file");
    }
}

// [results] database, and the health file: [results] status, or status.json beside the response
// file, as the core places it.
void ParseResults(const toml::value& document, const std::string& workDir,
                  ForwardSettings& settings) {
    // This runs after ParseForward, so [forward] problems are reported before a missing results
    // log is.
    const auto& root = document.as_table();
    const toml::value* results = Find(root, "results");
    // A [results] entry that is not a table is treated like a missing one and gets the same
    // refusal.
    const toml::value* database =
        results != nullptr && results->is_table() ? Find(results->as_table(), "database") : nullptr;
    if (database == nullptr || !database->is_string() || database->as_string().str.empty()) {
        Refuse(
            "the settings have no [results] database: the core keeps no results log to "
            "forward");
    }
    settings.database = Resolve(database->as_string().str, workDir);

    // results is known to be a table here, since database was found inside it.
    const toml::value* status = Find(results->as_table(), "status");
    // An empty or non-string status falls back to the path derived from the core's response file.
    if (status != nullptr && status->is_string() && !status->as_string().str.empty()) {
        settings.statusFile = Resolve(status->as_string().str, workDir);
        return;
    }
    const toml::value* exchange = Find(root, "jsonfiler");
    const toml::value* response = exchange != nullptr && exchange->is_table()
                                      ? Find(exchange->as_table(), "ResponseJsonFilePath")
                                      : nullptr;
    if (response != nullptr && response->is_string()) {
        const std::string path = Resolve(response->as_string().str, workDir);
        const size_t slash = path.rfind('/');
        // "/srv/exchange/response.json" gives "/srv/exchange/status.json"; an empty response path
        // gives a bare "status.json". When neither source is present, statusFile stays empty.
        settings.statusFile =
            (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) +
            "status.json";
    }
}

}  // namespace

std::string ForwardSettings::Broker() const {
    // This undoes ParseBroker's bracket stripping: host "::1" with port 1883 gives "[::1]:1883".
    const bool v6 = brokerHost.find(':') != std::string::npos;
    return (v6 ? "[" + brokerHost + "]" : brokerHost) + ":" + std::to_string(brokerPort);
}

Surroundings CurrentSurroundings() {
    Surroundings surroundings;
    char name[HOST_NAME_MAX + 1] = {};
    // The buffer is zeroed and one byte is held back, so name stays NUL-terminated even if a
    // truncated hostname comes back without a terminator.
    if (gethostname(name, sizeof name - 1) == 0) {
        surroundings.hostname = name;
    }
    if (const char* state = std::getenv("STATE_DIRECTORY")) {
        // systemd lists every state directory of the unit, separated by colons; ours is the first.
        const std::string directories = state;
        // "/var/lib/a:/var/lib/b" gives "/var/lib/a"; a value with no colon is taken whole.
        surroundings.stateDirectory = directories.substr(0, directories.find(':'));
    }
    return surroundings;
}

ForwardSettings ParseForwardSettings(const std::string& text, const std::string& workDir,
                                     const Surroundings& surroundings) {
    // The same reader as the core's, which refuses what would harm the TOML reader (bytes that
    // are not UTF-8, a file too large or nested too deeply) and a key written twice.
    SettingsReport report;
    const std::optional<toml::value> document = ParseSettingsText(text, report);
    if (!document) {
        Refuse(report.errors.empty() ? "the settings file is not TOML" : Lines(report.errors));
    }
    // Unknown keys in [forward] are refused here, several at once if need be, before any value is
    // checked.
    if (!CheckSettingsTable(*document, "forward", report)) {
        Refuse(Lines(report.errors));
    }
    const toml::value* forward = Find(document->as_table(), "forward");
    if (forward == nullptr) {
        Refuse("the settings have no [forward] table: there is no broker to forward to");
    }
    // A scalar forward key gets its own message, distinct from an absent table.
    if (!forward->is_table()) {
        Refuse("forward in the settings file is not a table");
    }
    ForwardSettings settings;
    ParseForward(forward->as_table(), workDir, surroundings, settings);
    ParseResults(*document, workDir, settings);
    return settings;
}

ForwardSettings LoadForwardSettings(const std::string& workDir, const Surroundings& surroundings) {
    // The file's location is fixed beneath workDir; only the directory can vary.
    const std::string path = workDir + "/configs/appconfig.toml";
    SettingsReport report;
    const std::optional<std::string> text = ReadSettingsBytes(path, report);
    if (!text) {
        Refuse(report.errors.empty() ? "cannot read the settings file " + path
                                     : Lines(report.errors));
    }
    return ParseForwardSettings(*text, workDir, surroundings);
}

}  // namespace stationforward
