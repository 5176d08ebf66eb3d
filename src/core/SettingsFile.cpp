#include "SettingsFile.h"

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <optional>
#include <stdexcept>
#include <toml.hpp>

#include "ScalesSettings.h"
#include "SettingsDocument.h"
#include "SettingsTables.h"

namespace {

// strtof rules: leading blanks skipped, the longest numeric prefix taken, the rest ignored.
float RegionNumber(const std::string& text) {
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    const float value = std::strtof(begin, &end);
    if (end == begin || errno == ERANGE) {
        throw std::invalid_argument("region value is not a float: " + text);
    }
    return value;
}

const char* const kMethodsAccepted = R"(; it must be "outline" or "top-face".)";

// The method the optional "measuring" table chooses, or the reason the table is refused.
std::optional<BoxMethod> MeasuringMethod(const toml::value& document, std::string& error) {
    if (!document.contains("measuring")) {
        return BoxMethod::kOutline;
    }
    const auto& measuring = document.at("measuring");
    if (!measuring.is_table()) {
        error = "\"measuring\" in the settings file is not a table";
        error += kMethodsAccepted;
        return std::nullopt;
    }
    if (!measuring.contains("method")) {
        return BoxMethod::kOutline;
    }
    const auto& method = measuring.at("method");
    if (!method.is_string()) {
        error = "The measuring method in the settings file is not a string";
        error += kMethodsAccepted;
        return std::nullopt;
    }
    const std::string& name = method.as_string().str;
    if (name == "outline") {
        return BoxMethod::kOutline;
    }
    if (name == "top-face") {
        return BoxMethod::kTopFace;
    }
    error = "Unknown measuring method " + QuotedExcerpt(name) + " in the settings file";
    error += kMethodsAccepted;
    return std::nullopt;
}

}  // namespace

bool LoadSettingsFile(const std::string& path, CoreParams& params, SettingsReport* report) {
    SettingsReport unused;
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
        // Optional: files from before the table was introduced measure as they always did.
        std::string error;
        const std::optional<BoxMethod> method = MeasuringMethod(*document, error);
        if (!method) {
            to.errors.push_back(error);
            return false;
        }
        params.MeasuringMethod = *method;
        if (!ReadScalesTable(*document, params, error)) {
            to.errors.push_back(error);
            return false;
        }
        return true;
    } catch (const std::exception&) {
        return false;
    }
}
