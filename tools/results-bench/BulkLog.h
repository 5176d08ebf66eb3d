// A large results log made quickly for the readers' benchmarks: records chained and signed as
// the writer does, but many to a transaction instead of one.
#pragma once

#include <cstdint>
#include <string>

#include "ResultRecord.h"

namespace resultsbench {

// A MEASURE record's content like the core's, varied by `n`.
stationresults::RecordContent SampleMeasurement(std::int64_t n);

// Creates the log at `databasePath` (which must not exist) holding `records` records without
// pictures, one second apart, the last stamped now. Throws on failure.
void MakeBulkLog(const std::string& databasePath, std::int64_t records);

}  // namespace resultsbench
