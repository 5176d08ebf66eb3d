/*
 * Checks the [results] table key by key and fills a ResultsSettings only when every key passes.
 * ReadResultsTable fills a fresh copy with enabled set, hands each key to a TableReader method
 * with its bounds, and copies it out only if the reader recorded no error. The reader keeps just
 * the first failure, so every key is still read but only the earliest bad one, in call order, is
 * reported.
 */
#include "ResultsTable.h"

#include <limits>

namespace {

// A value of the table, or a line saying what is wrong with it.
class TableReader {
  public:
    // Holds a reference, so the table must outlive the reader.
    explicit TableReader(const toml::value& table) : table_(table) {}

    const std::string& Error() const { return error_; }

    void Text(const char* key, std::string& into, bool required = false) {
        if (!table_.contains(key)) {
            if (required) {
                Fail(key, "is missing; it names the log's database file");
            }
            return;
        }
        const toml::value& value = table_.at(key);
        // A present key of any other type, or an empty string, fails; for example database = ""
        // gives "[results] database must be a text that is not empty".
        if (!value.is_string() || value.as_string().str.empty()) {
            Fail(key, "must be a text that is not empty");
            return;
        }
        into = value.as_string().str;
    }

    template <typename Number>
    void Whole(const char* key, Number& into, std::int64_t lowest, std::int64_t highest) {
        if (!table_.contains(key)) {
            return;
        }
        const toml::value& value = table_.at(key);
        if (!value.is_integer() || value.as_integer() < lowest || value.as_integer() > highest) {
            // With the int64 maximum as the upper bound the text says "from 1 up" rather than
            // naming the bound.
            Fail(key, "must be a whole number from " + std::to_string(lowest) +
                          (highest == std::numeric_limits<std::int64_t>::max()
                               ? " up"
                               : " to " + std::to_string(highest)));
            return;
        }
        into = static_cast<Number>(value.as_integer());
    }

    void Measure(const char* key, double& into) {
        if (!table_.contains(key)) {
            return;
        }
        const toml::value& value = table_.at(key);
        // Any other type becomes -1 so that it fails the range test; a NaN fails too, since both
        // comparisons are false.
        const double number = value.is_integer()    ? static_cast<double>(value.as_integer())
                              : value.is_floating() ? value.as_floating()
                                                    : -1;
        if (!(number >= 0 && number <= 1e9)) {
            Fail(key, "must be a number from 0 up");
            return;
        }
        into = number;
    }

    void Choice(const char* key, std::string& into, const char* const* choices, int count) {
        // Starts from the default so that an absent key keeps it and passes; a key that is not
        // text is refused by Text and, keeping the default, adds no second line.
        std::string chosen = into;
        Text(key, chosen);
        for (int i = 0; i < count; ++i) {
            if (chosen == choices[i]) {
                into = chosen;
                return;
            }
        }
        Fail(key, R"(must be "jpeg", "png" or "none")");
    }

  private:
    void Fail(const char* key, const std::string& what) {
        if (error_.empty()) {
            error_ = std::string("[results] ") + key + " " + what;
        }
    }

    const toml::value& table_;
    std::string error_;
};

}  // namespace

bool ReadResultsTable(const toml::value& document, ResultsSettings& settings, std::string& error) {
    if (!document.contains("results")) {
        return true;
    }
    const toml::value& table = document.at("results");
    if (!table.is_table()) {
        error = "\"results\" in the settings file is not a table";
        return false;
    }
    constexpr std::int64_t kNoLimit = std::numeric_limits<std::int64_t>::max();
    static const char* const kPictures[] = {"jpeg", "png", "none"};
    TableReader read(table);
    // Filled on the side so that `settings` stays untouched on any failure.
    ResultsSettings values;
    values.enabled = true;
    read.Text("database", values.database, true);
    read.Text("key", values.key);
    read.Choice("picture", values.picture, kPictures, 3);
    read.Whole("jpeg_quality", values.jpegQuality, 1, 100);
    read.Whole("max_records", values.maxRecords, 1, kNoLimit);
    read.Whole("max_age_days", values.maxAgeDays, 0, 1000000);
    read.Whole("max_picture_mb", values.maxPictureMb, 0, 1LL << 30);
    read.Whole("min_free_mb", values.minFreeMb, 0, 1LL << 30);
    read.Text("status", values.status);
    read.Measure("new_result_mm", values.newResultMm);
    read.Measure("new_result_g", values.newResultG);
    if (!read.Error().empty()) {
        error = read.Error();
        return false;
    }
    settings = values;
    return true;
}
