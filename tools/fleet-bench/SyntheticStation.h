// A station without a core for the forwarder's tests and fleet-bench: a working directory laid out
// as the tests lay out theirs, whose settings turn the results log on and point the forwarder at
// a broker, and the results log itself, written with the results library's writer exactly as the
// core writes it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ResultRecord.h"
#include "ResultsWriter.h"
#include "StationStatus.h"

namespace fleet {

class SyntheticStation {
  public:
    // Lays out `dir` (which must exist) for the station `name` forwarding to `broker`
    // ("HOST:PORT") under the prefix "fleet"; `forwardExtra` is added to the [forward] table
    // (TOML lines). The log is created with the first record.
    SyntheticStation(std::string dir, std::string name, const std::string& broker,
                     const std::string& forwardExtra = "");
    ~SyntheticStation();
    SyntheticStation(const SyntheticStation&) = delete;
    SyntheticStation& operator=(const SyntheticStation&) = delete;

    const std::string& Dir() const { return dir_; }
    const std::string& Name() const { return name_; }
    std::string Database() const { return dir_ + "/results/results.db"; }
    std::string StatusFile() const { return dir_ + "/exchange/status.json"; }
    std::string StateFile() const { return dir_ + "/forward.state"; }
    std::string Topic(const std::string& last) const { return "fleet/" + name_ + "/" + last; }

    // Commits a record as the core does; a MEASURE unless told otherwise, with a JPEG picture of
    // `pictureBytes` bytes (none for 0). Returns it as stored.
    stationresults::Record Append(
        stationresults::RecordKind kind = stationresults::RecordKind::kMeasure,
        std::size_t pictureBytes = 0);
    // The writer, for what Append does not cover (housekeeping).
    stationresults::ResultsWriter& Writer() { return *writer_; }
    // Writes the core's health file as the core would.
    void WriteStatus(const stationresults::StationStatus& status) const;

  private:
    std::string dir_;
    std::string name_;
    std::unique_ptr<stationresults::ResultsWriter> writer_;
    int appended_ = 0;
};

}  // namespace fleet
