// The core's side of the log: which results are new, the records made from the answers, the
// picture taken from the core's picture file, and what happens while nothing can be committed.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>

#include "AnswerRecords.h"
#include "PictureTranscode.h"
#include "ResultNovelty.h"
#include "ResultsFixtures.h"
#include "ResultsReader.h"
#include "ResultsRecorder.h"

namespace {

using namespace stationresults;
using nlohmann::json;
using testsupport::StdoutCapture;
using testsupport::TempDir;

// Builds an answer as the core sends it: each EMPTY flag follows a zero size, and a false status
// also marks the scales as missing.
json Answer(double x, double y, double z, double w, bool status = true) {
    return {{"X", x},
            {"Y", y},
            {"Z", z},
            {"W", w},
            {"STATUS", status},
            {"MEASURE_ERROR_HANDS_DETECTED", false},
            {"MEASURE_ERROR_EMPTY_X", x == 0},
            {"MEASURE_ERROR_EMPTY_Y", y == 0},
            {"MEASURE_ERROR_EMPTY_Z", z == 0},
            {"MEASURE_ERROR_EMPTY_W", false},
            {"SERVER_ERROR_NO_LIDAR", false},
            {"SERVER_ERROR_NO_SCALES", !status}};
}

// A 160 by 120 PNG whose first channel is `shade`, so a test can tell which picture was kept by
// decoding one pixel.
std::vector<std::uint8_t> Png(int shade) {
    cv::Mat picture(120, 160, CV_8UC3, cv::Scalar(shade, 80, 200));
    cv::circle(picture, {80, 60}, 30, cv::Scalar(0, 0, 0), 3);
    std::vector<uchar> bytes;
    cv::imencode(".png", picture, bytes);
    return {bytes.begin(), bytes.end()};
}

TEST(Recording, AnAutomeasureResultIsNewOnlyWhenTheParcelChanged) {
    // With these rules, 3 or 4 in a size and 10 in the weight are noise, while 12 in a size or 40
    // in the weight make a new parcel.
    const NoveltyRule single{5, 20, false};
    const NoveltyRule settled{5, 20, true};
    const RecordContent box =
        MeasurementRecord(RecordKind::kAutomeasure, Answer(300, 400, 200, 1250), 0, 0);
    // Builds an AUTOMEASURE record from an answer, with an optional reason and a weight reason of
    // 0.
    const auto with = [](json document, int reason = 0) {
        return MeasurementRecord(RecordKind::kAutomeasure, document, reason, 0);
    };
    const struct {
        const char* name;
        const RecordContent* last;
        RecordContent now;
        NoveltyRule rule;
        bool isNew;
    } cases[] = {
        {"the first result", nullptr, box, single, true},
        {"the same again", &box, box, single, false},
        {"noise of a few millimetres", &box, with(Answer(303, 396, 204, 1260)), single, false},
        {"another parcel", &box, with(Answer(300, 412, 200, 1250)), single, true},
        {"the weight moved", &box, with(Answer(300, 400, 200, 1290)), single, true},
        {"the area emptied", &box, with(Answer(0, 0, 0, 1250)), single, true},
        {"a reason now", &box, with(Answer(300, 400, 200, 1250), 2), single, true},
        {"the scales stopped answering", &box, with(Answer(300, 400, 200, 1250, false)), single,
         true},
        {"a sum no longer given", &box,
         with(Answer(300, 400, 200, 1250)
                  .patch(json::parse(R"([{"op":"replace","path":"/W","value":null}])"))),
         single, true},
        {"not settled yet", &box, with(Answer(0, 0, 0, 0), kUnsettledReason), settled, false},
        {"not settled, first", nullptr, with(Answer(0, 0, 0, 0), kUnsettledReason), settled, false},
        {"settled on another parcel", &box, with(Answer(500, 600, 100, 900)), settled, true},
        {"unsettled counts with one frame", &box,
         with(Answer(300, 400, 200, 1250), kUnsettledReason), single, true},
    };
    // Under the settled rule an unsettled result is never new, not even as the first one; under
    // the single-frame rule its reason changes like any other.
    for (const auto& c : cases) {
        EXPECT_EQ(IsNewResult(c.last, c.now, c.rule), c.isNew) << c.name;
    }
}

TEST(Recording, ARecordSaysWhatTheAnswerSaid) {
    const json answer = json::parse(
        R"({"MEASURE_ERROR_EMPTY_W":false,"MEASURE_ERROR_EMPTY_X":false,"MEASURE_ERROR_EMPTY_Y":false,)"
        R"("MEASURE_ERROR_EMPTY_Z":true,"MEASURE_ERROR_HANDS_DETECTED":true,"SERVER_ERROR_NO_LIDAR":false,)"
        R"("SERVER_ERROR_NO_SCALES":false,"STATUS":true,"W":1250.5,"X":199.99998474121094,"Y":300.0,"Z":null})");
    // The doubles come through exactly as the JSON gave them, a null Z becomes no value, and the
    // reasons are copied unchanged.
    const RecordContent record = MeasurementRecord(RecordKind::kMeasure, answer, 2, 9);
    EXPECT_EQ(record.x, 199.99998474121094);
    EXPECT_EQ(record.y, 300.0);
    EXPECT_FALSE(record.z);
    EXPECT_EQ(record.w, 1250.5);
    EXPECT_EQ(record.status, true);
    EXPECT_TRUE(record.flags.handsDetected);
    EXPECT_TRUE(record.flags.emptyZ);
    EXPECT_FALSE(record.flags.emptyX);
    EXPECT_EQ(record.reason, 2);
    EXPECT_EQ(record.weightReason, 9);

    const json before = {{"MAX_AREA", 200000000.0}, {"DRAW_SIZE", true}, {"VISUAL_PRESET", 3}};
    const json after = {{"MAX_AREA", 150000.0}, {"DRAW_SIZE", false}, {"VISUAL_PRESET", 3}};
    // Only members whose values differ are listed, by name in sorted order, each with its old and
    // new value; identical settings give an empty object.
    EXPECT_EQ(
        ChangesBetween(before, after),
        R"({"DRAW_SIZE":{"new":false,"old":true},"MAX_AREA":{"new":150000.0,"old":200000000.0}})");
    EXPECT_EQ(ChangesBetween(after, after), "{}");
}

TEST(Recording, PicturesAreKeptInTheLogsFormatAndAreNeverSomethingElse) {
    const std::vector<std::uint8_t> png = Png(10);
    std::string why;
    // A PNG asked for as JPEG is re-encoded and keeps its 160-pixel width.
    const Picture jpeg = Transcode(png, PictureFormat::kJpeg, 80, why);
    EXPECT_EQ(jpeg.format, PictureFormat::kJpeg);
    EXPECT_EQ(FormatOfBytes(jpeg.bytes), PictureFormat::kJpeg);
    EXPECT_EQ(cv::imdecode(jpeg.bytes, cv::IMREAD_COLOR).cols, 160);
    // Already in the format: kept byte for byte.
    EXPECT_EQ(Transcode(png, PictureFormat::kPng, 80, why).bytes, png);
    EXPECT_EQ(Transcode(jpeg.bytes, PictureFormat::kJpeg, 80, why).bytes, jpeg.bytes);
    // Asking for no format gives no picture and, unlike a failure, leaves `why` empty.
    EXPECT_EQ(Transcode(png, PictureFormat::kNone, 80, why).format, PictureFormat::kNone);
    EXPECT_TRUE(why.empty()) << why;
    // Bytes that are no supported image, and a PNG cut short, both give no picture with a reason
    // in `why`.
    EXPECT_EQ(Transcode({'G', 'I', 'F', '8'}, PictureFormat::kJpeg, 80, why).format,
              PictureFormat::kNone);
    EXPECT_FALSE(why.empty());
    why.clear();
    std::vector<std::uint8_t> truncated(png.begin(), png.begin() + 40);
    EXPECT_EQ(Transcode(truncated, PictureFormat::kJpeg, 80, why).format, PictureFormat::kNone);
    EXPECT_FALSE(why.empty());
}

class Recorder : public ::testing::Test {
  protected:
    // Every file the recorder touches is put in the test's temporary folder, and the camera serial
    // is fixed so records can be checked against it.
    RecorderOptions Options() const {
        RecorderOptions options;
        options.writer.databasePath = dir / "results.db";
        options.photoPath = dir / "photo.png";
        options.statusPath = dir / "status.json";
        options.facts.method = "outline";
        options.facts.softwareVersion = "0.1.0";
        options.cameraSerial = [] { return std::string("SIM0001"); };
        return options;
    }
    // The vision module's part: a new picture file put in place.
    void NewPhoto(int shade) const {
        // The picture is written in one step, so the recorder never sees a half-written file.
        const std::vector<std::uint8_t> png = Png(shade);
        testsupport::WriteFileAtomically(dir / "photo.png", std::string(png.begin(), png.end()));
    }

