// Loads the settings file (TOML, table "jsonfiler", optional tables "measuring" and "scales")
// into CoreParams.
#pragma once

#include <string>

#include "CoreParams.h"
#include "SettingsReport.h"

// The path the core reads its settings from, relative to its working directory.
inline constexpr const char* kSettingsFilePath = "./configs/appconfig.toml";

// False on any failure: unreadable file, a file too large or nested too deeply
// (SettingsDocument.h), bytes that are not UTF-8, bad TOML (a key defined twice among it), a key
// a strict table does not list (SettingsTables.h), a missing key, a value that is not a string,
// a region value without a leading number that fits a float, a "measuring" that is not a
// table or whose "method" is not the string "outline" or "top-face", or a "scales" refused as
// ScalesSettings.h says. Without the tables (files written before they existed) the method
// stays the outline method and the scales keep their defaults. Values stored before the
// failure stay in `params`. `report`, if given, receives the warnings about keys nobody reads
// and, for the failures listed in SettingsDocument.h and SettingsTables.h and those of the
// "measuring" and "scales" tables, a line saying what is wrong.
bool LoadSettingsFile(const std::string& path, CoreParams& params,
                      SettingsReport* report = nullptr);

// The same for the bytes of a settings file already read.
bool LoadSettingsText(const std::string& content, CoreParams& params,
                      SettingsReport* report = nullptr);
