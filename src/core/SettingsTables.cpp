#include "SettingsTables.h"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace {

// How a table meets a key it does not list.
enum class KeyRule {
    // The tables this project adds: a key not listed (a misspelt one, or one meant for another
    // table) refuses the file, since it would otherwise change nothing without a word.
    kStrict,
    // The table older files already carry keys of their own in: a key not listed is ignored with
    // a warning.
    kLenient,
};

struct SettingsTable {
    const char* name;
    // False for a table only another program of the station reads: the core counts it as known
    // and leaves its keys to that program, which checks them with CheckSettingsTable.
    bool readByCore;
    KeyRule rule;
    std::vector<const char*> keys;
};

// The one list of the settings file's tables and their keys.
//
// To add a key: append its name to its table's list, then read it where it is used. To add a
// table: add a line, {"name", true, KeyRule::kStrict, {"its", "keys"}}, for one the core reads,
// or {"name", false, KeyRule::kStrict, {...}} for one only another program reads; that program
// calls CheckSettingsTable(document, "name", report). Nothing else needs to change: every file
// with a key or table not listed here is already warned about or refused.
const std::vector<SettingsTable> kTables = {
    {"jsonfiler",
     true,
     KeyRule::kLenient,
     {"RequestJsonFilePath", "ResponseJsonFilePath", "RequestTempJsonFilePath",
      "ResponseTempJsonFilePath", "AutomesureTempJsonFilePath", "AutomesureJsonFilePath",
      "MockPngFile", "MockPngFile2", "PhotoPath", "RegionOffsetX", "RegionOffsetY", "RegionWidth",
      "RegionHeight"}},
    {"measuring", true, KeyRule::kStrict, {"method", "frames", "agreement_mm", "reasons"}},
    {"camera", true, KeyRule::kStrict, {"depth_fps"}},
    {"scales", true, KeyRule::kStrict, {"capacity_kg", "settled"}},
    {"results",
     true,
     KeyRule::kStrict,
     {"database", "key", "picture", "jpeg_quality", "max_records", "max_age_days", "max_picture_mb",
      "min_free_mb", "status", "new_result_mm", "new_result_g"}},
    {"forward",
     false,
     KeyRule::kStrict,
     {"broker", "station", "prefix", "ca_file", "cert_file", "key_file", "username",
      "password_file", "heartbeat_seconds", "pictures", "state"}},
    {"web", false, KeyRule::kStrict, {"listen", "token_file"}},
};

// A file full of stray keys must not flood the console at every start.
constexpr std::size_t kMostLinesPerList = 10;

const SettingsTable* FindTable(const std::string& name) {
    for (const SettingsTable& table : kTables) {
        if (name == table.name) {
            return &table;
        }
    }
    return nullptr;
}

bool Lists(const SettingsTable& table, const std::string& key) {
    return std::any_of(table.keys.begin(), table.keys.end(),
                       [&key](const char* listed) { return key == listed; });
}

// The name as a table header writes it: bare where TOML allows, quoted otherwise.
std::string Header(const std::string& name) {
    const bool bare =
        !name.empty() && name.size() <= 40 && std::all_of(name.begin(), name.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                   c == '_' || c == '-';
        });
    return "[" + (bare ? name : QuotedExcerpt(name)) + "]";
}

std::string KnownHeaders() {
    std::string headers;
    for (const SettingsTable& table : kTables) {
        headers += (headers.empty() ? "" : ", ") + Header(table.name);
    }
    return headers;
}

std::string Accepted(const SettingsTable& table) {
    if (table.keys.empty()) {
        return "it accepts none yet";
    }
    std::string accepted = "it accepts";
    for (std::size_t i = 0; i < table.keys.size(); ++i) {
        accepted += (i == 0 ? " " : ", ") + QuotedExcerpt(table.keys[i]);
    }
    return accepted;
}

