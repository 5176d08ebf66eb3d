// fleet-bench's fleet: the broker, the stations with their forwarders, the consumer, and the
// writers that commit the stations' records at a steady rate, all noted in one Ledger.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "Ledger.h"
#include "MosquittoBroker.h"
#include "MqttSubscriber.h"
#include "SyntheticStation.h"
#include "TempDir.h"

namespace fleet {

struct FleetOptions {
    int stations = 50;
    // Records a second at each station.
    double rate = 1;
    int pictureBytes = 0;
    // Threads that commit the records.
    int writers = 4;
    std::string forwarder;
};

class Fleet {
  public:
    // Lays the stations out in a temporary folder; nothing runs yet.
    explicit Fleet(const FleetOptions& options);

    // Starts the broker, the consumer and one forwarder per station, and waits until every
    // forwarder is connected. Throws std::runtime_error when something does not come up.
    void Start();
    // Every station commits `rate` records a second for `duration`, the stations' records spread
    // evenly over each period.
    void Write(Clock::duration duration);
    bool WaitAllArrived(std::chrono::seconds timeout) const;
    // CPU seconds each forwarder has used so far.
    std::vector<double> Cpu() const;

    MosquittoBroker& Broker() { return broker_; }
    const Ledger& Books() const { return ledger_; }

  private:
    FleetOptions options_;
    harness::TempDir root_;
    MosquittoBroker broker_;
    Ledger ledger_;
    std::vector<std::unique_ptr<SyntheticStation>> stations_;
    std::unique_ptr<MqttSubscriber> consumer_;
    std::vector<std::unique_ptr<harness::ChildProcess>> forwarders_;
};

}  // namespace fleet
