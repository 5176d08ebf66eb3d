/*
 * Reads station-web's settings from the core's settings file. The core parses the bytes first and
 * may refuse them. The same bytes are then parsed again as TOML, [web] is checked for unknown
 * keys, and its listen address and token file are read, followed by [results]. Relative paths are
 * taken from the working directory, and ParseListen with its helpers accepts only numeric
 * addresses and ports in range.
 */
#include "WebSettings.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <exception>
#include <toml.hpp>

#include "CoreParams.h"
#include "SettingsDocument.h"
#include "SettingsFile.h"
#include "SettingsTables.h"

namespace stationweb {

namespace {

// Relative paths in the settings are taken from the working directory, as the core takes them.
std::string Resolve(const std::string& path, const std::string& workDir) {
    // An empty path stays empty and an absolute one is unchanged. Example: "logs/r.db" with
    // workDir "/srv" gives "/srv/logs/r.db".
    return path.empty() || path.front() == '/' ? path : workDir + "/" + path;
}

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    // Examples: "a/b/c.json" gives "a/b", "/c.json" gives "/" (a slash at 0 keeps one character),
    // and "c.json" gives ".".
    return slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
}

std::optional<int> Port(const std::string& text) {
    // Only up to five digits pass, so stoi can neither throw nor overflow. "08080" gives 8080, and
    // "65536" passes this check but is refused below.
    if (text.empty() || text.size() > 5 ||
        text.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    const int port = std::stoi(text);
    return port <= 65535 ? std::optional<int>(port) : std::nullopt;
}

bool IsLoopback(const std::string& host) {
    in_addr v4{};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1) {
        // IPv4 loopback is any address whose first octet is 127.
        return (ntohl(v4.s_addr) >> 24) == 127;
    }
    in6_addr v6{};
    if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
        if (IN6_IS_ADDR_LOOPBACK(&v6)) {
            return true;
        }
        // For an IPv4-mapped IPv6 address, byte 12 is the first octet of the embedded IPv4
        // address.
        return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
    }
    return false;
}

// A string member of `table`: nothing when absent, `error` set when it is not a string.
std::optional<std::string> StringKey(const toml::value& table, const char* key,
                                     const std::string& where, std::string& error) {
    // An absent key is not an error. error is set only for a value of the wrong type, and callers
    // check it afterwards.
    if (!table.contains(key)) {
        return std::nullopt;
    }
    const toml::value& value = table.at(key);
    if (!value.is_string()) {
        error = where + " " + key + " must be a string";
        return std::nullopt;
    }
    return value.as_string().str;
}

// Reads [web] into `settings`; false, with `error` set, when it is refused.
bool ReadWebTable(const toml::value& document, const std::string& file, WebSettings& settings,
                  std::string& error) {
    // The default applies when [web] is absent or gives no listen.
    std::string listen = kDefaultListen;
    if (document.contains("web")) {
        const toml::value& web = document.at("web");
        if (!web.is_table()) {
            error = "\"web\" in " + file + " is not a table; write it as a table, [web]";
            return false;
        }
        const std::string where = "[web] in " + file + ":";
        // Type errors from both keys land in the same error and are checked together below, where
        // a later one replaces an earlier one. Only an empty token_file returns at once.
        if (const auto text = StringKey(web, "listen", where, error)) {
            listen = *text;
        }
        if (const auto text = StringKey(web, "token_file", where, error)) {
            if (text->empty()) {
                error = where + " token_file is empty";
                return false;
            }
            settings.tokenFile = *text;
        }
        if (!error.empty()) {
            return false;
        }
    }
    std::string why;
    const std::optional<ListenAddress> address = ParseListen(listen, why);
    if (!address) {
        error = "[web] listen = " + QuotedExcerpt(listen) + " in " + file + ": " + why;
        return false;
    }
    settings.listen = *address;
    if (!address->loopback && settings.tokenFile.empty()) {
        error = "[web] listen = " + QuotedExcerpt(listen) + " in " + file +
                " reaches beyond this machine: give [web] token_file too";
        return false;
    }
    return true;
}

}  // namespace

