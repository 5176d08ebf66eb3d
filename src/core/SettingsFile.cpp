#include "SettingsFile.h"

#include <fcntl.h>
#include <unistd.h>
#include <utf8.h>

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <toml.hpp>

#include "ResultsTable.h"
#include "UniqueFd.h"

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
        error = "CORE: \"measuring\" in the settings file is not a table";
        error += kMethodsAccepted;
        return std::nullopt;
    }
    if (!measuring.contains("method")) {
        return BoxMethod::kOutline;
    }
    const auto& method = measuring.at("method");
    if (!method.is_string()) {
        error = "CORE: The measuring method in the settings file is not a string";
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
    error = "CORE: Unknown measuring method \"" + name + "\" in the settings file";
    error += kMethodsAccepted;
    return std::nullopt;
}

// The whole file, or nothing when it cannot be opened or read to its end: a file read in part
// could still parse and hand the core settings nobody wrote.
std::optional<std::string> ReadSettingsBytes(const std::string& path) {
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!fd.valid()) {
        return std::nullopt;
    }
    std::string content;
    char buffer[4096];
    while (true) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n > 0) {
            content.append(buffer, static_cast<size_t>(n));
        } else if (n == 0) {
            return content;
        } else if (errno != EINTR) {
            return std::nullopt;
        }
    }
}

}  // namespace

bool LoadSettingsFile(const std::string& path, CoreParams& params, std::string* measuringError) {
    const std::optional<std::string> content = ReadSettingsBytes(path);
    return content && LoadSettingsText(*content, params, measuringError);
}

bool LoadSettingsText(const std::string& content, CoreParams& params, std::string* measuringError) {
    // TOML documents are UTF-8. The TOML reader's own check of a string's bytes runs past the
    // end of its buffer when it reports a bad sequence, so no invalid byte may ever reach it.
    if (!utf8::is_valid(content.begin(), content.end())) {
        return false;
    }
    try {
        std::istringstream stream(content);
        const auto document = toml::parse(stream, kSettingsFilePath);
        const auto& table = toml::find(document, "jsonfiler");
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
        const std::optional<BoxMethod> method = MeasuringMethod(document, error);
        if (!method) {
            if (measuringError != nullptr) {
                *measuringError = error;
            }
            return false;
        }
        params.MeasuringMethod = *method;
        if (!ReadResultsTable(document, params.Results, error)) {
            if (measuringError != nullptr) {
                *measuringError = "CORE: " + error;
            }
            return false;
        }
        return true;
    } catch (const std::exception&) {
        return false;
    }
}
