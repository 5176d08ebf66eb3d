// station-results: reads a station's results log (lists, shows, saves pictures, verifies,
// exports). It opens the log read-only and never changes it. See apps/README.md.
#include <fstream>
#include <iostream>
#include <optional>
#include <string>

#include "CommandLine.h"
#include "Commands.h"
#include "RecordJson.h"
#include "ResultsError.h"
#include "ResultsWriter.h"
#include "SigningKey.h"

namespace {

using namespace stationresults;
using namespace stationresultscli;

// UTC as station-results takes it: 2024-05-01, 2024-05-01T12:00, 2024-05-01T12:00:00.5Z.
CLI::Validator UtcTime() {
    // CLI11 takes an empty string from a validator as success and any other text as the error to
    // show; the text is checked and left unchanged.
    return CLI::Validator(
        [](std::string& text) -> std::string {
            return ParseUtc(text) ? "" : "not a UTC time such as 2024-05-01T12:00:00: " + text;
        },
        "TIME");
}

// The options that choose records, shared by list and export.
struct Selection {
    std::optional<std::int64_t> fromId;
    std::optional<std::int64_t> toId;
    std::optional<std::string> since;
    std::optional<std::string> until;
    std::optional<std::int64_t> last;

    // list passes withLast true and export false, so only list takes --last.
    void AddTo(CLI::App& command, bool withLast) {
        command.add_option("--from-id", fromId, "the first ID")->check(CLI::NonNegativeNumber);
        command.add_option("--to-id", toId, "the last ID")->check(CLI::NonNegativeNumber);
        command.add_option("--since", since, "from this UTC time on")->check(UtcTime());
        command.add_option("--until", until, "up to this UTC time")->check(UtcTime());
        if (withLast) {
            command.add_option("--last", last, "only the newest N of them")
                ->check(CLI::PositiveNumber);
        }
    }

    // UtcTime already checked both times when parsing, so ParseUtc gives a value here; an option
    // not given leaves its part of the query empty.
    RecordQuery Query() const {
        RecordQuery query;
        query.fromId = fromId;
        query.toId = toId;
        if (since) {
            query.fromUtcMs = ParseUtc(*since);
        }
        if (until) {
            query.toUtcMs = ParseUtc(*until);
        }
        query.last = last;
        return query;
    }
};

// The key to check signatures with: the one given, else the one exported beside the log's
// default key if there is one, else the key the log names (which shows consistency only).
std::optional<PublicKey> TrustedKey(const std::string& given, const std::string& database,
                                    std::string& source) {
    std::string path = given;
    // An explicit --public-key skips the check below and goes straight to ReadPublicKeyFile.
    if (path.empty()) {
        path = PublicKeyPath(DefaultKeyPath(database));
        std::ifstream exported(path);
        // This only tests whether the exported file opens; ReadPublicKeyFile reads it below. When
        // it does not open there is no trusted key, and `source` says the check then shows only
        // that the log agrees with itself.
        if (!exported) {
            source =
                "the key the log itself names (give --public-key to check against a "
                "trusted copy)";
            return std::nullopt;
        }
    }
    source = "the public key " + path;
    return ReadPublicKeyFile(path);
}

}  // namespace

