// The forwarder's side of the results log: opening it and checking it against the state, reading
// the records after the last one sent, and sending each as its messages.
#include <sys/stat.h>

#include "CanonicalContent.h"
#include "Forwarder.h"
#include "RecordJson.h"
#include "ResultsError.h"
#include "Retention.h"

namespace stationforward {

namespace {

using stationresults::Record;
using stationresults::ResultsError;

// The device and inode pair names the file itself, not its path, so a log moved into place at the
// same path compares unequal; nothing when stat fails for any reason.
std::optional<std::pair<dev_t, ino_t>> FileOf(const std::string& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
        return std::nullopt;
    }
    return std::make_pair(info.st_dev, info.st_ino);
}

}  // namespace

// Does nothing while a reader is open or before nextLogTry_; it returns a status only when the
// state file cannot be written or registration fails, and any other failure just waits for the
// next try.
std::optional<int> Forwarder::EnsureLog(Clock::time_point now) {
    if (reader_ || now < nextLogTry_) {
        return std::nullopt;
    }
    // Set before trying, so a log that is still missing or unreadable is tried again once per
    // fallbackPoll, not on every turn.
    nextLogTry_ = now + options_.fallbackPoll;
    const std::string& database = settings_.database;
    std::unique_ptr<stationresults::ResultsReader> reader;
    stationresults::LogSummary summary;
    std::optional<std::pair<dev_t, ino_t>> file;
    try {
        // A missing path goes through the same catch as a failing reader, so both become one
        // waiting line.
        file = FileOf(database);
        if (!file) {
            throw ResultsError("there is no file " + database + " yet");
        }
        reader = std::make_unique<stationresults::ResultsReader>(database);
        summary = reader->Summary();
    } catch (const ResultsError& error) {
        // Warns only when the problem's text changes: a log missing for hours gives one line, not
        // one per try.
        if (logProblem_ != error.what()) {
            logProblem_ = error.what();
            Warn("waiting for the results log: " + logProblem_);
        }
        return std::nullopt;
    }
    logProblem_.clear();
    logFile_ = *file;

    // The log's identity is its databaseId in hex; it is what state_.log holds.
    const std::string log =
        stationresults::Hex(summary.identity.databaseId.data(), summary.identity.databaseId.size());
    // An empty state_.log means no log was forwarded yet, and any log is taken. A different one
    // starts over: acknowledged 500 of log A becomes 0 of log B, and sending resumes at record 1.
    if (!state_.log.empty() && state_.log != log) {
        Warn("the results log at " + database +
             " is another log than the one forwarded so far: forwarding it from its first record");
        state_ = {0, log};
    } else if (state_.acknowledged > summary.lastId) {
        Warn("the results log at " + database + " ends at record " +
             std::to_string(summary.lastId) + ", but the broker has already taken records up to " +
             std::to_string(state_.acknowledged) +
             ": it was put back from an older copy; forwarding from record " +
             std::to_string(summary.lastId + 1) + ", an ID that consumers have seen before");
        state_.acknowledged = summary.lastId;
    }
    state_.log = log;
    try {
        // The state is on storage before registering and before any send; without it the hold file
        // would not protect what is unacknowledged, so the forwarder ends.
        WriteState(settings_.stateFile, state_);
    } catch (const StateError& error) {
        Warn(std::string("cannot keep the acknowledged record ID: ") + error.what());
        return kFailed;
    }
    // written_ now matches the file on storage.
    written_ = state_;
    stateKnown_ = true;

    // Registration happens only when the summary names no consumer with this state file as its
    // hold file; a failure ends with kNotRegistered.
    if (!IsRegistered(summary, settings_.stateFile)) {
        try {
            stationresults::RegisterConsumer(database, kConsumerName, settings_.stateFile);
        } catch (const ResultsError& error) {
            Warn("not registered as a consumer of the results log " + database +
                 ", so the core could prune records before they are forwarded, and cannot register "
                 "itself (" +
                 error.what() +
                 "): run `station-forward --dir WORKDIR --register` as the core's user");
            return kNotRegistered;
        }
        Say("registered as the consumer \"" + std::string(kConsumerName) +
            "\" of the results log; its hold file is " + settings_.stateFile);
    }
    reader_ = std::move(reader);
    // Whatever was in flight belongs to the log as it was.
    window_.Reset(state_.acknowledged);
    // Byte counts and packet topics of the old log are dropped with its window, and mayHaveMore_
    // lets Pump read from acknowledged + 1.
    windowBytes_ = 0;
    bytesOf_.clear();
    topicOf_.clear();
    mayHaveMore_ = true;
    Say((summary.records == 0 ? std::string("the results log holds no records yet")
                              : "the results log holds records " + std::to_string(summary.firstId) +
                                    " to " + std::to_string(summary.lastId)) +
        "; the broker has taken those up to " + std::to_string(state_.acknowledged));
    return std::nullopt;
}

