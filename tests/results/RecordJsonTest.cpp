/*
 * Tests the JSON side of records. It checks the UTC times the tool reads, in the forms it accepts
 * and back again, and the members and values of a record's JSON. It also checks that the station
 * status file reads back what was written and that files it did not write yield nothing.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "RecordJson.h"
#include "ResultsFixtures.h"
#include "StationStatus.h"

namespace {

using namespace stationresults;

TEST(RecordJson, TimesReadAsUtcInTheFormsTheToolTakes) {
    const std::int64_t noon = 1714564800000;  // 2024-05-01T12:00:00Z
    // A date alone is midnight, seconds and Z are optional, and digits past milliseconds are cut,
    // so .123456 gives 123. An hour alone, an empty fraction, an offset other than Z, words and
    // the empty string give no time.
    const struct {
        const char* text;
        std::optional<std::int64_t> utcMs;
    } cases[] = {
        {"2024-05-01", noon - 12 * 3600 * 1000},
        {"2024-05-01T12:00", noon},
        {"2024-05-01 12:00:00Z", noon},
        {"2024-05-01T12:00:00.5", noon + 500},
        {"2024-05-01T12:00:00.123456Z", noon + 123},
        {"2024-05-01T12", std::nullopt},
        {"2024-05-01T12:00:00.", std::nullopt},
        {"2024-05-01T12:00:00+02:00", std::nullopt},
        {"yesterday", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ParseUtc(c.text), c.utcMs) << c.text;
    }
    // Milliseconds are always three digits followed by Z, so 7 is written as .007 and parses back
    // to the same instant.
    EXPECT_EQ(FormatUtc(noon + 7), "2024-05-01T12:00:00.007Z");
    EXPECT_EQ(ParseUtc(FormatUtc(noon + 7)), noon + 7);
}

TEST(RecordJson, EveryMemberOfARecordIsNamedAndInTheExportOrder) {
    Record record;
    record.id = 42;
    record.content = resultstest::Measurement(1);
    record.content.utcMs = 1714564800000;
    record.picture.format = PictureFormat::kJpeg;
    record.picture.sha256 = Digest{};
    const nlohmann::json json = RecordToJson(record);
    // The same count and every name present together mean the JSON has no member beyond the named
    // ones.
    ASSERT_EQ(json.size(), RecordMemberNames().size());
    for (const char* name : RecordMemberNames()) {
        EXPECT_TRUE(json.contains(name)) << name;
    }
    EXPECT_EQ(json["ID"], 42);
    EXPECT_EQ(json["KIND"], "MEASURE");
    // The parameters are the fixture's text, embedded as an object rather than as a string.
    EXPECT_EQ(json["PARAMETERS"]["MAX_DEPTH"], 1500.0);
    EXPECT_EQ(json["CHANGES"], nlohmann::json::object());
    EXPECT_EQ(MemberText(json["PICTURE_SHA256"]), std::string(64, '0'));
    // Measurement(1) has X = 200.5 + 1; a number's text is its shortest form, and null gives the
    // empty string.
    EXPECT_EQ(MemberText(json["X"]), "201.5");
    EXPECT_EQ(MemberText(nullptr), "");
}

TEST(StationStatusFile, ReadsBackWhatWasWrittenAndNothingFromAnythingElse) {
    testsupport::TempDir dir;
    StationStatus status;
    status.updatedUtcMs = 5;
    status.pid = 812;
    status.camera = kModuleUp;
    status.scales = kModuleDown;
    status.lastCalibration = LastCalibration{17, 1714564800123, true};
    status.lastId = 42;
    status.recording = false;
    status.recordingProblem = "disk full";
    WriteStatusFile(dir / "status.json", status);
    const std::optional<StationStatus> read = ReadStatusFile(dir / "status.json");
    ASSERT_TRUE(read);
    EXPECT_TRUE(read->SameState(status));
    EXPECT_EQ(read->updatedUtcMs, 5);

    // A missing file, a JSON object without the status members and unparsable text each give no
    // status, never a partial one.
    EXPECT_FALSE(ReadStatusFile(dir / "absent.json"));
    testsupport::WriteFile(dir / "other.json", R"({"CAMERA":"up"})");
    EXPECT_FALSE(ReadStatusFile(dir / "other.json"));
    testsupport::WriteFile(dir / "broken.json", "{");
    EXPECT_FALSE(ReadStatusFile(dir / "broken.json"));
}

}  // namespace
