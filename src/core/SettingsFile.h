// Loads the settings file (TOML, table "jsonfiler", optional table "measuring") into CoreParams.
#pragma once

#include <string>

#include "CoreParams.h"

// The path the core reads its settings from, relative to its working directory.
inline constexpr const char* kSettingsFilePath = "./configs/appconfig.toml";

// False on any failure: unreadable file, bytes that are not UTF-8, bad TOML, a missing key, a
// value that is not a string, a region value without a leading number that fits a float, or a
// "measuring" that is not a table or whose "method" is not the string "outline" or "top-face".
// Without the table (files written before it existed) the method stays the outline method.
// Values stored before the failure stay in `params`. When the failure is in the "measuring" table,
// `measuringError` (if given) receives a line saying what is wrong there and what is accepted;
// other failures leave it as it is.
bool LoadSettingsFile(const std::string& path, CoreParams& params,
                      std::string* measuringError = nullptr);

// The same for the bytes of a settings file already read.
bool LoadSettingsText(const std::string& content, CoreParams& params,
                      std::string* measuringError = nullptr);
