/*
 * Implements the station-results commands on an open ResultsReader: list, show, save a picture,
 * verify, export and summarise the log. Each writes to the stream it is given and returns kDone or
 * kFailed. A failure that stops a command goes to standard error through Fail, prefixed with the
 * program's name. List and Export pass records through Scan with a callback that hands back
 * whether the output stream is still good.
 */
#include "Commands.h"

#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>

#include "RecordJson.h"
#include "RecordText.h"

namespace stationresultscli {

using namespace stationresults;

namespace {

int Fail(const std::string& message) {
    std::cerr << "station-results: " << message << "\n";
    return kFailed;
}

// ID 0 stands for the log as a whole: "the log: ..." rather than "record 12: ...".
std::string Describe(const VerifyFailure& failure) {
    return (failure.id == 0 ? std::string("the log") : "record " + std::to_string(failure.id)) +
           ": " + failure.what;
}

}  // namespace

int List(ResultsReader& reader, const RecordQuery& query, bool json, std::ostream& out) {
    if (!json) {
        out << TableHeader() << "\n";
    }
    // Text output gets one table row per record after the header; JSON output gets one compact
    // document per line.
    reader.Scan(query, [&](const Record& record) {
        out << (json ? RecordToJson(record).dump() : TableRow(record)) << "\n";
        return static_cast<bool>(out);
    });
    return kDone;
}

int Show(ResultsReader& reader, std::int64_t id, bool json, const VerifyOptions& verify,
         std::ostream& out) {
    const std::optional<Record> record = reader.ById(id);
    if (!record) {
        return Fail("no record " + std::to_string(id) + " in " + reader.DatabasePath());
    }
    const RecordVerdict verdict = reader.VerifyRecord(id, verify);
    // Reads "yes", or "NO, " followed by the failure's text, or "NO, not found" when the verdict
    // fails without a failure.
    const std::string verified =
        verdict.ok() ? "yes" : "NO, " + (verdict.failure ? verdict.failure->what : "not found");
    if (json) {
        nlohmann::json document = RecordToJson(*record);
        // The JSON form carries only the boolean; the failure text and the pruned-picture note
        // appear in the text form only.
        document["VERIFIED"] = verdict.ok();
        out << document.dump() << "\n";
    } else {
        WriteMembers(out, *record);
        out << "VERIFIED: " << verified << (verdict.picturePruned ? " (picture pruned)" : "")
            << "\n";
    }
    return kDone;
}

int SavePicture(ResultsReader& reader, std::int64_t id, const std::string& path) {
    const std::optional<Record> record = reader.ById(id);
    if (!record) {
        return Fail("no record " + std::to_string(id) + " in " + reader.DatabasePath());
    }
    // The record's format is checked before PictureOf, so a record that never had a picture is
    // told apart from one whose picture was pruned.
    if (record->picture.format == PictureFormat::kNone) {
        return Fail("record " + std::to_string(id) + " has no picture");
    }
    const std::optional<Picture> picture = reader.PictureOf(id);
    if (!picture) {
        return Fail("the picture of record " + std::to_string(id) + " has been pruned");
    }
    // trunc overwrites an existing file. A file that failed to open ignores the write, and the
    // check after close catches both a failed open and a failed write.
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(picture->bytes.data()),
               static_cast<std::streamsize>(picture->bytes.size()));
    file.close();
    if (!file) {
        return Fail("cannot write " + path);
    }
    return kDone;
}

int Verify(ResultsReader& reader, const VerifyOptions& options, const std::string& keySource,
           std::ostream& out) {
    const VerifyReport report = reader.VerifyAll(options);
    // The key is printed even when verification fails, so the output shows which key the failure
    // was judged against.
    out << "signatures checked against " << keySource << " (" << Hex(report.key) << ")\n";
    if (!report.ok()) {
        out << "FAILED at " << Describe(*report.failure) << "\n";
        // The count of records verified before the failure.
        out << report.recordsChecked << " records verified before it\n";
        return kFailed;
    }
    out << "verified " << report.recordsChecked << " records, " << report.picturesChecked
        << " pictures (" << report.picturesPruned << " pruned)\n";
    return kDone;
}

int Export(ResultsReader& reader, const RecordQuery& query, ExportFormat format,
           std::ostream& out) {
    if (format == ExportFormat::kCsv) {
        // CSV rows end in CRLF, as RFC 4180 has them; JSON lines end in a bare LF.
        out << CsvHeader() << "\r\n";
    }
    reader.Scan(query, [&](const Record& record) {
        if (format == ExportFormat::kCsv) {
            out << CsvRow(record) << "\r\n";
        } else {
            out << RecordToJson(record).dump() << "\n";
        }
        return static_cast<bool>(out);
    });
    // Flushing before the check makes buffered write failures show in the stream's state.
    out.flush();
    return out ? kDone : Fail("cannot write the export");
}

int Info(ResultsReader& reader, std::ostream& out) {
    const LogSummary summary = reader.Summary();
    out << "database: " << reader.DatabasePath() << "\n";
    out << "created: " << FormatUtc(summary.identity.createdUtcMs) << "\n";
    out << "public key: " << Hex(summary.identity.publicKey) << "\n";
    out << "records: " << summary.records;
    // The ID range is printed only when there are records.
    if (summary.records > 0) {
        out << " (IDs " << summary.firstId << " to " << summary.lastId << ")";
    }
    out << "\n";
    out << "pictures: " << summary.pictures << ", " << summary.pictureBytes << " bytes\n";
    out << "pruned: records up to ID " << summary.anchor.recordId << ", pictures up to ID "
        << summary.anchor.pictureId << "\n";
    out << "counters: " << summary.counters.measurements << " measurements, "
        << summary.counters.calibrations << " calibrations, "
        << summary.counters.configurationChanges << " configuration changes\n";
    for (const Consumer& consumer : summary.consumers) {
        // A hold with no taken ID is reported through its problem text, as holding every record.
        const Hold hold = ReadHold(consumer);
        out << "consumer " << consumer.name << " (" << consumer.holdFile << "): "
            << (hold.takenId ? "has taken up to ID " + std::to_string(*hold.takenId)
                             : hold.problem + ", holds everything")
            << "\n";
    }
    return kDone;
}

}  // namespace stationresultscli
