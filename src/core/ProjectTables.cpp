/*
 * Reads the [measuring] and [camera] tables into a ProjectSettings that starts from the defaults,
 * so a missing key keeps its default. Each value goes through a typed helper (MethodNamed,
 * WholeNumber, Millimetres, or a boolean test); the first one that fails ends the read with one
 * sentence in `error`, built by Refused. Only after a full read does ApplyProjectSettings copy the
 * result into CoreParams.
 */
#include "ProjectTables.h"

#include <cstdint>
#include <sstream>

#include "SettingsReport.h"

namespace {

const char* const kMethodsAccepted = R"(; it must be "outline" or "top-face".)";

// A value as a line may show it: numbers and booleans as TOML writes them, strings as an
// excerpt, anything else by its kind.
std::string Shown(const toml::value& value) {
    if (value.is_integer()) {
        return std::to_string(value.as_integer());
    }
    if (value.is_floating()) {
        std::ostringstream text;
        text << value.as_floating();
        // 3.0 shown as 3 would read as the whole number that is refused for being a float.
        const std::string shown = text.str();
        // Only digits and a minus sign mean the stream dropped the fraction: 3.0 streams as "3"
        // and is shown as "3.0", -2.0 becomes "-2.0", and 3.5 stays as it is.
        const bool looksWhole = shown.find_first_not_of("-0123456789") == std::string::npos;
        return looksWhole ? shown + ".0" : shown;
    }
    if (value.is_boolean()) {
        return value.as_boolean() ? "true" : "false";
    }
    if (value.is_string()) {
        return QuotedExcerpt(value.as_string().str);
    }
    if (value.is_array()) {
        return "an array";
    }
    if (value.is_table()) {
        return "a table";
    }
    return "a date or time";
}

// For example, frames = 12 gives: The value of "frames" in the table [measuring] of the settings
// file is 12; it must be a whole number from 1 to 10.
std::string Refused(const char* key, const char* table, const toml::value& value,
                    const std::string& wanted) {
    return "The value of \"" + std::string(key) + "\" in the table [" + table +
           "] of the settings file is " + Shown(value) + "; it must be " + wanted + ".";
}

// Every failure ends its message with the list of accepted names. The comparison is exact and
// case-sensitive, so "Outline" is reported as unknown.
std::optional<BoxMethod> MethodNamed(const toml::value& method, std::string& error) {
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

// Whole numbers only: 3.0 is as likely a slip as 3.5.
std::optional<int> WholeNumber(const toml::value& value, std::int64_t least, std::int64_t most) {
    // The range is checked on the 64-bit value before the cast, so any value that passes fits the
    // int it is cast to.
    if (!value.is_integer() || value.as_integer() < least || value.as_integer() > most) {
        return std::nullopt;
    }
    return static_cast<int>(value.as_integer());
}

// TOML writes 5 as an integer and 5.0 as a float; either is a number of millimetres.
std::optional<float> Millimetres(const toml::value& value, float least, float most) {
    // Integers are widened to double so that both TOML number kinds go through the one range test
    // below.
    double mm = 0;
    if (value.is_integer()) {
        mm = static_cast<double>(value.as_integer());
    } else if (value.is_floating()) {
        mm = value.as_floating();
    } else {
        return std::nullopt;
    }
    // Written so that nan is refused too.
    if (!(mm >= least && mm <= most)) {
        return std::nullopt;
    }
    return static_cast<float>(mm);
}

bool ReadMeasuring(const toml::value& measuring, ProjectSettings& settings, std::string& error) {
    if (!measuring.is_table()) {
        error = "\"measuring\" in the settings file is not a table";
        error += kMethodsAccepted;
        return false;
    }
    // Each key is optional. When a key fails, the function returns before the keys after it are
    // read; any values already stored in `settings` are dropped, because the caller then returns
    // nothing.
    if (measuring.contains("method")) {
        const std::optional<BoxMethod> method = MethodNamed(measuring.at("method"), error);
        if (!method) {
            return false;
        }
        settings.method = *method;
    }
    if (measuring.contains("frames")) {
        const toml::value& value = measuring.at("frames");
        const std::optional<int> frames = WholeNumber(value, 1, kMostMeasuringFrames);
        if (!frames) {
            error = Refused("frames", "measuring", value,
                            "a whole number from 1 to " + std::to_string(kMostMeasuringFrames));
            return false;
        }
        settings.frames = *frames;
    }
    if (measuring.contains("agreement_mm")) {
        const toml::value& value = measuring.at("agreement_mm");
        const std::optional<float> mm = Millimetres(value, 0, kMostAgreementMm);
        if (!mm) {
            error = Refused("agreement_mm", "measuring", value,
                            "a number of millimetres from 0 to " +
                                std::to_string(static_cast<int>(kMostAgreementMm)));
            return false;
        }
        settings.agreementMm = *mm;
    }
    if (measuring.contains("reasons")) {
        const toml::value& value = measuring.at("reasons");
        if (!value.is_boolean()) {
            error = Refused("reasons", "measuring", value, "true or false");
            return false;
        }
        settings.reasons = value.as_boolean();
    }
    return true;
}

bool ReadCamera(const toml::value& camera, ProjectSettings& settings, std::string& error) {
    if (!camera.is_table()) {
        error = "\"camera\" in the settings file is not a table; it must be the table [camera].";
        return false;
    }
    if (camera.contains("depth_fps")) {
        const toml::value& value = camera.at("depth_fps");
        // The rates at which a D400 streams depth at 1280 x 720.
        const std::optional<int> fps = WholeNumber(value, 6, 30);
        if (!fps || (*fps != 6 && *fps != 15 && *fps != 30)) {
            error = Refused("depth_fps", "camera", value, "6, 15 or 30");
            return false;
        }
        settings.depthFps = *fps;
    }
    return true;
}

}  // namespace

// [measuring] is read before [camera], so when both are wrong `error` describes [measuring]. A
// missing table leaves its defaults unchanged.
std::optional<ProjectSettings> ReadProjectTables(const toml::value& document, std::string& error) {
    ProjectSettings settings;
    if (document.contains("measuring") &&
        !ReadMeasuring(document.at("measuring"), settings, error)) {
        return std::nullopt;
    }
    if (document.contains("camera") && !ReadCamera(document.at("camera"), settings, error)) {
        return std::nullopt;
    }
    return settings;
}

// The CoreParams fields are plain, not atomic, so this copy must happen before the module threads
// start reading them.
void ApplyProjectSettings(const ProjectSettings& settings, CoreParams& params) {
    params.MeasuringMethod = settings.method;
    params.MeasuringFrames = settings.frames;
    params.AgreementMm = settings.agreementMm;
    params.Reasons = settings.reasons;
    params.DepthFps = settings.depthFps;
}
