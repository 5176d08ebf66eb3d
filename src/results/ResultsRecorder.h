// The core's side of the results log: what the request server calls to put each answer on record
// before it answers, and to keep the station's health status. Used by the server's thread alone.
//
// The road of a MEASURE with the log on: BeforeVision, the vision wait, AfterVision (a new picture
// file starts its conversion on a worker thread while the scales are asked), the scales wait,
// AfterScales, then RecordMeasurement with the response as built (it waits for the picture and
// commits); the server adds the ID to the response, or answers "STATUS":false without one when
// nothing was committed, writes the response, and then calls AfterAnswer (pruning, checkpoints,
// the status file) and Tick once per pass.
//
// A record that cannot be committed (a full disk, a broken or missing database, a missing key)
// is reported in one console line, once for as long as the same reason stands; the recorder
// tries again at the next record, and reports when it records again.
#pragma once

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "AnswerRecords.h"
#include "ResultNovelty.h"
#include "ResultsWriter.h"
#include "StationStatus.h"

namespace stationresults {

struct RecorderOptions {
    WriterOptions writer;
    PictureFormat picture = PictureFormat::kJpeg;
    int jpegQuality = 80;
    // The core's picture of each measurement (PhotoPath).
    std::string photoPath;
    std::string statusPath;
    NoveltyRule novelty;
    StationFacts facts;
    // Read at each record: the camera's serial number becomes known once the camera is open.
    std::function<std::string()> cameraSerial;
    // The modules switched off on the command line.
    bool cameraDisabled = false;
    bool scalesDisabled = false;
};

class ResultsRecorder {
  public:
    // Opens the log at once, to make the key at first start; a log that cannot be opened yet is
    // reported and tried again at the first record.
    explicit ResultsRecorder(RecorderOptions options);
    ~ResultsRecorder();
    ResultsRecorder(const ResultsRecorder&) = delete;
    ResultsRecorder& operator=(const ResultsRecorder&) = delete;

    // Around the vision wait of a MEASURE (`eager`: convert its picture while the scales are
    // asked) or of an automeasure cycle (the picture is converted only for a new result).
    void BeforeVision();
    void AfterVision(bool answered, bool eager);
    void AfterScales(bool answered);

    // Each returns the committed record's ID, or nothing when it could not be committed.
    std::optional<std::int64_t> RecordMeasurement(const nlohmann::json& document, int reason,
                                                  int weightReason, const std::string& parameters);
    // An automeasure result: nothing as well when it is not new (see ResultNovelty.h); `isNew`
    // tells the two apart.
    std::optional<std::int64_t> RecordAutomeasure(const nlohmann::json& document, int reason,
                                                  int weightReason, const std::string& parameters,
                                                  bool& isNew);
    std::optional<std::int64_t> RecordCalibration(const nlohmann::json& document,
                                                  const std::string& parameters);
    std::optional<std::int64_t> RecordConfiguration(RecordKind kind, const nlohmann::json& document,
                                                    const nlohmann::json& before,
                                                    const nlohmann::json& after);
    std::optional<std::int64_t> RecordEvent(RecordKind kind, const std::string& detail,
                                            const std::string& parameters);

    // After the answer is out: prunes and checkpoints the log, and brings the status up to date.
    void AfterAnswer();
    // Once per pass: rewrites the status file when it is due.
    void Tick();

    const StationStatus& Status() const { return status_; }

  private:
    struct Conversion {
        Picture picture;
        // Why there is no picture, when there is none.
        std::string why;
    };

    std::optional<Record> Commit(RecordContent content, const std::string& parameters,
                                 const Picture& picture);
    Picture TakePicture();
    void StartConversion();
    void Report(const std::string& problem);
    void WriteStatus(bool force);

    RecorderOptions options_;
    std::unique_ptr<ResultsWriter> writer_;
    // The picture file as it was before the vision wait, and whether the wait brought a new one.
    std::optional<std::pair<std::uint64_t, std::uint64_t>> photoBefore_;
    bool newPhoto_ = false;
    std::future<Conversion> conversion_;
    std::string conversionProblem_;
    // The last automeasure result on record.
    std::optional<RecordContent> lastAutomeasure_;
    // The problem last reported, so that the same one is not repeated every pass.
    std::string reported_;
    std::vector<std::string> holdProblems_;
    StationStatus status_;
    StationStatus written_;
    bool statusProblemReported_ = false;
};

}  // namespace stationresults
