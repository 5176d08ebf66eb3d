// Reading the settings table [results] (ResultsSettings.h) from the parsed settings file.
#pragma once

#include <string>
#include <toml.hpp>

#include "ResultsSettings.h"

// Reads the table [results] of `document` into `settings` (untouched when there is none). False
// when the table is not a table, lacks "database", or a value is of the wrong type or out of
// range; `error` then says which key and what it accepts.
bool ReadResultsTable(const toml::value& document, ResultsSettings& settings, std::string& error);
