/*
 * Builds a station's working directory and writes records into its results log, in place of the
 * core. The constructor lays the directory out through stationdir, creates results/, appends the
 * [results] and [forward] tables to configs/appconfig.toml and only then opens a ResultsWriter on
 * the database path, so the settings exist before any record does. Append fills a RecordContent
 * with both clocks, made-up coordinates and an optional filler JPEG and hands it to that writer. A
 * running count of appended records makes each record's values differ from the last.
 */
#include "SyntheticStation.h"

#include <sys/stat.h>
#include <chrono>
#include <ctime>
#include <fstream>
#include <stdexcept>
#include <utility>

#include "StationDir.h"

namespace fleet {

namespace {

using stationresults::RecordKind;

// Nanoseconds on CLOCK_MONOTONIC, which does not jump when the wall time is set; the seconds are
// widened to 64 bits before scaling so the product cannot overflow.
std::int64_t MonotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Milliseconds since the Unix epoch by the system clock: the wall time a record carries beside its
// monotonic stamp.
std::int64_t UtcMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

SyntheticStation::SyntheticStation(std::string dir, std::string name, const std::string& broker,
                                   const std::string& forwardExtra)
    : dir_(std::move(dir)), name_(std::move(name)) {
    // The directory is laid out before anything is added to it; the settings file below is opened
    // in append mode, so whatever it already holds is kept and the new tables follow it.
    stationdir::LayOut(dir_, stationdir::DefaultSettings(), "");
    // mkdir also fails when results/ already exists, so a directory can be set up as a station
    // only once.
    if (mkdir((dir_ + "/results").c_str(), 0750) != 0) {
        throw std::runtime_error("cannot create " + dir_ + "/results");
    }
    std::ofstream settings(dir_ + "/configs/appconfig.toml", std::ios::app);
    settings << "\n[results]\ndatabase = \"results/results.db\"\n"
             << "\n[forward]\nbroker = \"" << broker << "\"\nstation = \"" << name_
             << "\"\nprefix = \"fleet\"\nstate = \"forward.state\"\n"
             << forwardExtra << "\n";
    // flush returns the stream, whose state shows whether any write failed, including when the
    // file could not be opened.
    if (!settings.flush()) {
        throw std::runtime_error("cannot write the settings of " + dir_);
    }
    stationresults::WriterOptions options;
    options.databasePath = Database();
    writer_ = std::make_unique<stationresults::ResultsWriter>(options);
}

SyntheticStation::~SyntheticStation() = default;

stationresults::Record SyntheticStation::Append(RecordKind kind, std::size_t pictureBytes) {
    // Counts from 1, so the first record gets n = 1; n drives the varied values below.
    const int n = ++appended_;
    stationresults::RecordContent content;
    content.kind = kind;
    content.utcMs = UtcMs();
    content.monotonicNs = MonotonicNs();
    // Start and stop records carry no status; every other kind is marked successful.
    if (kind != RecordKind::kStart && kind != RecordKind::kStop) {
        content.status = true;
    }
    if (stationresults::IsMeasurement(kind)) {
        // Each value cycles with n under a different modulus, so neighbouring records differ: for
        // n = 10, x = 303, y = 410, z = 200 and w = 1260.
        content.x = 300.0 + n % 7;
        content.y = 400.0 + n % 11;
        content.z = 200.0 + n % 5;
        content.w = 1250.0 + n % 13;
    }
    content.method = "outline";
    content.parameters = R"({"DRAW_SIZE":true,"MAX_DEPTH":1500.0})";
    content.softwareVersion = "0.1.0";
    content.cameraSerial = "SIM" + name_;
    stationresults::Picture picture;
    if (pictureBytes > 0) {
        picture.format = stationresults::PictureFormat::kJpeg;
        picture.bytes.resize(pictureBytes);
        for (std::size_t i = 0; i < pictureBytes; ++i) {
            // Filler that changes with both the position and the record number, cut to 8 bits: for
            // n = 1, byte 0 is 7 >> 3 = 0 and byte 1 is 138 >> 3 = 17.
            picture.bytes[i] =
                static_cast<std::uint8_t>((i * 131 + static_cast<std::size_t>(n) * 7) >> 3);
        }
    }
    // Returns the record as the writer stored it, not the content passed in.
    return writer_->Append(content, picture);
}

void SyntheticStation::WriteStatus(const stationresults::StationStatus& status) const {
    stationresults::WriteStatusFile(StatusFile(), status);
}

}  // namespace fleet
