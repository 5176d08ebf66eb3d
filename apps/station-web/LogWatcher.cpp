/*
 * Runs the watcher's single loop: inotify and a signal descriptor are polled together, and inotify
 * events are reduced to two flags, log touched and health file touched, which drive CheckLog and
 * PublishStatus. CheckLog follows the log's newest ID through a ResultsReader that is reopened
 * when another file sits at the path or a writer appears. It then publishes each new record with
 * its verification, or, when the log appeared, went backwards or ran far ahead, a "resync".
 * PublishStatus rebuilds the health document on every call but publishes it only when it differs
 * apart from its timestamp. The slow fallback pass sends the hub's heartbeat, places lost watches
 * again and refreshes the summary.
 */
#include "LogWatcher.h"

#include <poll.h>
#include <sys/inotify.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>

#include "ResultsError.h"
#include "WebJson.h"

namespace stationweb {

namespace {

// After a change to the log, when to look again for the commit it belongs to.
constexpr std::array<std::chrono::milliseconds, 4> kFollowUps = {
    std::chrono::milliseconds(10), std::chrono::milliseconds(50), std::chrono::milliseconds(250),
    std::chrono::milliseconds(1000)};

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
}

// The part after the last slash, or the whole path when there is none; it is compared with the
// names inotify reports for entries in the watched folder.
std::string NameOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Device and inode identify the file itself, so a new file created at the same path compares
// unequal; nothing when stat fails, for instance when the file does not exist.
std::optional<std::pair<dev_t, ino_t>> FileOf(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return std::nullopt;
    }
    return std::make_pair(info.st_dev, info.st_ino);
}

// Turns a negative descriptor from a system call into std::runtime_error carrying errno's text;
// otherwise the UniqueFd takes it.
UniqueFd Checked(int fd, const char* what) {
    if (fd < 0) {
        throw std::runtime_error(std::string("cannot make ") + what + ": " + std::strerror(errno));
    }
    return UniqueFd(fd);
}

// The signals are delivered through this descriptor only while they are blocked in every thread;
// otherwise their default action ends the process.
UniqueFd SignalFd() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return Checked(::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK), "a signal descriptor");
}

// The wait until `at`, for poll(): at least 0 ms, rounded up.
int MillisUntil(std::chrono::steady_clock::time_point at) {
    const auto left = at - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) {
        return 0;
    }
    // Rounded up so that poll does not wake just before `at`, find it not yet reached and spin on
    // 0 ms waits; 2.3 ms left gives 3.
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

}  // namespace

// Both descriptors are made here, and a failure throws from Checked. The write-ahead file's name
// is the database's name plus "-wal".
LogWatcher::LogWatcher(const WebSettings& settings, EventHub& hub)
    : database_(settings.database),
      statusFile_(settings.statusFile),
      logFolder_(FolderOf(settings.database)),
      statusFolder_(FolderOf(settings.statusFile)),
      logName_(NameOf(settings.database)),
      walName_(NameOf(settings.database) + "-wal"),
      statusName_(NameOf(settings.statusFile)),
      hub_(hub),
      inotify_(Checked(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK), "an inotify descriptor")),
      signals_(SignalFd()) {}

void LogWatcher::AddWatches() {
    // IN_ONLYDIR makes the watch fail unless the path is a folder; IN_DELETE_SELF and IN_MOVE_SELF
    // report the folder itself going, after which inotify sends IN_IGNORED for the watch.
    constexpr std::uint32_t kFolderGone = IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
    constexpr std::uint32_t kLogMask =
        IN_MODIFY | IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_CLOSE_WRITE | kFolderGone;
    constexpr std::uint32_t kStatusMask = IN_MOVED_TO | IN_CLOSE_WRITE | IN_CREATE | kFolderGone;
    // A watch of -1 is not placed yet or was lost; Fallback calls this again, so a folder that
    // appears later is watched then.
    if (logWatch_ < 0) {
        logWatch_ = ::inotify_add_watch(inotify_.get(), logFolder_.c_str(), kLogMask);
        if (logWatch_ >= 0) {
            // Whatever happened while the folder was not watched.
            CheckLog();
        }
    }
    if (statusWatch_ < 0) {
        // One folder for both gives one watch, its mask the union of the two.
        statusWatch_ =
            ::inotify_add_watch(inotify_.get(), statusFolder_.c_str(), kStatusMask | IN_MASK_ADD);
    }
}

