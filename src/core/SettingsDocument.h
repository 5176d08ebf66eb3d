// From a settings file's bytes to its TOML document, refusing first what would harm the reader.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <toml.hpp>

#include "SettingsReport.h"

// A settings file is a page of text; more than this is no settings file, and toml11 would take
// seconds and many times the file's size in memory to read it.
inline constexpr std::size_t kSettingsMaxBytes = std::size_t{4} << 20U;
// The deepest nesting a settings file may have, counted as TomlNesting.h counts it; the same
// bound as a request document's.
inline constexpr std::size_t kSettingsMaxDepth = 64;

// The whole file, or nothing when it cannot be opened, cannot be read to its end (a file read in
// part could still parse and hand over settings nobody wrote) or is larger than
// kSettingsMaxBytes. Only the last has a line in `report`.
std::optional<std::string> ReadSettingsBytes(const std::string& path, SettingsReport& report);

// The document, or nothing when `content` is larger than kSettingsMaxBytes, is not UTF-8, nests
// deeper than kSettingsMaxDepth or is not TOML. Size, depth and a key or table defined twice
// have a line in `report`; toml11's own texts are never shown.
std::optional<toml::value> ParseSettingsText(const std::string& content, SettingsReport& report);
