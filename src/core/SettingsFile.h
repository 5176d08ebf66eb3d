// Loads the settings file (TOML, table "jsonfiler", optional tables "measuring", "camera" and
// "scales") into CoreParams.
#pragma once

#include <string>

#include "CoreParams.h"
#include "SettingsReport.h"

// The path the core reads its settings from, relative to its working directory.
inline constexpr const char* kSettingsFilePath = "./configs/appconfig.toml";

// False on any failure: unreadable file, a file too large or nested too deeply
// (SettingsDocument.h), bytes that are not UTF-8, bad TOML (a key defined twice among it), a key
// a strict table does not list (SettingsTables.h), a missing key, a value that is not a string,
// a region value without a leading number that fits a float, a table [measuring] or [camera]
// that ProjectTables.h refuses, or a [scales] that ScalesSettings.h refuses. Without those
// tables (files written before them) the core measures by the outline over one frame, as it
// always did, and the scales keep their defaults. Values stored before the failure stay in
// `params`. `report`, if given, receives the warnings about keys nobody reads and, for the
// failures listed in SettingsDocument.h, SettingsTables.h, ProjectTables.h and
// ScalesSettings.h, a line saying what is wrong.
bool LoadSettingsFile(const std::string& path, CoreParams& params,
                      SettingsReport* report = nullptr);

// The same for the bytes of a settings file already read.
bool LoadSettingsText(const std::string& content, CoreParams& params,
                      SettingsReport* report = nullptr);