void LogWatcher::ReadEvents(bool& logTouched, bool& statusTouched) {
    // The descriptor is non-blocking, so the loop ends once read returns -1 after every queued
    // event has been taken.
    alignas(inotify_event) char buffer[8192];
    ssize_t n = 0;
    while ((n = ::read(inotify_.get(), buffer, sizeof buffer)) > 0) {
        for (ssize_t at = 0; at < n;) {
            inotify_event event{};
            // Each record is a fixed header followed by `len` bytes of NUL-padded name; the header
            // is copied out rather than read in place, and `at` moves by header plus `len` to the
            // next record.
            std::memcpy(&event, buffer + at, sizeof event);
            const std::string name =
                event.len > 0 ? std::string(buffer + at + sizeof event) : std::string();
            at += static_cast<ssize_t>(sizeof event + event.len);
            Note(event, name, logTouched, statusTouched);
        }
    }
}

void LogWatcher::Note(const inotify_event& event, const std::string& name, bool& logTouched,
                      bool& statusTouched) {
    // When the log and the health file share a folder both watches hold the same descriptor, so
    // one IN_IGNORED resets both and AddWatches places them again.
    if ((event.mask & IN_IGNORED) != 0) {
        // The folder went away; the fallback poll watches it again once it is back.
        logWatch_ = event.wd == logWatch_ ? -1 : logWatch_;
        statusWatch_ = event.wd == statusWatch_ ? -1 : statusWatch_;
        return;
    }
    // The flags are only ever set, never cleared, so all events drained in one wait add up; events
    // for other names in the same folders are ignored.
    logTouched = logTouched || (event.wd == logWatch_ && (name == logName_ || name == walName_));
    statusTouched = statusTouched || (event.wd == statusWatch_ && name == statusName_);
}

void LogWatcher::OpenReader() {
    const auto file = FileOf(database_);
    const bool wal = FileOf(database_ + "-wal").has_value();
    // A log read while no writer had it open is read as it stood then (ResultsSchema.h): once a
    // writer is back, it is read afresh.
    if (reader_ && file == readerFile_ && (readerHadWal_ || !wal)) {
        return;
    }
    // The old reader is dropped first; if the new one throws, reader_ stays empty and readerFile_
    // unchanged, so the next check tries again.
    reader_.reset();
    reader_ = std::make_unique<stationresults::ResultsReader>(database_);
    readerFile_ = file;
    readerHadWal_ = wal;
}

// The reader is dropped at once, so the next check opens a new one. With a grace of 1 s, a first
// failure at 0 s keeps the shown facts, and a failure at 1.2 s with no success in between marks
// the log unavailable.
void LogWatcher::Unreadable(const std::string& problem) {
    reader_.reset();
    const Clock::time_point now = Clock::now();
    if (facts_.available) {
        // A writer that opens the log, or restarts its write-ahead file, can leave a reader that
        // may not write the shared index unable to read for a moment: the log stays shown as it
        // was while the follow-up checks try a new reader.
        if (!unreadableSince_) {
            unreadableSince_ = now;
        }
        if (now - *unreadableSince_ < kUnreadableGrace) {
            return;
        }
    }
    // PublishStatus sends the emptied facts only if the document changed.
    facts_ = LogFacts{false, problem, {}};
    PublishStatus();
}

void LogWatcher::CheckLog() {
    const bool wasAvailable = facts_.available;
    std::int64_t lastId = 0;
    try {
        OpenReader();
        lastId = reader_->LastId();
    } catch (const stationresults::ResultsError& error) {
        Unreadable(error.what());
        return;
    }
    unreadableSince_.reset();
    // With lastPublished_ at 100 and kBacklog 64, a newest ID of 132 (32 ahead) is published
    // record by record, while 133 or 90 makes a resync.
    if (!lastPublished_ || !wasAvailable || lastId < *lastPublished_ ||
        lastId - *lastPublished_ > static_cast<std::int64_t>(EventHub::kBacklog / 2)) {
        // At start nothing is news; after that, a log that appeared, went back (another log
        // at the path) or ran far ahead is shown afresh by the pages.
        const bool news = lastPublished_.has_value();
        lastPublished_ = lastId;
        RefreshSummary();
        if (news) {
            hub_.Publish("resync", "{}");
        }
        PublishStatus();
        return;
    }
    // An unchanged newest ID publishes nothing, not even the status.
    if (lastId > *lastPublished_) {
        PublishRecords(lastId);
        PublishStatus();
    }
}