// Where a key that some other table accepts was most likely meant to go.
std::string MeantFor(const std::string& key, const SettingsTable* besides) {
    for (const SettingsTable& table : kTables) {
        if (&table != besides && Lists(table, key)) {
            return " It is a key of " + Header(table.name) +
                   ": a key belongs to the table whose header is the last one above it.";
        }
    }
    return "";
}

// The keys of `table` in order, so that the lines come out the same at every start.
std::vector<std::string> SortedKeys(const toml::table& table) {
    std::vector<std::string> keys;
    keys.reserve(table.size());
    for (const auto& entry : table) {
        keys.push_back(entry.first);
    }
    std::sort(keys.begin(), keys.end());
    return keys;
}

void AddLines(std::vector<std::string>& to, const std::vector<std::string>& lines) {
    for (std::size_t i = 0; i < lines.size() && i < kMostLinesPerList; ++i) {
        to.push_back(lines[i]);
    }
    if (lines.size() > kMostLinesPerList) {
        to.push_back("... and " + std::to_string(lines.size() - kMostLinesPerList) +
                     " more lines like these about the settings file.");
    }
}

// Adds a line for each key of `found`, the file's table of that name, that `table` does not list:
// to `errors` for a strict table, to `warnings` for a lenient one.
void CheckKeys(const toml::table& found, const SettingsTable& table,
               std::vector<std::string>& warnings, std::vector<std::string>& errors) {
    for (const std::string& key : SortedKeys(found)) {
        if (Lists(table, key)) {
            continue;
        }
        if (table.rule == KeyRule::kStrict) {
            errors.push_back("Unknown key " + QuotedExcerpt(key) + " in the table " +
                             Header(table.name) + " of the settings file; " + Accepted(table) +
                             "." + MeantFor(key, &table));
        } else {
            warnings.push_back(
                "Ignoring the key " + QuotedExcerpt(key) + " in the table " + Header(table.name) +
                " of the settings file: it is not one of its keys." + MeantFor(key, &table));
        }
    }
}

// The warning for a top-level key or table that no program of the station reads.
std::string UnknownAtTop(const std::string& name, const toml::value& value) {
    const bool tables =
        value.is_array() && !value.as_array().empty() && value.as_array().front().is_table();
    if (value.is_table() || tables) {
        const std::string header = tables ? "[" + Header(name) + "]" : Header(name);
        return "Ignoring the table " + header +
               " of the settings file: no program of the station reads it; the tables known are " +
               KnownHeaders() + ".";
    }
    return "Ignoring the key " + QuotedExcerpt(name) +
           " before the first table of the settings file: no program of the station reads it." +
           MeantFor(name, nullptr);
}

bool Report(const std::vector<std::string>& warnings, const std::vector<std::string>& errors,
            SettingsReport& report) {
    AddLines(report.warnings, warnings);
    AddLines(report.errors, errors);
    return errors.empty();
}

}  // namespace

bool CheckSettingsKeys(const toml::value& document, SettingsReport& report) {
    if (!document.is_table()) {
        return true;
    }
    std::vector<std::string> warnings;
    std::vector<std::string> errors;
    const toml::table& top = document.as_table();
    for (const std::string& name : SortedKeys(top)) {
        const toml::value& value = top.at(name);
        const SettingsTable* table = FindTable(name);
        if (table == nullptr) {
            warnings.push_back(UnknownAtTop(name, value));
        } else if (table->readByCore && value.is_table()) {
            CheckKeys(value.as_table(), *table, warnings, errors);
        }
    }
    return Report(warnings, errors, report);
}

bool CheckSettingsTable(const toml::value& document, const std::string& name,
                        SettingsReport& report) {
    const SettingsTable* table = FindTable(name);
    if (table == nullptr || !document.is_table() || !document.contains(name) ||
        !document.at(name).is_table()) {
        return true;
    }
    std::vector<std::string> warnings;
    std::vector<std::string> errors;
    CheckKeys(document.at(name).as_table(), *table, warnings, errors);
    return Report(warnings, errors, report);
}
