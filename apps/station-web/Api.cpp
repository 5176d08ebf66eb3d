/*
 * Answers the JSON API's requests by filling a Reply. Each handler parses its query or path, then
 * opens its own reader through OpenLog, and a read failure becomes a 503 through Refuse. Bad input
 * is refused with 400 before the log is opened, and a missing record gets 404. Latest hands off to
 * Record once it finds the newest measurement. Status puts a failure to read the log inside its
 * health document instead of refusing.
 */
#include "Api.h"

#include <memory>
#include <optional>

#include "CanonicalContent.h"
#include "Health.h"
#include "QueryString.h"
#include "RecordJson.h"
#include "ResultsError.h"
#include "ResultsReader.h"
#include "WebJson.h"

namespace stationweb {

namespace {

using nlohmann::json;
using stationresults::RecordQuery;
using stationresults::ResultsError;
using stationresults::ResultsReader;

// A little below INT64_MAX, so that ID + 1 never overflows.
constexpr std::int64_t kHighestId = 999999999999999999;
// How far back the newest measurement is looked for, in batches.
constexpr std::int64_t kLatestBatch = 64;
// At most 64 × 16 = 1024 of the newest records are looked through before Latest gives up.
constexpr int kLatestBatches = 16;

// The log, or a 503 answer saying why it cannot be read now.
std::unique_ptr<ResultsReader> OpenLog(const std::string& database, Reply& reply) {
    // Only ResultsError becomes the 503; the caller gets nullptr and returns with the reply
    // already filled.
    try {
        return std::make_unique<ResultsReader>(database);
    } catch (const ResultsError& error) {
        Refuse(reply, 503, std::string("the results log cannot be read now: ") + error.what());
        return nullptr;
    }
}

// IDs below 1 or above kHighestId get 400, and the caller returns on an empty result.
std::optional<std::int64_t> RecordId(const std::string& text, Reply& reply) {
    std::string error;
    const std::optional<std::int64_t> id = WholeNumber(text, 1, kHighestId, "a record ID", error);
    if (!id) {
        Refuse(reply, 400, error);
    }
    return id;
}

// An absent member gives nothing and leaves `error` alone; one that does not parse sets `error`,
// which is how the caller tells "not given" from "bad".
std::optional<std::int64_t> Time(const Query& query, const char* name, std::string& error) {
    const auto member = query.find(name);
    if (member == query.end()) {
        return std::nullopt;
    }
    const std::optional<std::int64_t> ms = stationresults::ParseUtc(member->second);
    if (!ms) {
        error = std::string(name) + " must be a UTC time such as 2024-05-01, 2024-05-01T12:00Z " +
                "or 2024-05-01T12:00:00.000Z, not \"" + Shown(member->second) + "\"";
    }
    return ms;
}

std::optional<std::int64_t> Number(const Query& query, const char* name, std::int64_t lowest,
                                   std::int64_t highest, std::string& error) {
    const auto member = query.find(name);
    if (member == query.end()) {
        return std::nullopt;
    }
    return WholeNumber(member->second, lowest, highest, name, error);
}

}  // namespace

void Send(Reply& reply, const json& body) {
    reply.status = 200;
    reply.contentType = "application/json";
    reply.body = Dump(body);
}

void Refuse(Reply& reply, int status, const std::string& message) {
    reply.status = status;
    reply.contentType = "application/json";
    reply.body = Dump(json{{"ERROR", message}});
}

void Api::Results(const Query& query, Reply& reply) const {
    std::string error;
    // All members are parsed into the one `error` before a single 400 goes out; "after" may be 0,
    // to start at the first record, while "before" is at least 1, so before − 1 stays
    // non-negative.
    const auto after = Number(query, "after", 0, kHighestId, error);
    const auto before = Number(query, "before", 1, kHighestId, error);
    const auto limit = Number(query, "limit", 1, kMaxLimit, error);
    const auto from = Time(query, "from", error);
    const auto to = Time(query, "to", error);
    // Checked only when every member parsed, so a bad value is reported before the conflict.
    if (error.empty() && after && before) {
        error = "give after or before, not both";
    }
    if (!error.empty()) {
        Refuse(reply, 400, error);
        return;
    }
    const std::unique_ptr<ResultsReader> reader = OpenLog(database_, reply);
    if (!reader) {
        return;
    }
    RecordQuery range;
    range.fromUtcMs = from;
    range.toUtcMs = to;
    const std::int64_t count = limit.value_or(kDefaultLimit);
    json records = json::array();
    try {
        if (after) {
            // The oldest `count` after the ID.
            range.fromId = *after + 1;
            // after=10 starts the scan at ID 11; the callback returns false once `count` records
            // are held, telling Scan to stop.
            reader->Scan(range, [&records, count](const stationresults::Record& record) {
                records.push_back(WebRecord(record));
                return static_cast<std::int64_t>(records.size()) < count;
            });
        } else {
            // The newest `count`, below the ID when one is given.
            range.toId = before ? std::optional<std::int64_t>(*before - 1) : std::nullopt;
            range.last = count;
            for (const stationresults::Record& record : reader->List(range)) {
                records.push_back(WebRecord(record));
            }
        }
    } catch (const ResultsError& failure) {
        Refuse(reply, 503, std::string("the results log cannot be read now: ") + failure.what());
        return;
    }
    Send(reply, records);
}

void Api::Record(const std::string& text, Reply& reply) const {
    const std::optional<std::int64_t> id = RecordId(text, reply);
    if (!id) {
        return;
    }
    const std::unique_ptr<ResultsReader> reader = OpenLog(database_, reply);
    if (!reader) {
        return;
    }
    try {
        const std::optional<stationresults::Record> record = reader->ById(*id);
        if (!record) {
            Refuse(reply, 404, "no record " + std::to_string(*id) + " in the results log");
            return;
        }
        // The verdict uses the key KeyFor finds for this log, and VerdictJson puts the key's
        // source beside it.
        const TrustedKey key = KeyFor(database_);
        json body = WebRecord(*record);
        body["VERIFICATION"] = VerdictJson(reader->VerifyRecord(*id, key.options), key.source);
        Send(reply, body);
    } catch (const ResultsError& failure) {
        Refuse(reply, 503, std::string("the results log cannot be read now: ") + failure.what());
    }
}

void Api::Picture(const std::string& text, const std::string& ifNoneMatch, Reply& reply) const {
    const std::optional<std::int64_t> id = RecordId(text, reply);
    if (!id) {
        return;
    }
    const std::unique_ptr<ResultsReader> reader = OpenLog(database_, reply);
    if (!reader) {
        return;
    }
    try {
        const std::optional<stationresults::Record> record = reader->ById(*id);
        if (!record || !record->picture.sha256) {
            Refuse(reply, 404, "no picture of record " + std::to_string(*id));
            return;
        }
        // The picture's digest names its bytes: a page that has them is not sent them again.
        const std::string tag = "\"" + stationresults::Hex(*record->picture.sha256) + "\"";
        reply.Header("ETag", tag);
        if (ifNoneMatch == tag) {
            reply.status = 304;
            return;
        }
        const std::optional<stationresults::Picture> picture = reader->PictureOf(*id);
        // The record still names a digest, so a missing picture here means its bytes were pruned.
        if (!picture) {
            Refuse(reply, 404, "the picture of record " + std::to_string(*id) + " has been pruned");
            return;
        }
        reply.status = 200;
        reply.body.assign(picture->bytes.begin(), picture->bytes.end());
        reply.contentType =
            picture->format == stationresults::PictureFormat::kPng ? "image/png" : "image/jpeg";
    } catch (const ResultsError& failure) {
        Refuse(reply, 503, std::string("the results log cannot be read now: ") + failure.what());
    }
}

void Api::Latest(Reply& reply) const {
    const std::unique_ptr<ResultsReader> reader = OpenLog(database_, reply);
    if (!reader) {
        return;
    }
    try {
        // Starting one above the last ID makes the first batch end at LastId, and the loop never
        // asks for IDs below 1.
        std::int64_t below = reader->LastId() + 1;
        for (int batch = 0; batch < kLatestBatches && below > 1; ++batch) {
            RecordQuery range;
            range.toId = below - 1;
            range.last = kLatestBatch;
            const std::vector<stationresults::Record> records = reader->List(range);
            // Each batch is walked from its end and the first measurement met wins; Record then
            // reopens the log and answers with that record and its verdict.
            for (auto record = records.rbegin(); record != records.rend(); ++record) {
                if (stationresults::IsMeasurement(record->content.kind)) {
                    Record(std::to_string(record->id), reply);
                    return;
                }
            }
            if (records.empty()) {
                break;
            }
            // The next batch ends just below this batch's first record: with LastId 200, the first
            // batch ends at 200 and, if it starts at 137, the second ends at 136.
            below = records.front().id;
        }
        Refuse(reply, 404, "no measurement among the newest records");
    } catch (const ResultsError& failure) {
        Refuse(reply, 503, std::string("the results log cannot be read now: ") + failure.what());
    }
}

void Api::Status(Reply& reply) const {
    LogFacts facts;
    // A log that cannot be opened or read still yields a 200 health document, with the failure in
    // facts.problem.
    try {
        ResultsReader reader(database_);
        facts = ReadLogFacts(reader);
    } catch (const ResultsError& error) {
        facts.problem = error.what();
    }
    Send(reply, HealthDocument(statusFile_, database_, facts, NowUtcMs()));
}

}  // namespace stationweb
