// Where a station's exchange files are, as its settings file says.
#pragma once

#include <optional>
#include <string>

#include "CoreParams.h"
#include "SettingsReport.h"

namespace stationclient {

struct ExchangePaths {
    std::string request;
    // A client writes its request in this path's folder, which lies on the request's file system
    // so that the request can be linked or renamed into place: in a file without a name, or where
    // there are none under a temporary name that begins with this path.
    std::string requestTemp;
    std::string response;
};

// The paths of the settings keys RequestJsonFilePath, RequestTempJsonFilePath and
// ResponseJsonFilePath, relative ones taken from `workDir` as the core takes them from its
// working directory. Without a temporary path the temporary names begin with the request's own.
ExchangePaths ResolvePaths(const std::string& request, const std::string& requestTemp,
                           const std::string& response, const std::string& workDir);
ExchangePaths ResolvePaths(const CoreParams& settings, const std::string& workDir);

// Reads WORKDIR/configs/appconfig.toml into this process's CoreParams, as the core started in
// WORKDIR does; nothing if it cannot be read (LoadSettingsFile says what that covers, and what
// it puts in `report`).
std::optional<ExchangePaths> ReadExchangePaths(const std::string& workDir,
                                               SettingsReport* report = nullptr);

// The settings file of the core started in `workDir`.
std::string SettingsFileOf(const std::string& workDir);

// The folder of `path` and its name there.
std::string DirectoryOf(const std::string& path);
std::string NameOf(const std::string& path);

}  // namespace stationclient