// A gone or different file closes the reader; EnsureLog then opens whatever is at the path, and
// checks its identity.
void Forwarder::CheckLogFile() {
    if (!reader_) {
        return;
    }
    const auto file = FileOf(settings_.database);
    if (!file) {
        CloseLog("the results log " + settings_.database + " is gone");
    } else if (*file != logFile_) {
        CloseLog("the results log " + settings_.database + " was replaced");
    }
}

void Forwarder::CloseLog(const std::string& problem) {
    reader_.reset();
    // Now, so the next EnsureLog tries at once instead of waiting out fallbackPoll.
    nextLogTry_ = Clock::now();
    Warn(problem);
}

bool Forwarder::MaySend() const {
    return recordTaken_ || link_.Unacknowledged() == 0;
}

// The byte limit binds only with records in flight: with windowBytes at 8 MiB a 12 MiB picture
// still goes alone, and nothing follows it until it leaves the window.
bool Forwarder::HasRoom() const {
    return MaySend() && window_.InFlight() < options_.window &&
           (windowBytes_ < options_.windowBytes || window_.InFlight() == 0);
}

void Forwarder::Pump() {
    while (reader_ && link_.Connected() && mayHaveMore_ && HasRoom()) {
        const std::int64_t before = window_.LastSent();
        // Before the broker takes a record on this connection, one at a time; after, the window's
        // free slots: window 100 with 30 in flight reads 70, or 8 with pictures.
        const std::size_t room = recordTaken_ ? options_.window - window_.InFlight() : 1;
        // With pictures, few at a time: each brings its picture along.
        const std::size_t count = settings_.pictures ? std::min<std::size_t>(room, 8) : room;
        const std::optional<std::vector<Record>> batch = ReadBatch(count);
        if (!batch) {
            return;
        }
        for (const Record& record : *batch) {
            if (!HasRoom()) {
                return;
            }
            // A gap: LastSent 41 and record 45 send one skipped message for 42 to 44 first, which
            // moves LastSent to 44.
            const std::int64_t expected = window_.LastSent() + 1;
            if (record.id > expected &&
                !SendSkipped(expected, record.id - 1,
                             "not in the results log (pruned before they were forwarded, or "
                             "removed)")) {
                return;
            }
            if (!SendRecord(record)) {
                return;
            }
        }
        // Nothing new, or the end of the log reached.
        if (window_.LastSent() == before || (!batch->empty() && batch->size() < count)) {
            mayHaveMore_ = false;
        }
    }
}

// Reads up to `count` records after LastSent; when that fails, it narrows to the next ID alone.
// Nothing means stop pumping: the log was closed or the connection dropped.
std::optional<std::vector<Record>> Forwarder::ReadBatch(std::size_t count) {
    const std::int64_t after = window_.LastSent();
    try {
        return reader_->After(after, count);
    } catch (const ResultsError&) {
        // A record that cannot be read, or the log itself: the record's ID tells which.
    }
    std::optional<std::int64_t> next;
    try {
        // A failure here is the log's, not one record's, so the reader is closed and reopened
        // later.
        next = reader_->NextId(after);
    } catch (const ResultsError& error) {
        CloseLog("cannot read the results log " + settings_.database + ": " + error.what());
        return std::nullopt;
    }
    // An empty batch with LastSent unchanged makes Pump stop.
    if (!next) {
        return std::vector<Record>();
    }
    try {
        const std::optional<Record> record = reader_->ById(*next);
        return record ? std::vector<Record>{*record} : std::vector<Record>();
    } catch (const ResultsError& error) {
        const std::string problem =
            "record " + std::to_string(*next) + " cannot be read: " + error.what();
        Warn(problem + "; it is skipped");
        // The range starts at after + 1, so it also covers any gap before the bad record: after 41
        // with record 44 unreadable sends one skipped message for 42 to 44.
        if (!SendSkipped(after + 1, *next, problem)) {
            return std::nullopt;
        }
        return std::vector<Record>();
    }
}