std::optional<ListenAddress> ParseListen(const std::string& text, std::string& error) {
    // The last colon separates the port, so "[::1]:8080" splits into "[::1]" and "8080". An
    // unbracketed "::1:8080" leaves host "::1", which matches neither form below and is refused.
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos) {
        error = "it must be ADDRESS:PORT, for example \"" + std::string(kDefaultListen) + "\"";
        return std::nullopt;
    }
    std::string host = text.substr(0, colon);
    const bool bracketed = host.size() >= 2 && host.front() == '[' && host.back() == ']';
    if (bracketed) {
        host = host.substr(1, host.size() - 2);
    }
    in_addr v4{};
    in6_addr v6{};
    const bool isV4 = !bracketed && inet_pton(AF_INET, host.c_str(), &v4) == 1;
    const bool isV6 = bracketed && inet_pton(AF_INET6, host.c_str(), &v6) == 1;
    if (!isV4 && !isV6) {
        error = "the address must be a numeric IPv4 address, or an IPv6 one in brackets";
        return std::nullopt;
    }
    const std::optional<int> port = Port(text.substr(colon + 1));
    if (!port) {
        error = "the port must be a whole number from 0 to 65535";
        return std::nullopt;
    }
    // The host is kept without brackets, as the socket takes it; Start tells IPv6 apart by its
    // ':'.
    return ListenAddress{host, *port, IsLoopback(host)};
}

std::optional<WebSettings> LoadWebSettings(const std::string& workDir, SettingsReport& report) {
    const std::string file = workDir + "/" + std::string(kSettingsFilePath).substr(2);
    // Each refusal records its line in report, and the empty optional converts to the function's
    // return type.
    const auto refuse = [&report](const std::string& line) {
        report.errors.push_back(line);
        return std::nullopt;
    };
    const std::optional<std::string> content = ReadSettingsBytes(file, report);
    if (!content) {
        return refuse("cannot read the settings file " + file);
    }
    // The core's own reading first: it checks the bytes before the TOML reader sees them, says
    // in its own words what it warns about and refuses, and a file it refuses runs no station to
    // show.
    CoreParams& core = *CoreParams::getInstance();
    // core is a process-wide instance, so this load also sets the ResponseJsonFilePath used below
    // for the default status file.
    if (!LoadSettingsText(*content, core, &report)) {
        return refuse("the settings file " + file + " is not one the core accepts");
    }
    // The core has read the same bytes, so this reading finds nothing more to say.
    SettingsReport again;
    const std::optional<toml::value> document = ParseSettingsText(*content, again);
    // CheckSettingsTable writes its own lines into report, so no refuse line is added here.
    if (!document || !CheckSettingsTable(*document, "web", report)) {
        return std::nullopt;
    }
    WebSettings settings;
    std::string error;
    // Other failures of the TOML accessors arrive as exceptions and become a single refusal below.
    try {
        if (!ReadWebTable(*document, file, settings, error)) {
            return refuse(error);
        }
        std::optional<std::string> database;
        std::optional<std::string> status;
        // A [results] that is not a table is treated as absent, and is then refused as having no
        // database.
        if (document->contains("results") && document->at("results").is_table()) {
            const toml::value& results = document->at("results");
            const std::string where = "[results] in " + file + ":";
            database = StringKey(results, "database", where, error);
            status = StringKey(results, "status", where, error);
            if (!error.empty()) {
                return refuse(error);
            }
        }
        if (!database || database->empty()) {
            return refuse("the results log is off (" + file +
                          " has no [results] database), so there is nothing to show");
        }
        settings.database = Resolve(*database, workDir);
        const std::string response = Resolve(core.ResponseJsonFilePath, workDir);
        // Without a [results] status, the file sits beside the core's response JSON. Example:
        // "out/response.json" with workDir "/srv" gives "/srv/out/status.json".
        settings.statusFile =
            status ? Resolve(*status, workDir) : FolderOf(response) + "/status.json";
        settings.tokenFile = settings.tokenFile.empty() ? "" : Resolve(settings.tokenFile, workDir);
    } catch (const std::exception& failure) {
        return refuse("the settings file " + file + " cannot be read: " + failure.what());
    }
    return settings;
}

}  // namespace stationweb
