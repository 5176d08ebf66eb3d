// The tables of the settings file, the keys each accepts, and how a key nobody reads is met.
#pragma once

#include <string>
#include <toml.hpp>

#include "SettingsReport.h"

// The tables and their keys are listed in SettingsTables.cpp, which says how to add either.

// Checks the keys of `document` as the core reads it. A key or table at the top level that no
// program reads, and a key the core does not read in a lenient table, each give a warning; a key
// not listed in a strict table the core reads gives an error. A known name whose value is not a
// table is left to the code that reads it. False when there is an error.
bool CheckSettingsKeys(const toml::value& document, SettingsReport& report);

// For the program that reads the known table `name`: its keys checked by its rule, as the core
// checks those of its own tables. False, with an error, when a strict table holds a key it does
// not list. True when the file has no such table or its value is not a table (the reader says
// what is wrong with that).
bool CheckSettingsTable(const toml::value& document, const std::string& name,
                        SettingsReport& report);