// A read failure or a digest mismatch gives nothing, with a warning; a picture with no bytes is
// returned as it is, with no warning and unchecked, and SendRecord treats it as pruned.
std::optional<stationresults::Picture> Forwarder::PictureToSend(const Record& record) {
    std::optional<stationresults::Picture> picture;
    std::string problem;
    try {
        picture = reader_->PictureOf(record.id);
    } catch (const ResultsError& error) {
        problem = std::string("cannot be read: ") + error.what();
    }
    // The picture is a file beside the log, outside what the record's signature covers: one whose
    // bytes are not those the record's digest names would reach the consumer as that record's.
    if (picture && !picture->bytes.empty() &&
        stationresults::Sha256(picture->bytes.data(), picture->bytes.size()) !=
            record.picture.sha256) {
        problem = "is not the one the record names (its SHA-256 differs)";
        picture.reset();
    }
    // Only this record's picture is at fault: the result goes on without it, as without a
    // picture pruned already, and the line says so once for each such picture.
    if (!problem.empty()) {
        Warn("the picture of record " + std::to_string(record.id) + " " + problem +
             "; the result is sent without it");
    }
    return picture;
}

bool Forwarder::SendRecord(const Record& record) {
    std::vector<int> mids;
    std::size_t bytes = 0;
    // Pictures go only when the settings ask for them and the record has one.
    if (settings_.pictures && record.picture.format != stationresults::PictureFormat::kNone) {
        const std::optional<stationresults::Picture> picture = PictureToSend(record);
        // A picture pruned already goes without; the result still names its digest.
        if (picture && !picture->bytes.empty()) {
            bool tooLarge = false;
            // The picture is queued before its result, both at QoS 1, and both packet IDs go to
            // the window under the record's ID.
            const std::optional<int> mid =
                Publish(topics_.Picture(record.id), picture->bytes.data(), picture->bytes.size(), 1,
                        false, &tooLarge);
            if (mid) {
                mids.push_back(*mid);
                bytes = picture->bytes.size();
            } else if (!tooLarge) {
                return false;
            } else if (!pictureTooLargeSaid_) {
                pictureTooLargeSaid_ = true;
                Warn("the broker takes no message as large as the picture of record " +
                     std::to_string(record.id) + " (" + std::to_string(picture->bytes.size()) +
                     " bytes): such records go without their pictures");
            }
        }
    }
    // Results and other records differ in topic and message shape.
    const bool result = IsResult(record);
    const std::optional<int> mid = Publish(result ? topics_.result : topics_.events,
                                           (result ? ResultMessage(record, settings_.station)
                                                   : EventMessage(record, settings_.station))
                                               .dump(),
                                           1, false);
    if (!mid) {
        return false;
    }
    mids.push_back(*mid);
    window_.Sent(record.id, mids);
    // Only a picture actually queued counts toward windowBytes_, kept by record ID in bytesOf_.
    if (bytes > 0) {
        windowBytes_ += bytes;
        bytesOf_[record.id] = bytes;
    }
    return true;
}

// One events message covers the whole range, and the window takes toId as sent, so the next record
// expected is toId + 1.
bool Forwarder::SendSkipped(std::int64_t fromId, std::int64_t toId, const std::string& problem) {
    const std::optional<int> mid = Publish(
        topics_.events, SkippedMessage(fromId, toId, problem, settings_.station).dump(), 1, false);
    if (!mid) {
        return false;
    }
    window_.Sent(toId, {*mid});
    return true;
}

std::optional<int> Forwarder::Publish(const std::string& topic, const std::string& payload, int qos,
                                      bool retain) {
    return Publish(topic, payload.data(), payload.size(), qos, retain, nullptr);
}

// Packet IDs map to topics only at QoS above 0, the only ones acknowledged. A failure while
// connected drops the link and reconnects as a connection problem, unless the broker reported the
// message too large; the string overload passes no flag, so every failure it meets counts.
std::optional<int> Forwarder::Publish(const std::string& topic, const void* data, std::size_t size,
                                      int qos, bool retain, bool* tooLarge) {
    std::string problem;
    const std::optional<int> mid = link_.Publish(topic, data, size, qos, retain, problem, tooLarge);
    if (mid) {
        if (qos > 0) {
            topicOf_[*mid] = topic;
        }
        return mid;
    }
    // A link that went down says so in its events; one that is up and cannot send is dropped,
    // unless the broker only takes no message this large.
    if (link_.Connected() && (tooLarge == nullptr || !*tooLarge)) {
        link_.Drop();
        Reconnect(Clock::now(),
                  "lost the connection to the broker at " + link_.Broker() + ": " + problem, true);
    }
    return std::nullopt;
}

}  // namespace stationforward
