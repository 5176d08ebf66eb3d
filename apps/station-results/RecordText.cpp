/*
 * Formats records three ways: a fixed-width table made by padding each column, CSV with each field
 * quoted as RFC 4180 needs, and "name: value" lines. CsvHeader, CsvRow and WriteMembers all walk
 * RecordMemberNames in the same order, so CSV columns line up with the header. CsvRow and
 * WriteMembers take each value from the record's JSON form, so they print what the JSON output
 * holds.
 */
#include "RecordText.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "RecordJson.h"

namespace stationresultscli {

using namespace stationresults;

namespace {

// An absent value prints as "-", and a present one with one decimal, so 12.345 becomes "12.3".
std::string Fixed(const std::optional<double>& value) {
    if (!value) {
        return "-";
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", *value);
    return text;
}

// Spaces go on the left when `right` (numbers) and on the right otherwise; text at or over the
// width comes back whole, so a long value widens its column rather than being cut.
std::string Padded(const std::string& text, std::size_t width, bool right) {
    if (text.size() >= width) {
        return text;
    }
    const std::string fill(width - text.size(), ' ');
    return right ? fill + text : text + fill;
}

}  // namespace

// These widths must match TableRow's, column by column, or the header drifts from the rows.
std::string TableHeader() {
    return Padded("ID", 9, true) + "  " + Padded("TIME", 24, false) + "  " +
           Padded("KIND", 20, false) + "  " + Padded("STATUS", 6, false) + "  " +
           Padded("X", 8, true) + "  " + Padded("Y", 8, true) + "  " + Padded("Z", 8, true) + "  " +
           Padded("W", 9, true) + "  " + Padded("FLAGS", 7, false) + "  " +
           Padded("REASON", 6, false) + "  PICTURE";
}

std::string TableRow(const Record& record) {
    const RecordContent& c = record.content;
    const std::string status = c.status ? (*c.status ? "true" : "false") : "-";
    std::string reason = std::to_string(c.reason);
    // A nonzero weight reason follows a slash, so reasons 3 and 5 show as "3/5"; a zero one leaves
    // just "3".
    if (c.weightReason != 0) {
        reason += "/" + std::to_string(c.weightReason);
    }
    return Padded(std::to_string(record.id), 9, true) + "  " +
           Padded(FormatUtc(c.utcMs), 24, false) + "  " + Padded(KindName(c.kind), 20, false) +
           "  " + Padded(status, 6, false) + "  " + Padded(Fixed(c.x), 8, true) + "  " +
           Padded(Fixed(c.y), 8, true) + "  " + Padded(Fixed(c.z), 8, true) + "  " +
           Padded(Fixed(c.w), 9, true) + "  " + Padded(FlagLetters(c.flags), 7, false) + "  " +
           Padded(reason, 6, false) + "  " + PictureFormatName(record.picture.format);
}

std::string FlagLetters(const ErrorFlags& flags) {
    std::string letters;
    const std::pair<bool, char> all[] = {
        {flags.handsDetected, 'H'}, {flags.emptyX, 'X'}, {flags.emptyY, 'Y'},
        {flags.emptyZ, 'Z'},        {flags.emptyW, 'W'}, {flags.noLidar, 'L'},
        {flags.noScales, 'S'},
    };
    for (const auto& [set, letter] : all) {
        if (set) {
            letters.push_back(letter);
        }
    }
    // The letters keep the fixed order H X Y Z W L S, so hands and an empty W show as "HW".
    return letters.empty() ? "-" : letters;
}

std::string CsvField(const std::string& text) {
    // A field with no comma, quote, CR or LF goes out unchanged; otherwise it is wrapped in quotes
    // with each quote doubled, so a"b becomes "a""b".
    if (text.find_first_of(",\"\r\n") == std::string::npos) {
        return text;
    }
    std::string quoted = "\"";
    for (const char c : text) {
        quoted += c;
        if (c == '"') {
            quoted += '"';
        }
    }
    return quoted + "\"";
}

std::string CsvHeader() {
    std::string line;
    for (const char* name : RecordMemberNames()) {
        line += (line.empty() ? "" : ",") + CsvField(name);
    }
    return line;
}

std::string CsvRow(const Record& record) {
    const nlohmann::json json = RecordToJson(record);
    std::string line;
    bool first = true;
    for (const char* name : RecordMemberNames()) {
        // json.at throws if the record's JSON lacks a listed member, instead of writing an empty
        // column.
        line += (first ? "" : ",") + CsvField(MemberText(json.at(name)));
        first = false;
    }
    return line;
}

void WriteMembers(std::ostream& out, const Record& record) {
    const nlohmann::json json = RecordToJson(record);
    for (const char* name : RecordMemberNames()) {
        out << name << ": " << MemberText(json.at(name)) << "\n";
    }
}

}  // namespace stationresultscli
