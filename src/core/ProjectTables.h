// The optional tables the project added to the settings file, [measuring] and [camera]: their
// values checked and, where a key is left out, the value that keeps older files' behaviour.
#pragma once

#include <optional>
#include <string>
#include <toml.hpp>

#include "CoreParams.h"

// What the two tables set. The defaults are those of a file without the tables.
struct ProjectSettings {
    // [measuring]
    BoxMethod method = BoxMethod::kOutline;
    int frames = 1;
    float agreementMm = 5;
    bool reasons = false;
    // [camera]
    int depthFps = 6;
};

// The bounds a value must keep; the lines that refuse one name them.
inline constexpr int kMostMeasuringFrames = 10;
inline constexpr float kMostAgreementMm = 100;

// The settings of `document`'s [measuring] and [camera] tables; nothing, with the line that says
// why in `error`, when either is not a table or a value is of the wrong type or out of its
// range. Keys the tables do not list are CheckSettingsKeys' business.
std::optional<ProjectSettings> ReadProjectTables(const toml::value& document, std::string& error);

// Stores them in `params`.
void ApplyProjectSettings(const ProjectSettings& settings, CoreParams& params);
