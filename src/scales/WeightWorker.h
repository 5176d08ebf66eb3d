// Owns the scales' serial port and the reader thread that polls the scales about ten times a
// second, decodes every reply, zeroes the scales when asked, and opens the port again when the
// scales have gone away.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>

#include "WeightningData.h"

namespace scalesmod {

class WeightWorker {
  public:
    WeightWorker();
    // Stops the reader thread, then closes the port.
    ~WeightWorker();
    WeightWorker(const WeightWorker&) = delete;
    WeightWorker& operator=(const WeightWorker&) = delete;

    // Opens the port at 4800 baud 8N1, asks for zeroing and starts the reader thread.
    bool init(int comPortNumber);
    // A copy of the latest reading, taken under the lock: the reader thread keeps writing the
    // record while the caller works on its copy.
    WeightningData getWeightningData();
    // The latest reading, or nothing once no whole reply has been decoded for over a second or
    // the port has gone since: scales that stopped answering must not go on being weighed by
    // their last reply.
    std::optional<WeightningData> getFreshWeightningData();
    void setCalibrate(bool needToCalibrate);
    bool getCalibrate();

  private:
    using Clock = std::chrono::steady_clock;

    void work();
    void setZero();
    // Sends one request and decodes its reply. Returns why the port can no longer be used, or
    // nullptr; `decoded` tells whether a whole reply was decoded.
    const char* askScales(bool& decoded);
    void losePort(const char* why);
    bool reopenPort();

    int comPortNumber = -1;
    std::atomic<bool> needToCalibrate{false};
    std::thread worker;
    std::atomic<bool> finished{true};
    WeightningData weightningData;
    // When the last whole reply was decoded; until the first, when the port was opened. Nothing
    // once the port has gone, until a reply of the device opened again is decoded.
    std::optional<Clock::time_point> lastDecoded;
    // Guards weightningData and lastDecoded. Held only while decoding, zeroing or copying,
    // never across a sleep or serial I/O.
    std::mutex weightningDataLock;
};

}  // namespace scalesmod