// Every failure the tool can meet ends in one of its exit statuses; only a lack of memory could
// throw past here, and the usual abort reports that best.
// NOLINTNEXTLINE(bugprone-exception-escape)
int main(int argc, char* argv[]) {
    CLI::App app(
        "Reads the results log of a box-dimensioning station, read-only.\nExit status: 0 done "
        "(verify: everything verifies), 1 something failed to verify, or no such record, or the "
        "log cannot be read, 2 wrong arguments.",
        "station-results");
    stationcli::Standardise(app);
    // Starts at the STATION_RESULTS_DATABASE default, which --database replaces.
    std::string database = STATION_RESULTS_DATABASE;
    app.add_option("--database", database, "the results log")->capture_default_str();
    app.require_subcommand(1);
    // --database may also follow the command.
    app.fallthrough();

    Selection listed;
    bool listJson = false;
    CLI::App* list = app.add_subcommand("list", "lists records as a table, or as JSON lines");
    listed.AddTo(*list, true);
    list->add_flag("--json", listJson, "one JSON object per line");

    // Only one subcommand runs, so show and picture share `id`, show and verify share `publicKey`,
    // and picture and export share `output`.
    std::int64_t id = 0;
    bool showJson = false;
    std::string publicKey;
    CLI::App* show = app.add_subcommand("show", "shows one record, and whether it verifies");
    show->add_option("ID", id, "the record's ID")->required()->check(CLI::PositiveNumber);
    show->add_flag("--json", showJson, "as one JSON object");
    show->add_option("--public-key", publicKey, "the station's exported public key");

    std::string output;
    CLI::App* picture = app.add_subcommand("picture", "saves a record's picture");
    picture->add_option("ID", id, "the record's ID")->required()->check(CLI::PositiveNumber);
    picture->add_option("-o,--output", output, "the file to write")->required();

    bool noPictures = false;
    CLI::App* verify = app.add_subcommand(
        "verify", "checks the chain, the signatures and the pictures; exit 0 when all verify");
    verify->add_option("--public-key", publicKey, "the station's exported public key");
    verify->add_flag("--no-pictures", noPictures, "leaves the pictures unchecked");

    Selection exported;
    std::string format = "csv";
    CLI::App* exportCommand = app.add_subcommand("export", "writes records as CSV or JSON lines");
    exported.AddTo(*exportCommand, false);
    exportCommand->add_option("--format", format, "csv or json (JSON lines)")
        ->check(CLI::IsMember({"csv", "json"}))
        ->capture_default_str();
    exportCommand->add_option("-o,--output", output,
                              "the file to write (default: standard output)");

    CLI::App* info = app.add_subcommand("info", "counts, counters, pruning and consumers");

    // A status from Parse means parsing has already settled the outcome, and main returns it
    // without opening the log.
    if (const auto status = stationcli::Parse(app, argc, argv)) {
        return *status;
    }
    try {
        // Opening the reader, or any command below, may throw ResultsError; the catch prints it on
        // standard error and exits with status 1.
        ResultsReader reader(database);
        if (list->parsed()) {
            return List(reader, listed.Query(), listJson, std::cout);
        }
        // TrustedKey fills this for show and verify; only verify passes it on to be reported.
        std::string keySource;
        if (show->parsed()) {
            // show always checks the picture, while verify checks it unless --no-pictures is
            // given.
            VerifyOptions options{TrustedKey(publicKey, database, keySource), true};
            return Show(reader, id, showJson, options, std::cout);
        }
        if (picture->parsed()) {
            return SavePicture(reader, id, output);
        }
        if (verify->parsed()) {
            VerifyOptions options{TrustedKey(publicKey, database, keySource), !noPictures};
            return Verify(reader, options, keySource, std::cout);
        }
        if (exportCommand->parsed()) {
            // --format is limited to csv or json, so anything but csv means JSON lines.
            const ExportFormat chosen =
                format == "csv" ? ExportFormat::kCsv : ExportFormat::kJsonLines;
            if (output.empty()) {
                return Export(reader, exported.Query(), chosen, std::cout);
            }
            // Binary, so line ends are written exactly as Export gives them; trunc replaces any
            // earlier contents.
            std::ofstream file(output, std::ios::binary | std::ios::trunc);
            return Export(reader, exported.Query(), chosen, file);
        }
        if (info->parsed()) {
            return Info(reader, std::cout);
        }
    } catch (const ResultsError& error) {
        std::cerr << "station-results: " << error.what() << "\n";
        return kFailed;
    }
    // Reached only if no branch above took the parsed subcommand.
    return kUsage;
}
