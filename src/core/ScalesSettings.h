// The optional table [scales] of the settings file: what the scales can weigh at most, and
// whether a weighing waits for a settled weight.
#pragma once

#include <string>
#include <toml.hpp>

#include "CoreParams.h"

// Reads [scales] of `document` into `params`; a key the file does not give, or the whole table,
// keeps its default. False, with `error` saying what is wrong and what is accepted, for a
// "scales" that is not a table or a value of the wrong kind.
bool ReadScalesTable(const toml::value& document, CoreParams& params, std::string& error);
