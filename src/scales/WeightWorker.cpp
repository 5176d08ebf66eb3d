#include "WeightWorker.h"

#include <unistd.h>

#include <sstream>
#include <string>
#include <system_error>

#include "ConsoleLine.h"
#include "CoreParams.h"
#include "rs232.h"

namespace scalesmod {

namespace {

constexpr int kBaudRate = 4800;
constexpr char kMode[] = "8N1";
constexpr unsigned char kRequest = 0x4A;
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

WeightWorker::WeightWorker() : WeightWorker(kDefaultScalesCapacityKg) {}

WeightWorker::WeightWorker(float capacityKg) : filter(capacityKg) {}

WeightWorker::~WeightWorker() {
    if (!worker.joinable()) {
        return;
    }
    finished = true;
    worker.join();
    // Does nothing when the scales are away and the reader has not got the port (back).
    RS232_CloseComport(comPortNumber);
}

bool WeightWorker::init(int comPortNumber_) {
    comPortNumber = comPortNumber_;
    portOpen = RS232_OpenComport(comPortNumber, kBaudRate, kMode, 0) == 0;
    everOpened = portOpen;
    if (!portOpen) {
        // Scales plugged in later are found as scales plugged back after a loss are.
        PrintLine("Can not open comport");
        PrintLine("SCALES2: Unable to open com port. Opening it again every second.");
    }
    finished = false;
    needToCalibrate = true;
    if (portOpen) {
        std::lock_guard<std::mutex> guard(weightningDataLock);
        startingSince = Clock::now();
    }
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
    LatestReading latest = getLatestReading();
    if (latest.freshness != Freshness::kFresh) {
        return std::nullopt;
    }
    return latest.reading;
}

LatestReading WeightWorker::getLatestReading() {
    const Clock::time_point now = Clock::now();
    const auto within = [now](const std::optional<Clock::time_point>& when) {
        return when && now - *when <= kFreshFor;
    };
    std::lock_guard<std::mutex> guard(weightningDataLock);
    LatestReading latest;
    latest.reading = weightningData;
    if (within(lastDecoded)) {
        latest.freshness = Freshness::kFresh;
    } else if (within(startingSince)) {
        latest.freshness = Freshness::kStarting;
    } else if (within(lastRefused)) {
        latest.freshness = Freshness::kImplausible;
        latest.refusal = lastRefusal;
    }
    return latest;
}

void WeightWorker::setCalibrate(bool needToCalibrate_) {
    needToCalibrate = needToCalibrate_;
}

bool WeightWorker::getCalibrate() {
    return needToCalibrate;
}

void WeightWorker::work() {
    // Only a reading taken in the previous cycle may become the zero: an older one may no
    // longer be what lies on the scales.
    bool decoded = false;
    Clock::time_point nextOpening = Clock::now() + kReopenEvery;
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
    Reply reply = {};
    const int received = RS232_PollComport(comPortNumber, reply.data(), kReplySize);
    if (received < 0) {
        return RS232_CheckComport(comPortNumber) == RS232_PORT_HUNG_UP ? kHungUp : kReadError;
    }
    if (received == kReplySize) {
        takeReply(reply, decoded);
        return nullptr;
    }
    // A short reply has lost some of its weight bytes; the previous reading stays in force.
    filter.forget();
    if (received > 0) {
        refuse(std::to_string(received) + " bytes, not a whole reply");
    }
    return nullptr;
}

void WeightWorker::takeReply(const Reply& reply, bool& decoded) {
    std::string refusal;
    const std::optional<Reply> confirmed = filter.take(reply, refusal);
    if (!refusal.empty()) {
        refuse(refusal);
    }
    if (!confirmed) {
        return;
    }
    const std::string line = publish(*confirmed);
    decoded = true;
    if (!line.empty()) {
        PrintLine(line);
    }
}

std::string WeightWorker::publish(const Reply& reply) {
    std::lock_guard<std::mutex> guard(weightningDataLock);
    const Clock::time_point now = Clock::now();
    const bool afterGap = !lastDecoded || now - *lastDecoded > kFreshFor;
    // A zero still to be made replaces the old one anyway; one in doubt stays so until then.
    if (afterGap && !needToCalibrate && !weightningData.ZeroInDoubt) {
        checkZero = true;
    }
    if (needToCalibrate) {
        checkZero = false;
    }
    Reply bytes = reply;
    weightningData.parse(bytes.data());
    lastDecoded = now;
    startingSince.reset();
    if (!weightningData.WeightningFinished) {
        return "";
    }
    std::string line;
    if (checkZero && lastSettled) {
        std::ostringstream text;
        text << "SCALES2: The scales read " << ShownKilograms(reply) << " kg on their return";
        if (Disagreement(*lastSettled, reply)) {
            weightningData.ZeroInDoubt = true;
            text << ", " << ShownKilograms(*lastSettled)
                 << " kg before: their zero no longer holds. Weighings answer 0 with "
                    "SERVER_ERROR_NO_SCALES until CALIBRATE zeroes them.";
        } else {
            text << ", as before: their zero holds.";
        }
        line = text.str();
    }
    checkZero = false;
    lastSettled = reply;
    return line;
}

void WeightWorker::refuse(const std::string& why) {
    std::lock_guard<std::mutex> guard(weightningDataLock);
    lastRefused = Clock::now();
    lastRefusal = why;
}

void WeightWorker::losePort(const char* why) {
    filter.forget();
    {
        std::lock_guard<std::mutex> guard(weightningDataLock);
        lastDecoded.reset();
        startingSince.reset();
        lastRefused.reset();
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
    PrintLine(everOpened ? "SCALES2: The scales' port is open again."
                         : "SCALES2: The scales' port is open.");
    everOpened = true;
    return true;
}

void WeightWorker::setZero() {
    bool zeroed;
    {
        std::lock_guard<std::mutex> guard(weightningDataLock);
        zeroed = weightningData.setZero();
        if (zeroed) {
            checkZero = false;
        }
    }
    if (zeroed) {
        needToCalibrate = false;
    }
}

}  // namespace scalesmod
