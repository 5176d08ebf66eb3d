// Learns of new records and of changes to the station's health as they happen, and publishes
// them to the event streams. One thread, asleep unless something changed.
//
// The core's commits write the log's write-ahead file (database + "-wal"), and the core replaces
// its health file whole: inotify on their folders wakes the watcher for those names only. A
// commit becomes visible to readers just after its last write (once it is on storage and the
// log's index is updated, which inotify does not see), so each wake-up is followed by a few
// checks over the next second. A slow poll (kFallback) covers what inotify cannot: folders that
// do not exist yet or were replaced, the core falling silent, the free space.
#pragma once

#include <sys/inotify.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "EventHub.h"
#include "Health.h"
#include "ResultsReader.h"
#include "UniqueFd.h"
#include "WebSettings.h"

namespace stationweb {

class LogWatcher {
  public:
    static constexpr std::chrono::seconds kFallback{5};
    // How often the log's summary (counts, consumers) is read again; the newest ID is followed
    // at every check.
    static constexpr std::chrono::seconds kSummaryAge{30};
    // How long a log that was read may fail to be read before it is shown as unavailable; the
    // checks that follow each change to it span this.
    static constexpr std::chrono::seconds kUnreadableGrace{1};

    // SIGINT and SIGTERM must be blocked in every thread: the watcher takes them.
    LogWatcher(const WebSettings& settings, EventHub& hub);

    // Watches until SIGINT or SIGTERM. Throws std::runtime_error when it cannot wait.
    void Run();

  private:
    using Clock = std::chrono::steady_clock;

    void AddWatches();
    // Waits for a change, a signal or `until`; false on a signal. Sets the flags for the names
    // that changed.
    bool Wait(Clock::time_point until, bool& logTouched, bool& statusTouched);
    // Reads what inotify has.
    void ReadEvents(bool& logTouched, bool& statusTouched);
    void Note(const inotify_event& event, const std::string& name, bool& logTouched,
              bool& statusTouched);
    // What the slow poll does.
    void Fallback();
    void CheckLog();
    void PublishRecords(std::int64_t lastId);
    void RefreshSummary();
    void PublishStatus();
    // Opens the reader if there is none or it reads another log. Throws ResultsError.
    void OpenReader();
    // A check failed: the log is shown as unavailable, unless it was available until less than
    // kUnreadableGrace ago.
    void Unreadable(const std::string& problem);

    std::string database_;
    std::string statusFile_;
    std::string logFolder_;
    std::string statusFolder_;
    std::string logName_;
    std::string walName_;
    std::string statusName_;
    EventHub& hub_;

    UniqueFd inotify_;
    UniqueFd signals_;
    int logWatch_ = -1;
    int statusWatch_ = -1;

    std::unique_ptr<stationresults::ResultsReader> reader_;
    // The database file the reader has open: another file at the path is another log.
    std::optional<std::pair<dev_t, ino_t>> readerFile_;
    // The log's write-ahead file was there when the reader opened it: a writer had it open.
    bool readerHadWal_ = false;
    std::optional<std::int64_t> lastPublished_;
    LogFacts facts_;
    // Since when the log, last available, has failed to be read.
    std::optional<Clock::time_point> unreadableSince_;
    Clock::time_point summaryAt_{};
    std::string lastStatus_;
};

}  // namespace stationweb
