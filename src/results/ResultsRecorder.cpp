/*
 * Puts each of the core's answers on record through one ResultsWriter and keeps a StationStatus
 * that is written to the status file. A picture is followed across calls: BeforeVision stats the
 * photo file, and AfterVision compares inode and modification time to tell whether the vision wait
 * brought a new file. StartConversion reads the bytes at once and transcodes them on a std::async
 * worker, and TakePicture collects the result. Commit adds station facts, makes the writer if the
 * constructor could not, and turns any exception into Report. WriteStatus skips writing while
 * nothing has changed and the last write is younger than kStatusRefreshMs.
 */
#include "ResultsRecorder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include "ConsoleLine.h"
#include "PictureFiles.h"
#include "PictureTranscode.h"
#include "ResultsError.h"
#include "ResultsReader.h"

namespace stationresults {

namespace {

// Prefix of every console line the recorder prints.
constexpr const char* kTag = "ServerJson: ";

// Wall-clock milliseconds since the Unix epoch, used for the start time and status updates.
std::int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// What tells one picture file from the next: the vision module puts each one in place as a new
// file, so its inode and time change.
std::optional<std::pair<std::uint64_t, std::uint64_t>> Identity(const std::string& path) {
    struct stat info {};
    // An empty path or a failed stat gives nothing; a file absent before the wait and present
    // after it therefore counts as new.
    if (path.empty() || ::stat(path.c_str(), &info) != 0) {
        return std::nullopt;
    }
    // Modification time is folded into nanoseconds, and the pair compares by inode first, then
    // time.
    return std::make_pair(static_cast<std::uint64_t>(info.st_ino),
                          static_cast<std::uint64_t>(info.st_mtim.tv_sec) * 1000000000u +
                              static_cast<std::uint64_t>(info.st_mtim.tv_nsec));
}

std::optional<std::int64_t> IdOf(const std::optional<Record>& record) {
    return record ? std::optional<std::int64_t>(record->id) : std::nullopt;
}

}  // namespace

// Status fields are filled before the writer is made, so a failure below still leaves a complete
// status to write.
ResultsRecorder::ResultsRecorder(RecorderOptions options) : options_(std::move(options)) {
    status_.startedUtcMs = NowMs();
    status_.pid = ::getpid();
    status_.softwareVersion = options_.facts.softwareVersion;
    status_.camera = options_.cameraDisabled ? kModuleDisabled : kModuleUnknown;
    status_.scales = options_.scalesDisabled ? kModuleDisabled : kModuleUnknown;
    status_.database = options_.writer.databasePath;
    try {
        writer_ = std::make_unique<ResultsWriter>(options_.writer);
        if (writer_->KeyCreated()) {
            PrintLine(kTag + std::string("Made the key that signs the results log: ") +
                      writer_->KeyPath() + " (public key " + PublicKeyPath(writer_->KeyPath()) +
                      ")");
        }
        // A separate reader seeds lastId and the last calibration from what the log already holds.
        ResultsReader reader(options_.writer.databasePath);
        status_.lastId = reader.LastId();
        RecordQuery lastCalibration;
        lastCalibration.kind = RecordKind::kCalibrate;
        // With last set to 1 the loop runs at most once, taking the newest calibration.
        lastCalibration.last = 1;
        for (const Record& record : reader.List(lastCalibration)) {
            status_.lastCalibration =
                LastCalibration{record.id, record.content.utcMs, record.content.status == true};
        }
    } catch (const std::exception& error) {
        Report(error.what());
    }
    // Forced, so the status file is written at start whatever its last content.
    WriteStatus(true);
}

ResultsRecorder::~ResultsRecorder() {
    // Waits for a conversion still running on the worker before the members it fills are
    // destroyed.
    if (conversion_.valid()) {
        conversion_.wait();
    }
}

void ResultsRecorder::BeforeVision() {
    photoBefore_ = Identity(options_.photoPath);
    // Cleared so that a picture from an earlier measurement is never taken for this one.
    newPhoto_ = false;
}

void ResultsRecorder::AfterVision(bool answered, bool eager) {
    // A module switched off keeps kModuleDisabled whatever the wait returned.
    if (!options_.cameraDisabled) {
        status_.camera = answered ? kModuleUp : kModuleDown;
    }
    const auto now = Identity(options_.photoPath);
    // A picture left from an earlier measurement (this one wrote none) is not this one's.
    newPhoto_ = answered && now && now != photoBefore_;
    // Without `eager`, TakePicture starts the conversion when the record is committed.
    if (eager && newPhoto_) {
        StartConversion();
    }
}

void ResultsRecorder::AfterScales(bool answered) {
    if (!options_.scalesDisabled) {
        status_.scales = answered ? kModuleUp : kModuleDown;
    }
}

void ResultsRecorder::StartConversion() {
    // With no format configured, the file is never read and TakePicture gets an empty picture.
    if (options_.picture == PictureFormat::kNone) {
        return;
    }
    // Read now, while the file is this measurement's; converted beside the server's waits.
    std::optional<std::vector<std::uint8_t>> bytes;
    try {
        bytes = LoadPictureFile(options_.photoPath);
    } catch (const ResultsError& error) {
        // Kept for TakePicture to print with the record; nothing is set when LoadPictureFile just
        // returns no bytes.
        conversionProblem_ = error.what();
    }
    if (!bytes) {
        return;
    }
    const PictureFormat format = options_.picture;
    const int quality = options_.jpegQuality;
    // The worker owns the moved bytes and copies of format and quality, so it never touches
    // options_.
    conversion_ = std::async(std::launch::async, [source = std::move(*bytes), format, quality] {
        Conversion done;
        done.picture = Transcode(source, format, quality, done.why);
        return done;
    });
}

Picture ResultsRecorder::TakePicture() {
    if (newPhoto_ && !conversion_.valid()) {
        // Covers a new picture whose conversion was not started eagerly.
        StartConversion();
    }
    newPhoto_ = false;
    Picture picture;
    if (conversion_.valid()) {
        // get() leaves the future invalid, so the next record cannot take this picture again.
        Conversion done = conversion_.get();
        picture = std::move(done.picture);
        if (!done.why.empty()) {
            conversionProblem_ = done.why;
        }
    }
    // Printed once for the record concerned and then cleared.
    if (!conversionProblem_.empty()) {
        PrintLine(kTag + std::string("The result is recorded without its picture: ") +
                  conversionProblem_);
        conversionProblem_.clear();
    }
    return picture;
}

void ResultsRecorder::Report(const std::string& problem) {
    // Recording is marked false every time; the console line appears only when the problem text
    // differs from the last one reported.
    status_.recording = false;
    status_.recordingProblem = problem;
    if (problem != reported_) {
        PrintLine(kTag + std::string("Cannot record results, answers are STATUS false: ") +
                  problem);
        reported_ = problem;
    }
}

std::optional<Record> ResultsRecorder::Commit(RecordContent content, const std::string& parameters,
                                              const Picture& picture) {
    // A copy, so the camera serial read for this record never changes options_.
    StationFacts facts = options_.facts;
    if (options_.cameraSerial) {
        facts.cameraSerial = options_.cameraSerial();
    }
    AddStationFacts(content, facts, parameters);
    try {
        if (!writer_) {
            // The writer is made here when the constructor failed; if this throws, it is reported
            // below like a failed append.
            writer_ = std::make_unique<ResultsWriter>(options_.writer);
        }
        const Record record = writer_->Append(content, picture);
        // A non-empty reported_ means a problem was printed earlier, so the recovery is announced
        // once.
        if (!reported_.empty()) {
            PrintLine(kTag + std::string("Recording results again"));
            reported_.clear();
        }
        status_.recording = true;
        status_.recordingProblem.clear();
        status_.lastId = record.id;
        return record;
    } catch (const std::exception& error) {
        // Whatever the log's file holds, the answer is refused, never the core brought down.
        Report(error.what());
        return std::nullopt;
    }
}

std::optional<std::int64_t> ResultsRecorder::RecordMeasurement(const nlohmann::json& document,
                                                               int reason, int weightReason,
                                                               const std::string& parameters) {
    const Picture picture = TakePicture();
    return IdOf(Commit(MeasurementRecord(RecordKind::kMeasure, document, reason, weightReason),
                       parameters, picture));
}

std::optional<std::int64_t> ResultsRecorder::RecordAutomeasure(const nlohmann::json& document,
                                                               int reason, int weightReason,
                                                               const std::string& parameters,
                                                               bool& isNew) {
    RecordContent content =
        MeasurementRecord(RecordKind::kAutomeasure, document, reason, weightReason);
    // Compared with the last committed automeasure; the first one compares with null.
    isNew = IsNewResult(lastAutomeasure_ ? &*lastAutomeasure_ : nullptr, content, options_.novelty);
    if (!isNew) {
        // The new photo is dropped so that a later record does not pick it up.
        newPhoto_ = false;
        return std::nullopt;
    }
    const std::optional<Record> record = Commit(content, parameters, TakePicture());
    // lastAutomeasure_ moves only on a commit, so after a failed commit an equal result is tried
    // again.
    if (record) {
        lastAutomeasure_ = std::move(content);
    }
    return IdOf(record);
}

std::optional<std::int64_t> ResultsRecorder::RecordCalibration(const nlohmann::json& document,
                                                               const std::string& parameters) {
    const RecordContent content = CalibrationRecord(document);
    if (!options_.cameraDisabled) {
        // A calibration's flags set the module status directly, unless the module is switched off.
        status_.camera = content.flags.noLidar ? kModuleDown : kModuleUp;
    }
    if (!options_.scalesDisabled) {
        status_.scales = content.flags.noScales ? kModuleDown : kModuleUp;
    }
    const std::optional<Record> record = Commit(content, parameters, {});
    if (record) {
        status_.lastCalibration =
            LastCalibration{record->id, record->content.utcMs, content.status == true};
    }
    return IdOf(record);
}

std::optional<std::int64_t> ResultsRecorder::RecordConfiguration(RecordKind kind,
                                                                 const nlohmann::json& document,
                                                                 const nlohmann::json& before,
                                                                 const nlohmann::json& after) {
    // The new configuration, serialised, serves as the record's parameters.
    return IdOf(Commit(ConfigurationRecord(kind, document, before, after), after.dump(), {}));
}

std::optional<std::int64_t> ResultsRecorder::RecordEvent(RecordKind kind, const std::string& detail,
                                                         const std::string& parameters) {
    const std::optional<std::int64_t> id = IdOf(Commit(EventRecord(kind, detail), parameters, {}));
    // A stop is the last thing the core records: the status says so at once.
    WriteStatus(false);
    return id;
}

void ResultsRecorder::AfterAnswer() {
    if (writer_) {
        try {
            const Housekeeping done = writer_->Housekeep();
            // Lines are printed only when the list differs from the last one, order included.
            if (done.holdProblems != holdProblems_) {
                for (const std::string& problem : done.holdProblems) {
                    PrintLine(kTag + std::string("The results log keeps every record for ") +
                              problem);
                }
                holdProblems_ = done.holdProblems;
            }
        } catch (const std::exception& error) {
            Report(error.what());
        }
    }
    WriteStatus(false);
}

void ResultsRecorder::Tick() {
    WriteStatus(false);
}

void ResultsRecorder::WriteStatus(bool force) {
    const std::int64_t now = NowMs();
    // Force skips both tests; otherwise an unchanged state is rewritten only once the refresh
    // interval has passed.
    if (!force && status_.SameState(written_) && now - written_.updatedUtcMs < kStatusRefreshMs) {
        return;
    }
    status_.updatedUtcMs = now;
    try {
        WriteStatusFile(options_.statusPath, status_);
        // Reset so that a later failure is printed again.
        statusProblemReported_ = false;
    } catch (const ResultsError& error) {
        if (!statusProblemReported_) {
            PrintLine(kTag + std::string("Cannot write the status file: ") + error.what());
            statusProblemReported_ = true;
        }
    }
    // Updated even when the write failed, so a failed write is retried only after a change or once
    // the interval passes.
    written_ = status_;
}

}  // namespace stationresults