    TempDir dir;
};

TEST_F(Recorder, RecordsEachAnswerWithThePictureItsMeasurementMade) {
    ResultsRecorder recorder(Options());
    // Constructing the recorder creates the log together with its key file.
    ASSERT_TRUE(testsupport::FileExists(dir / "results.db.key"));
    EXPECT_EQ(recorder.RecordEvent(RecordKind::kStart, "./core", "{}"), 1);

    // This picture is older than the vision step; only the one written between BeforeVision and
    // AfterVision belongs to the result, as the check on shade 20 below shows.
    NewPhoto(10);
    recorder.BeforeVision();
    NewPhoto(20);
    recorder.AfterVision(true, true);
    recorder.AfterScales(true);
    EXPECT_EQ(recorder.RecordMeasurement(Answer(300, 400, 200, 1250), 0, 0, "{}"), 2);

    // The vision module wrote no picture this time: the last one is not this result's.
    recorder.BeforeVision();
    // No new picture file appeared between the calls, so record 3 is stored without a picture.
    recorder.AfterVision(true, true);
    EXPECT_EQ(recorder.RecordMeasurement(Answer(0, 0, 0, 0), 1, 0, "{}"), 3);

    bool isNew = false;
    recorder.BeforeVision();
    NewPhoto(30);
    recorder.AfterVision(true, false);
    // The first automeasure result is new and is recorded as 4.
    EXPECT_EQ(recorder.RecordAutomeasure(Answer(300, 400, 200, 1250), 0, 0, "{}", isNew), 4);
    EXPECT_TRUE(isNew);
    recorder.BeforeVision();
    NewPhoto(40);
    recorder.AfterVision(true, false);
    // Off by 1 mm, this result is not new: nothing is recorded and no ID is used, so the
    // calibration becomes record 5.
    EXPECT_FALSE(recorder.RecordAutomeasure(Answer(301, 400, 200, 1250), 0, 0, "{}", isNew));
    EXPECT_FALSE(isNew);
    EXPECT_EQ(recorder.RecordCalibration(Answer(0, 0, 0, 0), "{}"), 5);
    // The status file is written here, after the answer, with the last ID and the modules' states.
    recorder.AfterAnswer();

    ResultsReader reader(dir / "results.db");
    EXPECT_TRUE(reader.VerifyAll({}).ok());
    const std::optional<Picture> picture = reader.PictureOf(2);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->format, PictureFormat::kJpeg);
    const cv::Mat shown = cv::imdecode(picture->bytes, cv::IMREAD_COLOR);
    // JPEG is lossy, so the blue channel of the kept picture is only near the shade of 20.
    EXPECT_NEAR(shown.at<cv::Vec3b>(5, 5)[0], 20, 3);
    EXPECT_EQ(reader.ById(3)->picture.format, PictureFormat::kNone);
    EXPECT_EQ(reader.ById(4)->picture.format, PictureFormat::kJpeg);
    EXPECT_EQ(reader.ById(4)->content.cameraSerial, "SIM0001");

