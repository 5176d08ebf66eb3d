// The subcommands of station-results, each over an open reader, writing to `out`; each returns
// the program's exit status.
#pragma once

#include <optional>
#include <ostream>
#include <string>

#include "ResultsReader.h"

namespace stationresultscli {

enum ExitStatus {
    kDone = 0,
    // verify: something failed to verify; the others: no such record or picture.
    kFailed = 1,
    kUsage = 2,
};

enum class ExportFormat { kCsv, kJsonLines };

int List(stationresults::ResultsReader& reader, const stationresults::RecordQuery& query, bool json,
         std::ostream& out);
int Show(stationresults::ResultsReader& reader, std::int64_t id, bool json,
         const stationresults::VerifyOptions& verify, std::ostream& out);
int SavePicture(stationresults::ResultsReader& reader, std::int64_t id, const std::string& path);
// `keySource` says in words where the trusted key came from, if from anywhere.
int Verify(stationresults::ResultsReader& reader, const stationresults::VerifyOptions& options,
           const std::string& keySource, std::ostream& out);
int Export(stationresults::ResultsReader& reader, const stationresults::RecordQuery& query,
           ExportFormat format, std::ostream& out);
int Info(stationresults::ResultsReader& reader, std::ostream& out);

}  // namespace stationresultscli
