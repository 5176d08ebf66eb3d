// Records and logs for the results tests: a log in a temporary folder, filled with records of
// every kind, and a raw connection to change it behind the library's back.
#pragma once

#include <SQLiteCpp/Database.h>

#include <cstdint>
#include <memory>
#include <string>

#include "ResultRecord.h"
#include "ResultsWriter.h"
#include "TestSupport.h"

namespace resultstest {

// A MEASURE with every field set, its values varied by `n`.
stationresults::RecordContent Measurement(int n);
stationresults::RecordContent OfKind(stationresults::RecordKind kind, int n);
// `size` bytes that differ with `n`, as a JPEG picture.
stationresults::Picture SomePicture(int n, std::size_t size = 2000);

// A fresh log in a temporary folder.
class LogDir {
  public:
    LogDir();

    std::string Database() const { return dir_ / "results.db"; }
    std::string Key() const { return Database() + ".key"; }
    const std::string& Path() const { return dir_.path(); }
    std::unique_ptr<stationresults::ResultsWriter> Writer(
        stationresults::RetentionLimits limits = {}) const;
    // A read-write connection of its own, as someone tampering with the file would open it.
    SQLite::Database Raw() const;

    // A settable clock for the writers of this folder, starting at 2024-05-01 12:00 UTC.
    std::shared_ptr<std::int64_t> clock = std::make_shared<std::int64_t>(1714564800000);

  private:
    testsupport::TempDir dir_;
};

}  // namespace resultstest