    const std::optional<StationStatus> status = ReadStatusFile(dir / "status.json");
    ASSERT_TRUE(status);
    EXPECT_EQ(status->lastId, 5);
    EXPECT_EQ(status->camera, kModuleUp);
    EXPECT_EQ(status->scales, kModuleUp);
    ASSERT_TRUE(status->lastCalibration);
    EXPECT_EQ(status->lastCalibration->id, 5);
    EXPECT_TRUE(status->recording);

    // A recorder started afterwards knows the last calibration from the log.
    ResultsRecorder again(Options());
    // The new recorder writes nothing yet, but reads its last calibration and last ID from the
    // existing log.
    ASSERT_TRUE(again.Status().lastCalibration);
    EXPECT_EQ(again.Status().lastCalibration->id, 5);
    EXPECT_EQ(again.Status().lastId, 5);
}

TEST_F(Recorder, SaysOnceWhyNothingIsOnRecordAndRecordsAgainOnceItCan) {
    RecorderOptions options = Options();
    // The log's folder does not exist, so no record can be committed until it is created.
    options.writer.databasePath = dir / "missing/results.db";
    StdoutCapture console;
    ResultsRecorder recorder(options);
    // Each failed answer returns no ID, and the status says recording has stopped.
    EXPECT_FALSE(recorder.RecordMeasurement(Answer(300, 400, 200, 1250), 0, 0, "{}"));
    EXPECT_FALSE(recorder.RecordMeasurement(Answer(300, 400, 200, 1250), 0, 0, "{}"));
    EXPECT_FALSE(recorder.Status().recording);
    // Tick writes the status file even though nothing was recorded.
    recorder.Tick();
    EXPECT_FALSE(ReadStatusFile(dir / "status.json")->recording);

    ASSERT_EQ(mkdir((dir / "missing").c_str(), 0755), 0);
    // The failed answers took no IDs, so the first record to succeed is 1 and recording is
    // reported again.
    EXPECT_EQ(recorder.RecordMeasurement(Answer(300, 400, 200, 1250), 0, 0, "{}"), 1);
    EXPECT_TRUE(recorder.Status().recording);
    ASSERT_TRUE(console.WaitForText("Recording results again"));
    // The failure is printed once, though two answers could not be recorded.
    EXPECT_EQ(testsupport::Count(console.Text(),
                                 "ServerJson: Cannot record results, answers are STATUS false: "),
              1u)
        << console.Text();
}

}  // namespace
