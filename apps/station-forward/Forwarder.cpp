/*
 * Runs the forwarder as a single-threaded loop. Run loads the acknowledged ID, then alternates
 * Step, which does whatever is due at the current time, with Wait, which polls the stop
 * descriptor, the log watch and the broker socket until the earliest deadline. Acknowledgements
 * move the AckWindow and state_.acknowledged, and FlushState writes that ID to the state file at
 * most once per flush period unless forced. A closed or refusing connection resets the window to
 * the acknowledged ID and schedules a reconnect after a jittered, doubling delay. Stop marks the
 * station offline, collects the last acknowledgements and forces a final flush.
 */
#include "Forwarder.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>

#include "Health.h"
#include "RecordJson.h"
#include "ResultsError.h"

namespace stationforward {

namespace {

// The waits between the looks at the log after its files changed (ms), the first at once: a commit
// is seen by readers once it is on storage, a moment after the write that inotify reports.
constexpr int kLooksMs[] = {0, 1, 2, 4, 8, 16, 32, 64, 128, 256, 512};
// There are eleven delays summing to 1023 ms, so the fast looks after one change stop about a
// second after it.
constexpr std::size_t kLooks = sizeof kLooksMs / sizeof kLooksMs[0];

// A connection that lasted this long was a good one: the next failure starts the waits afresh.
constexpr auto kStableConnection = std::chrono::seconds(30);
// How long a stop waits for the broker to take what is in flight.
constexpr auto kGoodbye = std::chrono::seconds(2);
// libmosquitto keeps the connection alive (pings) and gives up slow attempts when it is called;
// a second is often enough for both.
constexpr auto kLinkCare = std::chrono::seconds(1);

std::int64_t UtcNowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

LinkOptions LinkOptionsOf(const ForwarderOptions& options) {
    const ForwardSettings& settings = options.settings;
    LinkOptions link;
    link.host = settings.brokerHost;
    link.port = settings.brokerPort;
    link.clientId = "station-forward-" + settings.station;
    link.caFile = settings.caFile;
    link.certFile = settings.certFile;
    link.keyFile = settings.keyFile;
    link.username = settings.username;
    link.password = options.password;
    link.willTopic = TopicsOf(settings.prefix, settings.station).status;
    link.willPayload = StatusMessage(false, settings.station, "connection lost", 0).dump();
    link.sendMaximum = static_cast<int>(options.window);
    return link;
}

std::string Seconds(std::chrono::milliseconds delay) {
    // Rounds to tenths: 1549 ms gives (1549 + 50) / 100 = 15, so "1.5 s"; 1550 ms gives 16, so
    // "1.6 s".
    const auto tenths = (delay.count() + 50) / 100;
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " s";
}

}  // namespace

// Both the name and the hold file must match, so a forwarder registered with another state file
// does not count.
bool IsRegistered(const stationresults::LogSummary& summary, const std::string& stateFile) {
    return std::any_of(summary.consumers.begin(), summary.consumers.end(),
                       [&stateFile](const stationresults::Consumer& consumer) {
                           return consumer.name == kConsumerName && consumer.holdFile == stateFile;
                       });
}

Forwarder::Backoff::Backoff(std::chrono::milliseconds first, std::chrono::milliseconds longest)
    : first_(first),
      longest_(longest),
      next_(first),
      random_(static_cast<std::uint_fast32_t>(getpid() ^ UtcNowMs())) {}

std::chrono::milliseconds Forwarder::Backoff::Next() {
    // A fifth either way, so that the stations of a site that lost its broker do not all come
    // back in the same instant.
    std::uniform_real_distribution<double> spread(0.8, 1.2);
    // With next_ at 1000 ms the delay falls between 800 and 1200 ms and next_ becomes 2000 ms;
    // once next_ reaches longest_, the spread can still return up to a fifth more than longest_.
    const auto delay = std::chrono::milliseconds(
        static_cast<std::int64_t>(static_cast<double>(next_.count()) * spread(random_)));
    next_ = std::min(longest_, next_ * 2);
    return delay;
}

Forwarder::Forwarder(ForwarderOptions options)
    : options_(std::move(options)),
      settings_(options_.settings),
      topics_(TopicsOf(settings_.prefix, settings_.station)),
      link_(LinkOptionsOf(options_)),
      watch_(settings_.database),
      backoff_(options_.firstRetry, options_.longestRetry) {}

int Forwarder::Run(int stopFd) {
    started_ = Clock::now();
    try {
        // An unreadable or malformed state file is only warned about and leaves state_ at ID 0
        // with no log; a missing file does the same silently.
        if (const std::optional<ForwardState> state = ReadState(settings_.stateFile)) {
            state_ = *state;
        }
    } catch (const StateError& error) {
        Warn(std::string(error.what()) + ": forwarding from the log's first record");
    }
    Say("station " + settings_.station + ": forwarding the results log " + settings_.database +
        " to the broker at " + link_.Broker() + (settings_.Tls() ? " over TLS" : "") + ", topics " +
        settings_.prefix + "/" + settings_.station + "/...; state in " + settings_.stateFile);

    // Every timer starts due now, so the first Step opens the log and connects at once, while the
    // fallback look waits a full period.
    const Clock::time_point now = Clock::now();
    nextConnect_ = now;
    nextFallback_ = now + options_.fallbackPoll;
    nextLogTry_ = now;
    lastFlush_ = now;
    while (true) {
        if (const std::optional<int> status = Step(Clock::now())) {
            Stop();
            return *status;
        }
        if (!Wait(stopFd)) {
            Stop();
            return 0;
        }
    }
}

std::optional<int> Forwarder::Step(Clock::time_point now) {
    if (const std::optional<int> status = EnsureLog(now)) {
        return status;
    }
    // Clearing nextConnect_ before Connect makes one schedule yield one attempt; only Reconnect
    // sets the next one.
    if (link_.Idle() && nextConnect_ && now >= *nextConnect_) {
        nextConnect_.reset();
        link_.Connect();
    }
    HandleLinkEvents(now);
    // The periodic look covers changes the watch missed: it lets Pump try again, checks the log
    // file and refreshes the watch.
    if (now >= nextFallback_) {
        mayHaveMore_ = true;
        CheckLogFile();
        watch_.Refresh();
        nextFallback_ = now + options_.fallbackPoll;
    }
    if (nextLook_ && now >= *nextLook_) {
        Look();
    }
    Pump();
    FlushState(now, false);
    if (link_.Connected() && nextHeartbeat_ && now >= *nextHeartbeat_ && MaySend()) {
        SendHeartbeat(now);
    }
    return std::nullopt;
}

// A look that sends something, a link that is not connected, or the eleventh look ends the
// sequence.
void Forwarder::Look() {
    const std::int64_t before = window_.LastSent();
    mayHaveMore_ = true;
    Pump();
    // Found, or not to be sent now: the next change or the slow look finds the rest.
    if (window_.LastSent() != before || !link_.Connected() || ++look_ >= kLooks) {
        nextLook_.reset();
    } else {
        // Delays accumulate from the previous scheduled time, so the looks fall at 0, 1, 3, 7, 15
        // and up to 1023 ms after the change.
        nextLook_ = *nextLook_ + std::chrono::milliseconds(kLooksMs[look_]);
    }
}

bool Forwarder::Wait(int stopFd) {
    const Clock::time_point now = Clock::now();
    // Rounding up makes a deadline 0.3 ms away wait 1 ms instead of spinning at 0; a deadline
    // already past gives 0.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(Deadline(now) - now);
    pollfd fds[3] = {
        {stopFd, POLLIN, 0},
        {watch_.Fd(), POLLIN, 0},
        {link_.Socket(), static_cast<short>(POLLIN | (link_.WantsWrite() ? POLLOUT : 0)), 0},
    };
    poll(fds, 3, static_cast<int>(std::max<std::int64_t>(0, wait.count())));
    if ((fds[0].revents & POLLIN) != 0) {
        return false;
    }
    // Only a change that the watch actually drains restarts the fast looks from the first delay.
    if ((fds[1].revents & POLLIN) != 0 && watch_.Drain()) {
        nextLook_ = Clock::now();
        look_ = 0;
    }
    // Service runs on every pass, even with no events, so the link can keep itself alive; errors
    // and hangups are passed as readable.
    link_.Service((fds[2].revents & (POLLIN | POLLERR | POLLHUP)) != 0,
                  (fds[2].revents & POLLOUT) != 0);
    return true;
}

Forwarder::Clock::time_point Forwarder::Deadline(Clock::time_point now) const {
    // The loop sleeps at most a minute or until the next fallback look, and each pending duty
    // below can only shorten that.
    Clock::time_point deadline = std::min(nextFallback_, now + std::chrono::minutes(1));
    const auto sooner = [&deadline](Clock::time_point at) { deadline = std::min(deadline, at); };
    if (link_.Idle() && nextConnect_) {
        sooner(*nextConnect_);
    }
    if (!link_.Idle()) {
        sooner(now + kLinkCare);
    }
    if (nextLook_) {
        sooner(*nextLook_);
    }
    if (!reader_) {
        sooner(nextLogTry_);
    }
    if (state_.acknowledged != written_.acknowledged) {
        sooner(lastFlush_ + options_.stateFlushPeriod);
    }
    if (link_.Connected() && nextHeartbeat_ && MaySend()) {
        sooner(*nextHeartbeat_);
    }
    return deadline;
}

void Forwarder::HandleLinkEvents(Clock::time_point now) {
    for (const LinkEvent& event : link_.TakeEvents()) {
        switch (event.kind) {
            case LinkEvent::Kind::kConnected:
                connectedAt_ = now;
                if (announce_) {
                    announce_ = false;
                    Say("connected to the broker at " + link_.Broker() +
                        (said_.empty() ? "" : " again") + "; sending the records after " +
                        std::to_string(state_.acknowledged));
                }
                // The window restarts from the stored ID on each connection, since messages in
                // flight on the previous connection are not counted as taken.
                window_.Reset(state_.acknowledged);
                windowBytes_ = 0;
                bytesOf_.clear();
                topicOf_.clear();
                mayHaveMore_ = true;
                recordTaken_ = false;
                Publish(topics_.status,
                        StatusMessage(true, settings_.station, "", UtcNowMs()).dump(), 1, true);
                nextHeartbeat_ = now;
                break;
            case LinkEvent::Kind::kClosed:
                Reconnect(now,
                          event.problem.empty()
                              ? "the broker at " + link_.Broker() + " closed the connection"
                              : event.problem,
                          true);
                break;
            case LinkEvent::Kind::kAcknowledged: {
                window_.Acknowledged(event.mid);
                topicOf_.erase(event.mid);
                const std::int64_t through = window_.Through();
                // Through() only rises above the stored ID when an acknowledgement completes the
                // front record; acknowledgements of the status or heartbeat leave it unchanged.
                if (through > state_.acknowledged) {
                    state_.acknowledged = through;
                    // Byte counts of records now covered leave the window total, smallest record
                    // ID first.
                    while (!bytesOf_.empty() && bytesOf_.begin()->first <= through) {
                        windowBytes_ -= bytesOf_.begin()->second;
                        bytesOf_.erase(bytesOf_.begin());
                    }
                    // Records get through: a problem met from now on is news again.
                    backoff_.Reset();
                    said_.clear();
                    recordTaken_ = true;
                }
                break;
            }
            case LinkEvent::Kind::kRefused: {
                const auto topic = topicOf_.find(event.mid);
                const std::string what =
                    topic == topicOf_.end() ? "a message" : "the message on " + topic->second;
                // A refused message drops the connection at once and is not a connection problem,
                // so the reconnect after it is not announced.
                link_.Drop();
                Reconnect(now,
                          "the broker at " + link_.Broker() + " refused " + what + ": " +
                              event.problem + " (see its access rules for " + settings_.prefix +
                              "/" + settings_.station + "/#)",
                          false);
                // The events after a refusal belong to the dropped connection.
                link_.TakeEvents();
                return;
            }
        }
    }
}

void Forwarder::Reconnect(Clock::time_point now, const std::string& problem,
                          bool connectionProblem) {
    // A connection that held for 30 s resets the doubling and the remembered problems, so its
    // failure warns again and retries after the first delay.
    if (connectedAt_ && now - *connectedAt_ >= kStableConnection) {
        backoff_.Reset();
        said_.clear();
    }
    connectedAt_.reset();
    const std::chrono::milliseconds delay = backoff_.Next();
    // Each problem is said once, however often the forwarder tries again, until records get
    // through or a connection holds.
    if (said_.insert(problem).second) {
        // A connection that comes back after this is news; one that is refused a message is not.
        announce_ = announce_ || connectionProblem;
        Warn(problem + "; trying again in " + Seconds(delay) +
             ", then at growing intervals of up to " +
             std::to_string(
                 std::chrono::duration_cast<std::chrono::seconds>(options_.longestRetry).count()) +
             " s");
    }
    // Records sent but not acknowledged are forgotten here, so the window restarts from
    // state_.acknowledged on the next connection.
    window_.Reset(state_.acknowledged);
    windowBytes_ = 0;
    bytesOf_.clear();
    topicOf_.clear();
    nextHeartbeat_.reset();
    nextConnect_ = now + delay;
}

void Forwarder::SendHeartbeat(Clock::time_point now) {
    // Without a readable log, the heartbeat still goes out, reporting the acknowledged ID as the
    // last one.
    std::int64_t lastId = state_.acknowledged;
    if (reader_) {
        try {
            lastId = reader_->LastId();
        } catch (const stationresults::ResultsError&) {
            // The next look at the log reports what is wrong with it.
        }
    }
    const auto uptime = std::chrono::duration_cast<std::chrono::seconds>(now - started_).count();
    const Health health = GatherHealth(settings_.database, settings_.statusFile, uptime, lastId,
                                       state_.acknowledged, UtcNowMs());
    Publish(topics_.heartbeat, HeartbeatMessage(health, settings_.station).dump(), 0, true);
    // Each heartbeat is timed from its own sending: with 30 seconds, one goes out every 30 s while
    // connected.
    nextHeartbeat_ = now + std::chrono::seconds(settings_.heartbeatSeconds);
}

void Forwarder::FlushState(Clock::time_point now, bool force) {
    // Nothing is written while stateKnown_ is false or the state is unchanged; otherwise a write
    // happens at most once per stateFlushPeriod unless forced.
    if (!stateKnown_ || state_ == written_ ||
        (!force && now - lastFlush_ < options_.stateFlushPeriod)) {
        return;
    }
    // lastFlush_ moves even when the write fails, so a failing write is retried one period later
    // rather than on every pass.
    lastFlush_ = now;
    try {
        WriteState(settings_.stateFile, state_);
        written_ = state_;
        flushProblem_.clear();
    } catch (const StateError& error) {
        // The hold stays where it was, which keeps the records; the next flush tries again.
        if (flushProblem_ != error.what()) {
            flushProblem_ = error.what();
            Warn("cannot keep the acknowledged record ID: " + flushProblem_);
        }
    }
}

void Forwarder::Stop() {
    if (link_.Connected()) {
        Publish(topics_.status,
                StatusMessage(false, settings_.station, "stopped", UtcNowMs()).dump(), 1, true);
        link_.Close(kGoodbye);
        for (const LinkEvent& event : link_.TakeEvents()) {
            if (event.kind == LinkEvent::Kind::kAcknowledged) {
                window_.Acknowledged(event.mid);
            }
        }
        // Acknowledgements that arrive during the goodbye raise the stored ID before the forced
        // flush, so the next run does not resend those records.
        state_.acknowledged = std::max(state_.acknowledged, window_.Through());
    }
    link_.Drop();
    FlushState(Clock::now(), true);
    Say("stopped; the broker has taken every record up to " + std::to_string(state_.acknowledged));
}

void Forwarder::Say(const std::string& line) {
    std::cout << "station-forward: " << line << std::endl;
}

void Forwarder::Warn(const std::string& line) {
    std::cerr << "station-forward: " << line << std::endl;
}

}  // namespace stationforward
