#include "WeightWorker.h"

#include <unistd.h>

#include <string>
#include <system_error>

#include "ConsoleLine.h"
#include "rs232.h"

namespace scalesmod {

namespace {

constexpr int kBaudRate = 4800;
constexpr char kMode[] = "8N1";
constexpr unsigned char kRequest = 0x4A;
constexpr int kReplySize = 5;
// The scales answer within this time; the reader's other pauses are of the same length.
constexpr useconds_t kPause = 50 * 1000;
// A reading older than this no longer tells what lies on the scales.
constexpr std::chrono::seconds kFreshFor{1};
constexpr std::chrono::seconds kReopenEvery{1};

constexpr char kHungUp[] = "the line hung up";
constexpr char kReplaced[] = "its path leads to another device";
constexpr char kWriteError[] = "a write error";
constexpr char kReadError[] = "a read error";

}  // namespace

WeightWorker::WeightWorker() = default;

WeightWorker::~WeightWorker() {
    if (!worker.joinable()) {
        return;
    }
    finished = true;
    worker.join();
    // Does nothing when the scales went away and the reader has not got the port back.
    RS232_CloseComport(comPortNumber);
}

bool WeightWorker::init(int comPortNumber_) {
    comPortNumber = comPortNumber_;
    if (RS232_OpenComport(comPortNumber, kBaudRate, kMode, 0) != 0) {
        PrintLine("Can not open comport");
        return false;
    }
    finished = false;
    needToCalibrate = true;
    lastDecoded = Clock::now();
    try {
        worker = std::thread(&WeightWorker::work, this);
    } catch (const std::system_error& error) {
        RS232_CloseComport(comPortNumber);
        PrintLine(std::string("Can not start the scales reader: ") + error.what());
        return false;
    }
    return true;
}

WeightningData WeightWorker::getWeightningData() {
    std::lock_guard<std::mutex> guard(weightningDataLock);
    return weightningData;
}

std::optional<WeightningData> WeightWorker::getFreshWeightningData() {
    std::lock_guard<std::mutex> guard(weightningDataLock);
    if (!lastDecoded || Clock::now() - *lastDecoded > kFreshFor) {
        return std::nullopt;
    }
    return weightningData;
}

void WeightWorker::setCalibrate(bool needToCalibrate_) {
    needToCalibrate = needToCalibrate_;
}

bool WeightWorker::getCalibrate() {
    return needToCalibrate;
}

void WeightWorker::work() {
    // Only a reply decoded in the previous cycle may become the zero: an older one may no
    // longer be what lies on the scales.
    bool decoded = false;
    bool portOpen = true;
    Clock::time_point nextOpening;
    while (!finished) {
        if (!portOpen) {
            // Tried in the reader's own rhythm, so that a stop request is still seen within a
            // cycle.
            if (Clock::now() >= nextOpening) {
                portOpen = reopenPort();
                nextOpening = Clock::now() + kReopenEvery;
            }
            usleep(kPause);
            usleep(kPause);
            continue;
        }
        if (needToCalibrate) {
            if (decoded) {
                setZero();
            }
            usleep(kPause);
            usleep(kPause);
        }
        const char* lost = askScales(decoded);
        if (lost != nullptr) {
            losePort(lost);
            portOpen = false;
            decoded = false;
            nextOpening = Clock::now() + kReopenEvery;
        }
        usleep(kPause);
    }
}

const char* WeightWorker::askScales(bool& decoded) {
    decoded = false;
    const int state = RS232_CheckComport(comPortNumber);
    if (state == RS232_PORT_REPLACED) {
        return kReplaced;
    }
    if (state != RS232_PORT_USABLE) {
        return kHungUp;
    }
    // Whatever is queued now belongs to an earlier request (a late reply, the rest of a
    // garbled one); read after this request it would shift every later reply.
    RS232_flushRX(comPortNumber);
    if (RS232_SendByte(comPortNumber, kRequest) != 0) {
        return RS232_CheckComport(comPortNumber) == RS232_PORT_HUNG_UP ? kHungUp : kWriteError;
    }
    usleep(kPause);
    unsigned char receiveBuffer[kReplySize] = {};
    const int received = RS232_PollComport(comPortNumber, receiveBuffer, kReplySize);
    if (received < 0) {
        return RS232_CheckComport(comPortNumber) == RS232_PORT_HUNG_UP ? kHungUp : kReadError;
    }
    // A short reply has lost some of its weight bytes; the previous reading stays in force.
    if (received == kReplySize) {
        std::lock_guard<std::mutex> guard(weightningDataLock);
        weightningData.parse(receiveBuffer);
        lastDecoded = Clock::now();
        decoded = true;
    }
    return nullptr;
}

void WeightWorker::losePort(const char* why) {
    {
        std::lock_guard<std::mutex> guard(weightningDataLock);
        lastDecoded.reset();
    }
    // Closed at once: a device that went away must not be held open until the core restarts.
    RS232_CloseComport(comPortNumber);
    PrintLine(std::string("SCALES2: The scales' port is gone (") + why +
              "); opening it again every second.");
}

bool WeightWorker::reopenPort() {
    // Quietly: the scales may stay away for hours, and one line has said so already.
    if (RS232_OpenComportQuietly(comPortNumber, kBaudRate, kMode, 0) != 0) {
        return false;
    }
    PrintLine("SCALES2: The scales' port is open again.");
    return true;
}

void WeightWorker::setZero() {
    bool zeroed;
    {
        std::lock_guard<std::mutex> guard(weightningDataLock);
        zeroed = weightningData.setZero();
    }
    if (zeroed) {
        needToCalibrate = false;
    }
}

}  // namespace scalesmod