void LogWatcher::PublishRecords(std::int64_t lastId) {
    const TrustedKey key = KeyFor(database_);
    try {
        // lastPublished_ moves on with each record sent, so if reading fails partway the next
        // check starts after the last record that was published.
        for (const stationresults::Record& record :
             reader_->After(*lastPublished_, static_cast<std::size_t>(lastId - *lastPublished_))) {
            nlohmann::json event = WebRecord(record);
            event["VERIFICATION"] =
                VerdictJson(reader_->VerifyRecord(record.id, key.options), key.source);
            hub_.Publish("record", Dump(event));
            lastPublished_ = record.id;
        }
    } catch (const stationresults::ResultsError& error) {
        Unreadable(error.what());
        return;
    }
    // Between full refreshes the summary is patched from the IDs alone: a first ID of 0 becomes 1,
    // and RECORDS is last minus first plus one, so first 1 and last 130 give 130. The other counts
    // wait for the next refresh after kSummaryAge.
    stationresults::LogSummary& summary = facts_.summary;
    summary.lastId = *lastPublished_;
    summary.firstId = summary.firstId == 0 ? 1 : summary.firstId;
    summary.records = summary.lastId - summary.firstId + 1;
    if (Clock::now() - summaryAt_ > kSummaryAge) {
        RefreshSummary();
    }
}

// Without a reader the old facts stay. With one, a read failure here becomes unavailable facts
// through ReadLogFacts, without going through Unreadable.
void LogWatcher::RefreshSummary() {
    if (reader_) {
        facts_ = ReadLogFacts(*reader_);
        summaryAt_ = Clock::now();
    }
}

// UTC_MS differs on every call, so it is left out of the comparison, or every pass would publish;
// the text sent still carries it.
void LogWatcher::PublishStatus() {
    nlohmann::json document = HealthDocument(statusFile_, database_, facts_, NowUtcMs());
    nlohmann::json compared = document;
    compared.erase("UTC_MS");
    std::string text = Dump(compared);
    if (text != lastStatus_) {
        lastStatus_ = std::move(text);
        hub_.PublishStatus(Dump(document));
    }
}

// An interrupted poll counts as a wake-up with nothing to read. A signal wins over inotify events
// that arrived in the same wake-up, which are then left unread.
bool LogWatcher::Wait(Clock::time_point until, bool& logTouched, bool& statusTouched) {
    pollfd fds[2] = {{inotify_.get(), POLLIN, 0}, {signals_.get(), POLLIN, 0}};
    if (::poll(fds, 2, MillisUntil(until)) < 0 && errno != EINTR) {
        throw std::runtime_error(std::string("cannot wait for changes: ") + std::strerror(errno));
    }
    if ((fds[1].revents & POLLIN) != 0) {
        return false;
    }
    if ((fds[0].revents & POLLIN) != 0) {
        ReadEvents(logTouched, statusTouched);
    }
    return true;
}

void LogWatcher::Run() {
    AddWatches();
    CheckLog();
    PublishStatus();
    // The list only ever holds now plus the increasing kFollowUps delays, so its front is always
    // the earliest.
    std::vector<Clock::time_point> followUps;
    Clock::time_point fallback = Clock::now() + kFallback;
    while (true) {
        bool logTouched = false;
        bool statusTouched = false;
        if (!Wait(followUps.empty() ? fallback : std::min(fallback, followUps.front()), logTouched,
                  statusTouched)) {
            return;
        }
        const Clock::time_point now = Clock::now();
        // Several follow-ups overdue at once, say after a slow check, cause one CheckLog, not one
        // each.
        const bool followUpDue = !followUps.empty() && followUps.front() <= now;
        while (!followUps.empty() && followUps.front() <= now) {
            followUps.erase(followUps.begin());
        }
        // Each change to the log restarts the series: checks come 10, 50, 250 and 1000 ms after
        // the latest change, so they span about a second, matching kUnreadableGrace.
        if (logTouched) {
            followUps.clear();
            for (const auto delay : kFollowUps) {
                followUps.push_back(now + delay);
            }
        }
        if (logTouched || followUpDue) {
            CheckLog();
        }
        if (statusTouched) {
            PublishStatus();
        }
        // The fallback runs once its time has passed, whatever woke the loop, and is scheduled
        // again from now, so a slow pass delays the next one instead of bunching them.
        if (now >= fallback) {
            fallback = now + kFallback;
            Fallback();
        }
    }
}

// The heartbeat comes first so that quiet streams write their comment. CheckLog catches records
// inotify missed. PublishStatus catches a core gone silent and changed free space, which no file
// event reports.
void LogWatcher::Fallback() {
    hub_.Heartbeat();
    AddWatches();
    CheckLog();
    if (Clock::now() - summaryAt_ > kSummaryAge) {
        RefreshSummary();
    }
    PublishStatus();
}
}  // namespace stationweb
