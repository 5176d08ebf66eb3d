// The forwarder: follows the results log and sends every record after the last one the broker
// acknowledged, in ID order, while it is connected; keeps that ID durably in its state file (the
// log's hold file for it); sends the station's status and heartbeat. One thread, one poll loop:
// the broker's socket, the log's folder (inotify), the stop signal and its own timers.
//
// Store and forward: the results log itself is the store. Whatever the broker has not
// acknowledged stays in the log (the core never prunes past the hold file) and is sent again after
// a reconnection or a restart of either program, in ID order; a record can arrive twice only
// where QoS 1 allows it (sent, taken, and the acknowledgement lost with the connection), and a
// consumer drops those by ID.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <unordered_map>

#include "AckWindow.h"
#include "ForwardSettings.h"
#include "ForwardState.h"
#include "LogWatch.h"
#include "Messages.h"
#include "MqttLink.h"
#include "ResultsReader.h"

namespace stationforward {

// The consumer's name in the results log.
inline constexpr const char* kConsumerName = "station-forward";

// Exit statuses besides 0 (stopped when asked) and 2 (settings).
inline constexpr int kFailed = 1;
inline constexpr int kNotRegistered = 3;

struct ForwarderOptions {
    ForwardSettings settings;
    // The password, read from the settings' password file.
    std::string password;
    // Records in flight at most, and their pictures' bytes at most (one record always goes).
    std::size_t window = 100;
    std::size_t windowBytes = std::size_t{8} << 20;
    // How often the log is looked at without news from inotify.
    std::chrono::milliseconds fallbackPoll = std::chrono::seconds(2);
    // How often at most the acknowledged ID is written to storage while it moves: what a forwarder
    // killed without warning sends again, besides what was in flight.
    std::chrono::milliseconds stateFlushPeriod = std::chrono::milliseconds(100);
    // The wait before reconnecting: doubling from the first to the longest, with jitter.
    std::chrono::milliseconds firstRetry = std::chrono::seconds(1);
    std::chrono::milliseconds longestRetry = std::chrono::seconds(30);
};

// Whether the log names this forwarder's state file as a consumer's hold file.
bool IsRegistered(const stationresults::LogSummary& summary, const std::string& stateFile);

class Forwarder {
  public:
    explicit Forwarder(ForwarderOptions options);

    // Runs until `stopFd` (a signalfd) becomes readable; returns the exit status.
    int Run(int stopFd);

  private:
    using Clock = std::chrono::steady_clock;

    // One turn of the loop: the log, the connection, the timers; the exit status when the
    // forwarder must end.
    std::optional<int> Step(Clock::time_point now);
    // Looks at the log again after a change of its files.
    void Look();
    // Waits for the next thing to do; false when asked to stop.
    bool Wait(int stopFd);

    // The retry delays after failures.
    class Backoff {
      public:
        Backoff(std::chrono::milliseconds first, std::chrono::milliseconds longest);
        std::chrono::milliseconds Next();
        void Reset() { next_ = first_; }

      private:
        std::chrono::milliseconds first_;
        std::chrono::milliseconds longest_;
        std::chrono::milliseconds next_;
        std::minstd_rand random_;
    };

    // The log: opened, checked against the state, registered. Nothing when the forwarder must
    // end (its status).
    std::optional<int> EnsureLog(Clock::time_point now);
    void CheckLogFile();
    void CloseLog(const std::string& problem);

    // Sends records while the window has room and the log may hold more.
    void Pump();
    bool HasRoom() const;
    // Until the broker has taken a record on this connection, one message at a time: a broker
    // that refuses a message may close the connection at once (mosquitto does), and a message
    // sent behind the refused one turns that close into a reset that loses the refusal's reason.
    bool MaySend() const;
    std::optional<std::vector<stationresults::Record>> ReadBatch(std::size_t count);
    bool SendRecord(const stationresults::Record& record);
    // The record's picture as stored, or nothing: none, pruned, unreadable or not the one the
    // record's digest names (the last two with a line).
    std::optional<stationresults::Picture> PictureToSend(const stationresults::Record& record);
    bool SendSkipped(std::int64_t fromId, std::int64_t toId, const std::string& problem);
    // Queues a message, dropping the connection when it cannot; its packet ID.
    std::optional<int> Publish(const std::string& topic, const std::string& payload, int qos,
                               bool retain);
    std::optional<int> Publish(const std::string& topic, const void* data, std::size_t size,
                               int qos, bool retain, bool* tooLarge);

    void HandleLinkEvents(Clock::time_point now);
    // After a failure: `connectionProblem` when the connection itself failed, not one message.
    void Reconnect(Clock::time_point now, const std::string& problem, bool connectionProblem);
    void SendHeartbeat(Clock::time_point now);
    void FlushState(Clock::time_point now, bool force);
    void Stop();

    // Console lines: progress on standard output, problems on standard error.
    void Say(const std::string& line);
    void Warn(const std::string& line);

    Clock::time_point Deadline(Clock::time_point now) const;

    ForwarderOptions options_;
    const ForwardSettings& settings_;
    Topics topics_;
    MqttLink link_;
    LogWatch watch_;
    Backoff backoff_;
    Clock::time_point started_;

    std::unique_ptr<stationresults::ResultsReader> reader_;
    // The log file the reader has open; another file at the path means another log.
    std::pair<dev_t, ino_t> logFile_{};
    Clock::time_point nextLogTry_;
    std::string logProblem_;

    ForwardState state_;
    ForwardState written_;
    bool stateKnown_ = false;
    Clock::time_point lastFlush_;
    std::string flushProblem_;

    AckWindow window_;
    std::size_t windowBytes_ = 0;
    std::unordered_map<int, std::string> topicOf_;
    // The pictures' bytes of the records in flight.
    std::map<std::int64_t, std::size_t> bytesOf_;
    // The log may hold records after the last one read.
    bool mayHaveMore_ = true;
    // After a change of the log's files: when to look, and how many looks are left.
    std::optional<Clock::time_point> nextLook_;
    std::size_t look_ = 0;
    Clock::time_point nextFallback_;

    std::optional<Clock::time_point> nextConnect_;
    std::optional<Clock::time_point> connectedAt_;
    // The problems said since records last got through.
    std::set<std::string> said_;
    // The next connection is worth a line.
    bool announce_ = true;
    std::optional<Clock::time_point> nextHeartbeat_;
    // The broker has taken a record on this connection.
    bool recordTaken_ = false;
    bool pictureTooLargeSaid_ = false;
};

}  // namespace stationforward
