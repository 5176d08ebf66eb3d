/*
 * Tests the loading of the settings file into the shared CoreParams instance, from a file through
 * LoadSettingsFile or from text through LoadSettingsText. Valid text comes from Settings, which
 * writes the [jsonfiler] table with every required key; each case puts its own tables ahead of it
 * or its own keys after it. Errors and warnings are collected in a SettingsReport and compared
 * line by line. Because every load writes the one shared instance, a test that checks a field
 * first sets it to a value the load must replace.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "CoreParams.h"
#include "SettingsDocument.h"
#include "SettingsFile.h"
#include "SettingsTables.h"
#include "TestSupport.h"

namespace {

using testsupport::TempDir;
using testsupport::WriteFile;

// The nine path keys of [jsonfiler]. Their values may be any string, even an empty one, as
// EmptyPathsAreAccepted shows.
const char* kPathKeys = R"(
RequestJsonFilePath = "req.json"
ResponseJsonFilePath = "resp.json"
RequestTempJsonFilePath = "req.tmp"
ResponseTempJsonFilePath = "resp.tmp"
AutomesureTempJsonFilePath = "auto.tmp"
AutomesureJsonFilePath = "auto.json"
MockPngFile = "mock.png"
MockPngFile2 = "mock2.png"
PhotoPath = "photo.png"
)";

// offsetX is written as given, so callers pass the quotes: Settings("\"12\"") gives RegionOffsetX
// = "12", and Settings("12") gives a bare number, which is refused. Text in `extra` follows the
// region keys, so bare keys in it land in [jsonfiler] unless it opens a table first.
std::string Settings(const std::string& offsetX, const std::string& extra = "") {
    return "[jsonfiler]\n" + std::string(kPathKeys) + "RegionOffsetX = " + offsetX +
           "\nRegionOffsetY = \"-3.7\"\nRegionWidth = \"680\"\nRegionHeight = \"550\"\n" + extra;
}

struct SettingsCase {
    const char* name;
    std::string content;
    bool loads;
    float offsetX;  // checked when the file loads
};

// Google Test prints a parameter through this when a case fails, so the message shows the case's
// name rather than its bytes.
void PrintTo(const SettingsCase& c, std::ostream* out) {
    *out << c.name;
}

class SettingsFileTable : public ::testing::TestWithParam<SettingsCase> {};

// Each case is written to a file of its own in a fresh temporary directory, so this path covers
// reading the file as well as parsing it.
TEST_P(SettingsFileTable, LoadsOrRefuses) {
    const SettingsCase& c = GetParam();
    TempDir dir;
    const std::string path = dir / "appconfig.toml";
    WriteFile(path, c.content);
    CoreParams& params = *CoreParams::getInstance();
    ASSERT_EQ(LoadSettingsFile(path, params), c.loads);
    if (c.loads) {
        // Region values are strings read for their leading number: "12.5mm" gives 12.5 and "  7"
        // gives 7, while "mm12" and "" are refused.
        EXPECT_EQ(params.RegionOffsetX, c.offsetX);
        EXPECT_EQ(params.RegionOffsetY, -3.7f);
        EXPECT_EQ(params.RegionWidth, 680.0f);
        EXPECT_EQ(params.RegionHeight, 550.0f);
        EXPECT_EQ(params.PhotoPath, "photo.png");
    }
}

// Removes the text from "key =" through the end of its line. The key must be present, as it is for
// every caller.
std::string WithoutKey(const std::string& key) {
    std::string content = Settings("\"1\"");
    const auto start = content.find(key + " =");
    content.erase(start, content.find('\n', start) - start + 1);
    return content;
}

// The last argument names each test after its case, so every name must be a valid test name; none
// has spaces. 1e39 lies beyond the largest float and 1e-50 below the smallest positive one, and
// both refuse the file rather than being stored as infinity or zero. A file without the
// [jsonfiler] header, an empty file and text that is not TOML are all refused.
INSTANTIATE_TEST_SUITE_P(
    Files, SettingsFileTable,
    ::testing::Values(
        SettingsCase{"AllKeys", Settings("\"12\""), true, 12.0f},
        SettingsCase{"TrailingText", Settings("\"12.5mm\""), true, 12.5f},
        SettingsCase{"LeadingBlanks", Settings("\"  7\""), true, 7.0f},
        SettingsCase{"ExtraKeysAndTables",
                     Settings("\"1\"", "Other = 3\n[elsewhere]\nkey = \"v\"\n"), true, 1.0f},
        SettingsCase{"BareNumber", Settings("12"), false, 0},
        SettingsCase{"NoLeadingNumber", Settings("\"mm12\""), false, 0},
        SettingsCase{"EmptyRegionValue", Settings("\"\""), false, 0},
        SettingsCase{"FloatOverflow", Settings("\"1e39\""), false, 0},
        SettingsCase{"FloatUnderflow", Settings("\"1e-50\""), false, 0},
        SettingsCase{"MissingPathKey", WithoutKey("RequestTempJsonFilePath"), false, 0},
        SettingsCase{"MissingRegionKey", WithoutKey("RegionHeight"), false, 0},
        SettingsCase{"KeyOfOtherCase",
                     [] {
                         // Keys are case-sensitive. The first "PhotoPath", the one among the path
                         // keys, is renamed, so the required key goes missing.
                         std::string s = Settings("\"1\"");
                         s.replace(s.find("PhotoPath"), 9, "photopath");
                         return s;
                     }(),
                     false, 0},
        SettingsCase{"NoJsonfilerTable",
                     Settings("\"1\"").substr(std::string("[jsonfiler]\n").size()), false, 0},
        SettingsCase{"JsonfilerNotATable", "jsonfiler = \"x\"\n", false, 0},
        SettingsCase{"NotToml", "this is { not toml", false, 0},
        SettingsCase{"EmptyFile", "", false, 0},
        // Any byte sequence that is not UTF-8 refuses the whole file, wherever it stands. Those in
        // literal strings made the TOML reader read past its buffer.
        SettingsCase{"NotUtf8InLiteralString", "'\xff'", false, 0},
        SettingsCase{"OverlongInIgnoredKey", Settings("\"1\"", "Other = 'x\xC0\xAF'\n"), false, 0},
        SettingsCase{"SurrogateInPathValue",
                     [] {
                         // 11 is the length of "photo.png" with its quotes. The value becomes a
                         // literal string holding the given bytes.
                         std::string s = Settings("\"1\"");
                         s.replace(s.find("\"photo.png\""), 11, "'\xED\xA0\x80'");
                         return s;
                     }(),
                     false, 0},
        SettingsCase{"BeyondLastCodePoint", Settings("\"1\"", "Other = '\xF4\x90\x80\x80'\n"),
                     false, 0},
        SettingsCase{"CutSequenceInComment", Settings("\"1\"", "# \xE2\x82"), false, 0},
        SettingsCase{"Utf8TextElsewhere",
                     Settings("\"1\"", "# \xE2\x82\xAC\nOther = '\xD1\x84\xF0\x9F\x98\x80'\n"),
                     true, 1.0f},
        SettingsCase{"ByteOrderMark", "\xEF\xBB\xBF" + Settings("\"2\""), true, 2.0f}),
    [](const ::testing::TestParamInfo<SettingsCase>& param) { return param.param.name; });

// The optional table [measuring] chooses the box measurement; a file without it, as every file
// written before it existed, measures by the outline.
struct MethodCase {
    const char* name;
    std::string measuring;  // put before the [jsonfiler] table of a valid file
    bool loads;
    BoxMethod method;   // checked when the file loads
    std::string error;  // the line that says why it does not
};

// Ending shared by every error line about the method's value. Both accepted names are
// case-sensitive.
const std::string kAccepted = "; it must be \"outline\" or \"top-face\".";
// The keys that [measuring] accepts, in the order its error lines list them.
const std::string kMeasuringKeys = R"("method", "frames", "agreement_mm", "reasons".)";

// Joins a report's lines into one string: the first line, plus " (and more)" when others follow,
// so a single comparison also fails when extra lines appear.
std::string OneLine(const std::vector<std::string>& lines) {
    return lines.empty() ? "" : lines.front() + (lines.size() > 1 ? " (and more)" : "");
}

// No table, or a table without "method", gives the outline method. Any key that [measuring] does
// not list refuses the file, even when it stands beside a valid method.
TEST(SettingsFile, MeasuringMethodIsOptionalAndChecked) {
    const MethodCase cases[] = {
        {"no table", "", true, BoxMethod::kOutline, ""},
        {"outline", "[measuring]\nmethod = \"outline\"\n", true, BoxMethod::kOutline, ""},
        {"top-face", "[measuring]\nmethod = \"top-face\"\n", true, BoxMethod::kTopFace, ""},
        {"table without the key", "[measuring]\n", true, BoxMethod::kOutline, ""},
        {"other keys beside it", "[measuring]\nmethod = \"top-face\"\nnote = 1\n", false,
         BoxMethod::kOutline,
         "Unknown key \"note\" in the table [measuring] of the settings file; it accepts " +
             kMeasuringKeys},
        {"inline table", "measuring = { method = \"top-face\" }\n", true, BoxMethod::kTopFace, ""},
        {"unknown name", "[measuring]\nmethod = \"topface\"\n", false, BoxMethod::kOutline,
         "Unknown measuring method \"topface\" in the settings file" + kAccepted},
        {"name of other case", "[measuring]\nmethod = \"Outline\"\n", false, BoxMethod::kOutline,
         "Unknown measuring method \"Outline\" in the settings file" + kAccepted},
        {"empty name", "[measuring]\nmethod = \"\"\n", false, BoxMethod::kOutline,
         "Unknown measuring method \"\" in the settings file" + kAccepted},
        {"not a string", "[measuring]\nmethod = 1\n", false, BoxMethod::kOutline,
         "The measuring method in the settings file is not a string" + kAccepted},
        {"array of names", "[measuring]\nmethod = [\"outline\"]\n", false, BoxMethod::kOutline,
         "The measuring method in the settings file is not a string" + kAccepted},
        {"not a table", "measuring = \"top-face\"\n", false, BoxMethod::kOutline,
         "\"measuring\" in the settings file is not a table" + kAccepted},
    };
    CoreParams& params = *CoreParams::getInstance();
    for (const MethodCase& c : cases) {
        // Every load decides afresh: a table read before does not stay in force.
        params.MeasuringMethod = BoxMethod::kTopFace;
        SettingsReport report;
        ASSERT_EQ(LoadSettingsText(c.measuring + Settings("\"1\""), params, &report), c.loads)
            << c.name;
        // The expected line must be the only error, and no case may warn.
        EXPECT_EQ(OneLine(report.errors), c.error) << c.name;
        EXPECT_EQ(OneLine(report.warnings), "") << c.name;
        if (c.loads) {
            EXPECT_EQ(params.MeasuringMethod, c.method) << c.name;
        }
    }
    // A fault elsewhere in a file with a valid table is no fault of the table.
    SettingsReport report;
    // Settings("1") writes a bare offset, which refuses the file, yet the errors stay empty, so no
    // line blames the valid [measuring] table.
    EXPECT_FALSE(
        LoadSettingsText("[measuring]\nmethod = \"top-face\"\n" + Settings("1"), params, &report));
    EXPECT_EQ(OneLine(report.errors), "");
}

// The keys that take a measurement over several frames, put its reason in the documents and set
// the depth camera's rate: each optional, each value checked with a line that names it and says
// what it must be. A file without them, as every older file, keeps one frame at 6 a second and no
// reason, whatever a file read before had set.
struct TableValuesCase {
    const char* name;
    std::string tables;  // put before the [jsonfiler] table of a valid file
    int frames;          // 0: the file is refused with `error`
    float agreementMm;
    bool reasons;
    int depthFps;
    std::string error;
};

// Builds the line that a wrong value draws. The value appears as the file writes it: strings keep
// their quotes, and an array reads as "an array".
std::string ValueLine(const std::string& key, const std::string& table, const std::string& value,
                      const std::string& wanted) {
    return "The value of \"" + key + "\" in the table [" + table + "] of the settings file is " +
           value + "; it must be " + wanted + ".";
}

// A key left out gives one frame, 5 mm agreement, no reasons and 6 frames a second. The bounds are
// inclusive (frames 1 and 10, agreement 0 and 100), and only the rates 6, 15 and 30 are taken.
TEST(SettingsFile, FramesReasonsAndDepthRateAreOptionalAndChecked) {
    const std::string frames = "a whole number from 1 to 10";
    const std::string mm = "a number of millimetres from 0 to 100";
    const std::string rates = "6, 15 or 30";
    // 4294967299 is 2^32 + 3, so a value cut to 32 bits would read as a valid 3; the file must be
    // refused instead. 3.0 is refused although it is whole, because frames takes only integers.
    const TableValuesCase cases[] = {
        {"no tables", "", 1, 5, false, 6, ""},
        {"tables without these keys", "[measuring]\nmethod = \"outline\"\n[camera]\n", 1, 5, false,
         6, ""},
        {"every key",
         "[measuring]\nframes = 3\nagreement_mm = 2.5\nreasons = true\n[camera]\ndepth_fps = 30\n",
         3, 2.5f, true, 30, ""},
        {"the bounds", "[measuring]\nframes = 10\nagreement_mm = 0\n[camera]\ndepth_fps = 15\n", 10,
         0, false, 15, ""},
        {"whole millimetres", "[measuring]\nagreement_mm = 100\nreasons = false\n", 1, 100, false,
         6, ""},
        {"inline table", "camera = { depth_fps = 15 }\n", 1, 5, false, 15, ""},
        {"no frame", "[measuring]\nframes = 0\n", 0, 0, false, 0,
         ValueLine("frames", "measuring", "0", frames)},
        {"too many frames", "[measuring]\nframes = 11\n", 0, 0, false, 0,
         ValueLine("frames", "measuring", "11", frames)},
        {"frames beyond an int", "[measuring]\nframes = 4294967299\n", 0, 0, false, 0,
         ValueLine("frames", "measuring", "4294967299", frames)},
        {"frames as a float", "[measuring]\nframes = 3.0\n", 0, 0, false, 0,
         ValueLine("frames", "measuring", "3.0", frames)},
        {"frames as a string", "[measuring]\nframes = \"3\"\n", 0, 0, false, 0,
         ValueLine("frames", "measuring", "\"3\"", frames)},
        {"negative spread", "[measuring]\nagreement_mm = -0.5\n", 0, 0, false, 0,
         ValueLine("agreement_mm", "measuring", "-0.5", mm)},
        {"spread beyond the bound", "[measuring]\nagreement_mm = 100.5\n", 0, 0, false, 0,
         ValueLine("agreement_mm", "measuring", "100.5", mm)},
        {"spread not a number", "[measuring]\nagreement_mm = nan\n", 0, 0, false, 0,
         ValueLine("agreement_mm", "measuring", "nan", mm)},
        {"infinite spread", "[measuring]\nagreement_mm = inf\n", 0, 0, false, 0,
         ValueLine("agreement_mm", "measuring", "inf", mm)},
        {"reasons as a string", "[measuring]\nreasons = \"true\"\n", 0, 0, false, 0,
         ValueLine("reasons", "measuring", "\"true\"", "true or false")},
        {"reasons as a number", "[measuring]\nreasons = 1\n", 0, 0, false, 0,
         ValueLine("reasons", "measuring", "1", "true or false")},
        {"a rate the camera lacks", "[camera]\ndepth_fps = 10\n", 0, 0, false, 0,
         ValueLine("depth_fps", "camera", "10", rates)},
        {"too fast", "[camera]\ndepth_fps = 60\n", 0, 0, false, 0,
         ValueLine("depth_fps", "camera", "60", rates)},
        {"rate as an array", "[camera]\ndepth_fps = [30]\n", 0, 0, false, 0,
         ValueLine("depth_fps", "camera", "an array", rates)},
        {"camera not a table", "camera = 30\n", 0, 0, false, 0,
         "\"camera\" in the settings file is not a table; it must be the table [camera]."},
        {"misspelt key", "[camera]\nfps = 30\n", 0, 0, false, 0,
         "Unknown key \"fps\" in the table [camera] of the settings file; it accepts "
         "\"depth_fps\"."},
        {"key of the other table", "[measuring]\ndepth_fps = 30\n", 0, 0, false, 0,
         "Unknown key \"depth_fps\" in the table [measuring] of the settings file; it accepts " +
             kMeasuringKeys +
             " It is a key of [camera]: a key belongs to the table whose header is the last one "
             "above it."},
    };
    CoreParams& params = *CoreParams::getInstance();
    for (const TableValuesCase& c : cases) {
        // Every load decides afresh.
        params.MeasuringFrames = 7;
        params.AgreementMm = 9;
        params.Reasons = true;
        params.DepthFps = 15;
        SettingsReport report;
        // A case with frames 0 must refuse the file, and any other case must load and give exactly
        // the listed values.
        ASSERT_EQ(LoadSettingsText(c.tables + Settings("\"1\""), params, &report), c.frames != 0)
            << c.name;
        EXPECT_EQ(OneLine(report.errors), c.error) << c.name;
        EXPECT_EQ(OneLine(report.warnings), "") << c.name;
        if (c.frames != 0) {
            EXPECT_EQ(params.MeasuringFrames, c.frames) << c.name;
            EXPECT_EQ(params.AgreementMm, c.agreementMm) << c.name;
            EXPECT_EQ(params.Reasons, c.reasons) << c.name;
            EXPECT_EQ(params.DepthFps, c.depthFps) << c.name;
        }
    }
}

// Mistakes in the tables: a key that a strict table does not list, or a key defined twice,
// refuses the file; a key or table that nothing reads is ignored with a warning. Each line names
// the key.
struct MistakeCase {
    const char* name;
    std::string content;
    bool loads;
    std::vector<std::string> errors;
    std::vector<std::string> warnings;
};

// A key that a strict table does not list refuses the file. An unknown table, or a stray key in
// [jsonfiler] or before any table, only draws a warning, and the file still loads.
TEST(SettingsFile, MistakesInTheTablesAreRefusedOrWarnedWithTheKeyNamed) {
    const std::string valid = Settings("\"1\"");
    // Since valid ends in a newline, this is its number of lines. The duplicate cases derive their
    // line numbers from it.
    const auto validLines = std::count(valid.begin(), valid.end(), '\n');
    const std::string belongs =
        " It is a key of [measuring]: a key belongs to the table whose header is the last one "
        "above it.";
    const std::string knownTables =
        "the tables known are [jsonfiler], [measuring], [camera], [scales], [results], [forward], "
        "[web].";
    std::string manyKeys = valid;
    std::vector<std::string> manyWarnings;
    // Twelve stray keys, a to l, go into [jsonfiler]. The report keeps the first ten warnings and
    // sums up the other two in one line.
    for (char c = 'a'; c <= 'l'; ++c) {
        manyKeys += std::string(1, c) + " = 1\n";
        manyWarnings.push_back("Ignoring the key \"" + std::string(1, c) +
                               "\" in the table [jsonfiler] of the settings file: it is not one "
                               "of its keys.");
    }
    manyWarnings.resize(10);
    manyWarnings.push_back("... and 2 more lines like these about the settings file.");

    const MistakeCase cases[] = {
        {"misspelt key",
         "[measuring]\nmethd = \"top-face\"\n" + valid,
         false,
         {"Unknown key \"methd\" in the table [measuring] of the settings file; it accepts " +
          kMeasuringKeys},
         {}},
        {"key of other case",
         "[measuring]\nMethod = \"top-face\"\n" + valid,
         false,
         {"Unknown key \"Method\" in the table [measuring] of the settings file; it accepts " +
          kMeasuringKeys},
         {}},
        {"a table in the table",
         "[measuring.outline]\n" + valid,
         false,
         {"Unknown key \"outline\" in the table [measuring] of the settings file; it accepts " +
          kMeasuringKeys},
         {}},
        {"key with control characters",
         "[measuring]\n\"a\\nb\" = 1\n" + valid,
         false,
         {"Unknown key \"a\\u000Ab\" in the table [measuring] of the settings file; it accepts " +
          kMeasuringKeys},
         {}},
        {"misspelt table",
         "[measure]\nmethod = \"top-face\"\n" + valid,
         true,
         {},
         {"Ignoring the table [measure] of the settings file: no program of the station reads "
          "it; " +
          knownTables}},
        {"array of tables",
         valid + "[[fleet]]\n",
         true,
         {},
         {"Ignoring the table [[fleet]] of the settings file: no program of the station reads "
          "it; " +
          knownTables}},
        {"table name that needs quotes",
         "[\"my table\"]\n" + valid,
         true,
         {},
         {"Ignoring the table [\"my table\"] of the settings file: no program of the station "
          "reads it; " +
          knownTables}},
        {"key written after [jsonfiler]",
         valid + "method = \"top-face\"\n",
         true,
         {},
         {"Ignoring the key \"method\" in the table [jsonfiler] of the settings file: it is not "
          "one of its keys." +
          belongs}},
        {"key written before any table",
         "method = \"top-face\"\n" + valid,
         true,
         {},
         {"Ignoring the key \"method\" before the first table of the settings file: no program "
          "of the station reads it." +
          belongs}},
        {"keys older files carry, in order",
         Settings("\"1\"", "Other = 3\n[elsewhere]\nkey = \"v\"\n"),
         true,
         {},
         {"Ignoring the table [elsewhere] of the settings file: no program of the station reads "
          "it; " +
              knownTables,
          "Ignoring the key \"Other\" in the table [jsonfiler] of the settings file: it is not one "
          "of its keys."}},
        {"many stray keys", manyKeys, true, {}, manyWarnings},
        {"tables of the station's other programs",
         valid + "[forward]\nanything = 1\n[web]\nport = 8080\n",
         true,
         {},
         {}},
        {"results log on",
         valid + "[results]\ndatabase = \"r.db\"\npicture = \"none\"\n",
         true,
         {},
         {}},
        {"misspelt key of [results]",
         valid + "[results]\ndatabase = \"r.db\"\ndatabse = \"s.db\"\n",
         false,
         {"Unknown key \"databse\" in the table [results] of the settings file; it accepts "
          "\"database\", \"key\", \"picture\", \"jpeg_quality\", \"max_records\", "
          "\"max_age_days\", \"max_picture_mb\", \"min_free_mb\", \"status\", "
          "\"new_result_mm\", \"new_result_g\"."},
         {}},
        {"[results] without its database",
         valid + "[results]\npicture = \"png\"\n",
         false,
         {"[results] database is missing; it names the log's database file"},
         {}},
        {"[results] value out of its range",
         valid + "[results]\ndatabase = \"r.db\"\njpeg_quality = 0\n",
         false,
         {"[results] jpeg_quality must be a whole number from 1 to 100"},
         {}},
        {"[results] picture format unknown",
         valid + "[results]\ndatabase = \"r.db\"\npicture = \"gif\"\n",
         false,
         {"[results] picture must be \"jpeg\", \"png\" or \"none\""},
         {}},
        {"method given twice",
         "[measuring]\nmethod = \"outline\"\nmethod = \"top-face\"\n" + valid,
         false,
         {"\"method\" is defined twice in the settings file, the second time on line 3."},
         {}},
        {"quoted and bare",
         "[measuring]\nmethod = \"outline\"\n'method' = \"top-face\"\n" + valid,
         false,
         {"\"method\" is defined twice in the settings file, the second time on line 3."},
         {}},
        {"table given twice",
         "[measuring]\n" + valid + "[measuring]\n",
         false,
         {"\"measuring\" is defined twice in the settings file, the second time on line " +
          std::to_string(validLines + 2) + "."},
         {}},
        {"dotted key, then the table",
         "measuring.method = \"outline\"\n[measuring]\n" + valid,
         false,
         {"\"measuring\" is defined twice in the settings file, the second time on line 2."},
         {}},
        {"path key given twice",
         valid + "PhotoPath = \"x\"\n",
         false,
         {"\"PhotoPath\" is defined twice in the settings file, the second time on line " +
          std::to_string(validLines + 1) + "."},
         {}},
        {"not a string",
         "[measuring]\nmethod = 1\n" + valid,
         false,
         {"The measuring method in the settings file is not a string" + kAccepted},
         {}},
        {"huge method name",
         "[measuring]\nmethod = \"" + std::string(std::size_t{1} << 20U, 'x') + "\"\n" + valid,
         false,
         {"Unknown measuring method \"" + std::string(40, 'x') + "\"... in the settings file" +
          kAccepted},
         {}},
        {"excerpt cut before a whole character",
         "[measuring]\nmethod = \"" + std::string(39, 'x') + "\xC3\xA9\"\n" + valid,
         false,
         {"Unknown measuring method \"" + std::string(39, 'x') + "\"... in the settings file" +
          kAccepted},
         {}},
    };
    // The whole lists of errors and warnings are compared in order. In "keys older files carry",
    // the warning for [elsewhere] comes before the one for Other, although Other stands above it
    // in the file.
    for (const MistakeCase& c : cases) {
        SettingsReport report;
        EXPECT_EQ(LoadSettingsText(c.content, *CoreParams::getInstance(), &report), c.loads)
            << c.name;
        EXPECT_EQ(report.errors, c.errors) << c.name;
        EXPECT_EQ(report.warnings, c.warnings) << c.name;
    }
}

// A program of the station that reads a table of its own checks it as the core checks its
// strict tables; the core itself leaves that table's keys alone.
TEST(SettingsFile, OtherProgramsCheckTheirTablesThroughTheSameList) {
    // The file is parsed once and then checked. CheckSettingsKeys leaves the keys of [forward] and
    // [web] alone, while CheckSettingsTable checks the one named table as strictly as the core's
    // own. The empty [web] passes. [forward] accepts no key, so its "port" fails. Both checks add
    // to the same report.
    SettingsReport report;
    const auto document =
        ParseSettingsText(Settings("\"1\"") + "[forward]\nport = 1\n[web]\n", report);
    ASSERT_TRUE(document.has_value());
    EXPECT_TRUE(CheckSettingsKeys(*document, report));
    EXPECT_TRUE(CheckSettingsTable(*document, "web", report));
    EXPECT_TRUE(report.errors.empty()) << OneLine(report.errors);
    EXPECT_FALSE(CheckSettingsTable(*document, "forward", report));
    EXPECT_EQ(report.errors,
              std::vector<std::string>{"Unknown key \"port\" in the table [forward] of the "
                                       "settings file; it accepts none yet."});
    EXPECT_TRUE(report.warnings.empty()) << OneLine(report.warnings);
}

// The TOML reader descends by recursion into every level of nesting, and a file nested some
// thousands deep overflowed the stack of the core and of station-client. The levels are counted
// before the reader sees the file: arrays, inline tables, and the parts of keys and table names.
struct NestingCase {
    const char* name;
    std::string before;  // put before the [jsonfiler] table of a valid file
    std::size_t line;    // where the file nests too deeply; 0: it loads
};

std::string Repeat(const std::string& text, std::size_t times) {
    std::string repeated;
    for (std::size_t i = 0; i < times; ++i) {
        repeated += text;
    }
    return repeated;
}

// n arrays nested inside one another; for example, Arrays(2) is "[[]]".
std::string Arrays(std::size_t n) {
    return std::string(n, '[') + std::string(n, ']');
}

TEST(SettingsFile, DeepNestingIsRefusedBeforeTheTomlReaderSeesIt) {
    const NestingCase cases[] = {
        {"63 arrays under a key", "a = " + Arrays(63), 0},
        {"64 arrays under a key", "a = " + Arrays(64), 1},
        {"10,000 arrays", "a = " + Arrays(10000), 1},
        {"10,000 inline tables", "a = " + Repeat("{b=", 10000) + "1" + std::string(10000, '}'), 1},
        {"key of 64 parts", "a" + Repeat(".a", 63) + " = 1", 0},
        {"key of 100,000 parts", "a" + Repeat(".a", 99999) + " = 1", 1},
        {"table name of 100,000 parts", "[a" + Repeat(".a", 99999) + "]", 1},
        {"array of tables of 10,000 parts", "[[a" + Repeat(".a", 9999) + "]]", 1},
        {"levels of header, key and value added", "[t.u]\nk.l = " + Arrays(61), 2},
        {"64 levels of keys in inline tables",
         "a = {b.c = [" + Repeat("{d.e=", 30) + "1" + std::string(30, '}') + "]}", 0},
        {"66 levels of keys in inline tables",
         "a = {b.c = [" + Repeat("{d.e=", 31) + "1" + std::string(31, '}') + "]}", 1},
        {"brackets in a basic string", "a = \"\\\"" + std::string(10000, '[') + "\"", 0},
        {"brackets in a literal string", "a = '" + std::string(10000, '[') + "'", 0},
        {"braces in a multi-line basic string",
         "a = \"\"\"\n" + std::string(10000, '{') + "\\\"\"\"\n\"\"\"", 0},
        {"brackets in a multi-line literal string", "a = '''" + std::string(10000, '[') + "''''",
         0},
        {"brackets in a comment", "# " + std::string(10000, '['), 0},
        {"dots in a quoted key", "\"" + std::string(10000, '.') + "\" = 1", 0},
        {"dots in values", "a = [1.5, 1979-05-27T07:32:00.999Z]", 0},
        {"quotes that close a multi-line string open none", "a = ['''x''''', " + Arrays(64) + "]",
         1},
        {"lines counted inside strings", "a = \"\"\"\n\n\"\"\"\nb = '''\n'''\nc = " + Arrays(64),
         6},
    };
    const std::string valid = Settings("\"1\"");
    for (const NestingCase& c : cases) {
        SettingsReport report;
        // The case text goes on lines of its own ahead of [jsonfiler], so its line numbers start
        // at 1.
        const bool loads =
            LoadSettingsText(c.before + "\n" + valid, *CoreParams::getInstance(), &report);
        EXPECT_EQ(loads, c.line == 0) << c.name;
        if (c.line != 0) {
            // A refused file gives exactly one error line, naming the line where the nesting first
            // goes too deep.
            EXPECT_EQ(report.errors,
                      std::vector<std::string>{"The settings file nests deeper than 64 levels on "
                                               "line " +
                                               std::to_string(c.line) + "."})
                << c.name;
        }
    }
}

TEST(SettingsFile, FileBeyondItsBoundIsRefusedWithALine) {
    TempDir dir;
    const std::string valid = Settings("\"1\"");
    // valid.size() + 1 + (kSettingsMaxBytes - valid.size() - 2) + 1 equals kSettingsMaxBytes, so
    // this file stands exactly at the bound and must load.
    std::string content =
        valid + "#" + std::string(kSettingsMaxBytes - valid.size() - 2, 'x') + "\n";
    ASSERT_EQ(content.size(), kSettingsMaxBytes);
    WriteFile(dir / "fits.toml", content);
    EXPECT_TRUE(LoadSettingsFile(dir / "fits.toml", *CoreParams::getInstance()));

    // A leading space keeps the text valid TOML, so only its size, now one byte past the bound,
    // refuses it. Loading from a file and loading from text give the same single line.
    content.insert(0, " ");
    WriteFile(dir / "beyond.toml", content);
    const std::vector<std::string> line = {"The settings file is larger than " +
                                           std::to_string(kSettingsMaxBytes) + " bytes."};
    SettingsReport fromFile;
    EXPECT_FALSE(LoadSettingsFile(dir / "beyond.toml", *CoreParams::getInstance(), &fromFile));
    EXPECT_EQ(fromFile.errors, line);
    SettingsReport fromText;
    EXPECT_FALSE(LoadSettingsText(content, *CoreParams::getInstance(), &fromText));
    EXPECT_EQ(fromText.errors, line);
}

// Every path may be an empty string, while the region values must still start with a number.
TEST(SettingsFile, EmptyPathsAreAccepted) {
    TempDir dir;
    std::string content = "[jsonfiler]\n";
    for (const char* key :
         {"RequestJsonFilePath", "ResponseJsonFilePath", "RequestTempJsonFilePath",
          "ResponseTempJsonFilePath", "AutomesureTempJsonFilePath", "AutomesureJsonFilePath",
          "MockPngFile", "MockPngFile2", "PhotoPath"}) {
        content += std::string(key) + " = \"\"\n";
    }
    content +=
        "RegionOffsetX = \"0\"\nRegionOffsetY = \"0\"\nRegionWidth = \"1\"\n"
        "RegionHeight = \"2\"\n";
    WriteFile(dir / "appconfig.toml", content);
    CoreParams& params = *CoreParams::getInstance();
    ASSERT_TRUE(LoadSettingsFile(dir / "appconfig.toml", params));
    EXPECT_EQ(params.RequestJsonFilePath, "");
    EXPECT_EQ(params.PhotoPath, "");
    EXPECT_EQ(params.RegionHeight, 2.0f);
}

TEST(SettingsFile, PathsThatAreNoReadableFileAreRefused) {
    TempDir dir;
    // A path to no file, and a path to a directory, are both refused.
    EXPECT_FALSE(LoadSettingsFile(dir / "absent.toml", *CoreParams::getInstance()));
    EXPECT_FALSE(LoadSettingsFile(dir.path(), *CoreParams::getInstance()));
}

// The shipped file loads without a word and chooses what the package ships, the top-face method
// over three frames; so it does with every key its comments show uncommented: each is listed
// among its table's keys and its value is one the core takes.
TEST(SettingsFile, ShippedSettingsLoadWithoutWarnings) {
    SettingsReport report;
    CoreParams& params = *CoreParams::getInstance();
    // SOURCE_DIR comes from the build and is pasted in front of the path, so it must expand to a
    // string literal.
    ASSERT_TRUE(LoadSettingsFile(SOURCE_DIR "/configs/appconfig.toml", params, &report));
    EXPECT_EQ(params.MeasuringMethod, BoxMethod::kTopFace);
    EXPECT_EQ(params.MeasuringFrames, 3);
    EXPECT_FALSE(params.Reasons);

    std::string content = testsupport::ReadFile(SOURCE_DIR "/configs/appconfig.toml");
    for (const std::string uncommented :
         {"agreement_mm = 5", "reasons = true", "[camera]", "depth_fps = 6", "[scales]",
          "capacity_kg = 300", "settled = true"}) {
        // Each line must appear in the file as "#" followed at once by the text and a newline.
        // Erasing the "#" turns the line on.
        const std::size_t at = content.find("#" + uncommented + "\n");
        ASSERT_NE(at, std::string::npos) << uncommented;
        content.erase(at, 1);
    }
    // The same report collects both loads, so the checks below cover the shipped file and the
    // uncommented one.
    EXPECT_TRUE(LoadSettingsText(content, params, &report));
    EXPECT_TRUE(params.Reasons);
    EXPECT_TRUE(params.ScalesSettled);
    EXPECT_TRUE(report.warnings.empty()) << OneLine(report.warnings);
    EXPECT_TRUE(report.errors.empty()) << OneLine(report.errors);
}

}  // namespace
