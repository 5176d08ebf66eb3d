// Owns the scales' serial port and the reader thread that polls the scales about ten times a
// second, keeps the replies that are plausible and confirmed by the next, zeroes the scales when
// asked, and opens the port again, every second, while the scales are away.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "ReplyCheck.h"
#include "WeightningData.h"

namespace scalesmod {

// Whether the latest reading tells what lies on the scales now, and if not, why.
enum class Freshness {
    kFresh,
    // The port was opened at start under a second ago and no reply has counted yet.
    kStarting,
    // No reply has counted for over a second, none came, or the port is gone.
    kSilent,
    // Replies came in the last second, but none that counted.
    kImplausible,
};

struct LatestReading {
    Freshness freshness = Freshness::kSilent;
    // Meaningful when fresh.
    WeightningData reading;
    // When implausible, why the last refused reply was refused.
    std::string refusal;
};

class WeightWorker {
  public:
    WeightWorker();
    // Replies beyond `capacityKg` either way are refused.
    explicit WeightWorker(float capacityKg);
    // Stops the reader thread, then closes the port.
    ~WeightWorker();
    WeightWorker(const WeightWorker&) = delete;
    WeightWorker& operator=(const WeightWorker&) = delete;

    // Opens the port at 4800 baud 8N1, asks for zeroing and starts the reader thread. A port
    // that cannot be opened is reported and tried again every second by the reader, as after a
    // loss. False only when the reader thread cannot start.
    bool init(int comPortNumber);
    // A copy of the latest reading, taken under the lock: the reader thread keeps writing the
    // record while the caller works on its copy.
    WeightningData getWeightningData();
    // The latest reading, or nothing unless it is fresh: scales that stopped answering, or
    // answer nothing plausible, must not go on being weighed by their last reading.
    std::optional<WeightningData> getFreshWeightningData();
    // The latest reading with its freshness, taken together under the lock.
    LatestReading getLatestReading();
    void setCalibrate(bool needToCalibrate);
    bool getCalibrate();

  private:
    using Clock = std::chrono::steady_clock;

    void work();
    void setZero();
    // Sends one request and takes its reply. Returns why the port can no longer be used, or
    // nullptr; `decoded` tells whether a reading was taken.
    const char* askScales(bool& decoded);
    // A whole reply: refused, kept until the next confirms it, or confirming the one before.
    void takeReply(const Reply& reply, bool& decoded);
    // Makes a confirmed reply the reading; returns a line to print, if any.
    std::string publish(const Reply& reply);
    void refuse(const std::string& why);
    void losePort(const char* why);
    bool reopenPort();

    int comPortNumber = -1;
    // Written by init before the reader thread starts, then the reader's alone.
    bool portOpen = false;
    bool everOpened = false;
    ReplyFilter filter;
    std::atomic<bool> needToCalibrate{false};
    std::thread worker;
    std::atomic<bool> finished{true};

    // Guarded by weightningDataLock, which is held only while deciding, decoding, zeroing or
    // copying, never across a sleep or serial I/O.
    WeightningData weightningData;
    // When the last reading was taken. Nothing until the first, and nothing once the port has
    // gone, until a reading of the device opened again is taken.
    std::optional<Clock::time_point> lastDecoded;
    // When the port was opened at start, until the first reading or the port's loss.
    std::optional<Clock::time_point> startingSince;
    std::optional<Clock::time_point> lastRefused;
    std::string lastRefusal;
    // The last settled reading, raw: what the scales read before a loss or a silence.
    std::optional<Reply> lastSettled;
    // The scales have been lost or silent with a zero in force: the first settled reading on
    // their return tells whether the zero still holds.
    bool checkZero = false;
    std::mutex weightningDataLock;
};

}  // namespace scalesmod
