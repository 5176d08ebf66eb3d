/*
 * Resolves a station's exchange paths against the core's working directory and splits a path into
 * folder and name. ReadExchangePaths loads the settings file into the process's CoreParams
 * instance, then resolves its three path keys.
 */
#include "ExchangePaths.h"

#include "SettingsFile.h"

namespace stationclient {

namespace {

std::string Resolve(const std::string& path, const std::string& workDir) {
    // Empty or absolute paths stay as they are; "req.json" with workDir "/srv" becomes
    // "/srv/req.json".
    if (path.empty() || path.front() == '/') {
        return path;
    }
    return workDir + "/" + path;
}

}  // namespace

ExchangePaths ResolvePaths(const std::string& request, const std::string& requestTemp,
                           const std::string& response, const std::string& workDir) {
    const std::string placed = Resolve(request, workDir);
    // Without a temporary path, the resolved request path stands in for it.
    return {placed, requestTemp.empty() ? placed : Resolve(requestTemp, workDir),
            Resolve(response, workDir)};
}

ExchangePaths ResolvePaths(const CoreParams& settings, const std::string& workDir) {
    return ResolvePaths(settings.RequestJsonFilePath, settings.RequestTempJsonFilePath,
                        settings.ResponseJsonFilePath, workDir);
}

std::string SettingsFileOf(const std::string& workDir) {
    return workDir + "/configs/appconfig.toml";
}

std::string DirectoryOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    // "/req.json" gives "/" rather than an empty folder; "req.json" gives ".".
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::optional<ExchangePaths> ReadExchangePaths(const std::string& workDir, SettingsReport* report) {
    CoreParams* settings = CoreParams::getInstance();
    if (!LoadSettingsFile(SettingsFileOf(workDir), *settings, report)) {
        return std::nullopt;
    }
    return ResolvePaths(*settings, workDir);
}

}  // namespace stationclient
