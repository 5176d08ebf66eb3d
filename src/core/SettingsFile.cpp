/*
 * Turns a settings file into CoreParams in stages: ReadSettingsBytes reads the bytes,
 * ParseSettingsText and CheckSettingsKeys vet the document, then the required [jsonfiler] strings
 * are stored and the optional project, scales and results tables are read in that order. Each
 * stage stops the load at its first failure, and whatever was stored before stays in params.
 */
#include "SettingsFile.h"

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <optional>
#include <stdexcept>
#include <toml.hpp>

#include "ProjectTables.h"
#include "ResultsTable.h"
#include "ScalesSettings.h"
#include "SettingsDocument.h"
#include "SettingsTables.h"

namespace {

// strtof rules: leading blanks skipped, the longest numeric prefix taken, the rest ignored.
float RegionNumber(const std::string& text) {
    const char* begin = text.c_str();
    char* end = nullptr;
    // Cleared first so that an ERANGE left by an earlier call is not taken for this one's; "12px"
    // gives 12, while "px" or "1e40" throw.
    errno = 0;
    const float value = std::strtof(begin, &end);
    if (end == begin || errno == ERANGE) {
        // Caught in LoadSettingsText, which then returns false without a report line.
        throw std::invalid_argument("region value is not a float: " + text);
    }
    return value;
}

}  // namespace

bool LoadSettingsFile(const std::string& path, CoreParams& params, SettingsReport* report) {
    SettingsReport unused;
    // A local report is used when none is given, so every stage can write its lines
    // unconditionally.
    SettingsReport& to = report != nullptr ? *report : unused;
    const std::optional<std::string> content = ReadSettingsBytes(path, to);
    return content && LoadSettingsText(*content, params, &to);
}

bool LoadSettingsText(const std::string& content, CoreParams& params, SettingsReport* report) {
    SettingsReport unused;
    SettingsReport& to = report != nullptr ? *report : unused;
    const std::optional<toml::value> document = ParseSettingsText(content, to);
    if (!document || !CheckSettingsKeys(*document, to)) {
        return false;
    }
    try {
        // toml::find throws when the table or a key is missing or the value is not a string; the
        // catch below turns that into false with no report line.
        const auto& table = toml::find(*document, "jsonfiler");
        const auto text = [&table](const char* key) { return toml::find<std::string>(table, key); };

        params.RequestJsonFilePath = text("RequestJsonFilePath");
        params.ResponseJsonFilePath = text("ResponseJsonFilePath");
        params.RequestTempJsonFilePath = text("RequestTempJsonFilePath");
        params.ResponseTempJsonFilePath = text("ResponseTempJsonFilePath");
        params.AutomesureTempJsonFilePath = text("AutomesureTempJsonFilePath");
        params.AutomesureJsonFilePath = text("AutomesureJsonFilePath");
        params.MockPngFile = text("MockPngFile");
        params.MockPngFile2 = text("MockPngFile2");
        params.PhotoPath = text("PhotoPath");
        params.RegionOffsetX = RegionNumber(text("RegionOffsetX"));
        params.RegionOffsetY = RegionNumber(text("RegionOffsetY"));
        params.RegionWidth = RegionNumber(text("RegionWidth"));
        params.RegionHeight = RegionNumber(text("RegionHeight"));
        // Optional: files from before the tables were introduced measure as they always did.
        std::string error;
        const std::optional<ProjectSettings> project = ReadProjectTables(*document, error);
        if (!project) {
            to.errors.push_back(error);
            return false;
        }
        ApplyProjectSettings(*project, params);
        if (!ReadScalesTable(*document, params, error)) {
            to.errors.push_back(error);
            return false;
        }
        // An absent [results] leaves params.Results as it was.
        if (!ReadResultsTable(*document, params.Results, error)) {
            to.errors.push_back(error);
            return false;
        }
        return true;
    } catch (const std::exception&) {
        return false;
    }
}
