// fleet-bench: simulated stations, each a results log written as the core writes it with a real
// station-forward on it, forwarding to one real mosquitto on 127.0.0.1, and one consumer that
// takes every result. Prints the figures of a stream, of idle forwarders and, when asked, of a
// broker outage. See tools/README.md.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "CommandLine.h"
#include "Ledger.h"
#include "MosquittoBroker.h"
#include "MqttSubscriber.h"
#include "SyntheticStation.h"
#include "TempDir.h"
#include "Wait.h"

namespace {

using fleet::Clock;

struct Options {
    int stations = 50;
    double rate = 1;
    int seconds = 30;
    int idle = 10;
    int outage = 0;
    int pictureBytes = 0;
    int writers = 4;
};

std::string Name(std::size_t index) {
    char name[16];
    std::snprintf(name, sizeof name, "s%03zu", index + 1);
    return name;
}

// CPU seconds the process has used, from /proc/PID/stat (utime and stime).
double CpuSeconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int index = 3; fields >> field && index <= 15; ++index) {
        if (index == 14 || index == 15) {
            ticks += std::stod(field);
        }
    }
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

std::string Fixed(double value, int decimals = 1) {
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

double Seconds(Clock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

class Fleet {
  public:
    explicit Fleet(const Options& options)
        : options_(options),
          broker_((std::filesystem::create_directory(root_ / "broker"), root_ / "broker")),
          ledger_(static_cast<std::size_t>(options.stations)) {
        const std::string extra =
            options.pictureBytes > 0 ? std::string("pictures = true\n") : std::string();
        for (int i = 0; i < options.stations; ++i) {
            const std::string dir = root_ / Name(static_cast<std::size_t>(i));
            std::filesystem::create_directory(dir);
            stations_.push_back(std::make_unique<fleet::SyntheticStation>(
                dir, Name(static_cast<std::size_t>(i)), broker_.Address(), extra));
        }
    }

    void Start() {
        broker_.Start();
        fleet::SubscriberOptions consumer;
        consumer.port = broker_.Port();
        consumer.filters = {"fleet/+/result"};
        // A session of its own: what the broker takes while the consumer is away waits for it.
        consumer.sessionId = "fleet-bench-consumer";
        consumer.keep = false;
        consumer.onMessage = [this](const fleet::Received& message) {
            // fleet/sNNN/result
            const std::size_t slash = message.topic.find('/', 6);
            const std::size_t station = std::stoul(message.topic.substr(7, slash - 7)) - 1;
            const auto document = nlohmann::json::parse(message.payload, nullptr, false);
            if (!document.is_discarded() && document.contains("ID")) {
                ledger_.Arrived(station, document.at("ID").get<std::int64_t>(), message.at);
            }
        };
        consumer_ = std::make_unique<fleet::MqttSubscriber>(consumer);
        if (!consumer_->WaitSubscribed()) {
            throw std::runtime_error("the consumer did not subscribe");
        }
        for (const auto& station : stations_) {
            forwarders_.push_back(std::make_unique<harness::ChildProcess>(
                FORWARD_BINARY, std::vector<std::string>{"--dir", station->Dir()}));
        }
        for (const auto& forwarder : forwarders_) {
            if (!forwarder->WaitForOutput("connected to the broker", std::chrono::seconds(60))) {
                throw std::runtime_error("a forwarder did not connect: " + forwarder->Errors());
            }
        }
    }

    // Every station commits `rate` records a second for `duration`, the stations' records spread
    // evenly over each second.
    void Write(Clock::duration duration) {
        const Clock::time_point start = Clock::now();
        const auto period = std::chrono::duration<double>(1.0 / options_.rate);
        const int writers = std::max(1, std::min(options_.writers, options_.stations));
        std::vector<std::thread> threads;
        threads.reserve(static_cast<std::size_t>(writers));
        for (int w = 0; w < writers; ++w) {
            threads.emplace_back([&, w] {
                std::vector<std::size_t> mine;
                for (auto i = static_cast<std::size_t>(w); i < stations_.size();
                     i += static_cast<std::size_t>(writers)) {
                    mine.push_back(i);
                }
                std::vector<Clock::time_point> due;
                due.reserve(mine.size());
                for (const std::size_t i : mine) {
                    due.push_back(start + std::chrono::duration_cast<Clock::duration>(
                                              period * (static_cast<double>(i) /
                                                        static_cast<double>(stations_.size()))));
                }
                while (true) {
                    const auto next = std::min_element(due.begin(), due.end());
                    if (*next >= start + duration) {
                        return;
                    }
                    std::this_thread::sleep_until(*next);
                    const std::size_t station = mine[static_cast<std::size_t>(next - due.begin())];
                    const auto record =
                        stations_[station]->Append(stationresults::RecordKind::kMeasure,
                                                   static_cast<std::size_t>(options_.pictureBytes));
                    ledger_.Committed(station, record.id, Clock::now());
                    *next += std::chrono::duration_cast<Clock::duration>(period);
                }
            });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
    }

    bool WaitAllArrived(std::chrono::seconds timeout) {
        return harness::WaitFor([&] { return ledger_.Count().missing == 0; }, timeout);
    }

    std::vector<double> Cpu() const {
        std::vector<double> seconds;
        for (const auto& forwarder : forwarders_) {
            seconds.push_back(CpuSeconds(forwarder->pid()));
        }
        return seconds;
    }

    fleet::MosquittoBroker& Broker() { return broker_; }
    const fleet::Ledger& Books() const { return ledger_; }

  private:
    Options options_;
    harness::TempDir root_;
    fleet::MosquittoBroker broker_;
    fleet::Ledger ledger_;
    std::vector<std::unique_ptr<fleet::SyntheticStation>> stations_;
    std::unique_ptr<fleet::MqttSubscriber> consumer_;
    std::vector<std::unique_ptr<harness::ChildProcess>> forwarders_;
};

// Mean and highest share of one core that each forwarder used between two samples.
std::string CpuShare(const std::vector<double>& before, const std::vector<double>& after,
                     Clock::duration wall) {
    double sum = 0;
    double most = 0;
    for (std::size_t i = 0; i < before.size(); ++i) {
        const double share = (after[i] - before[i]) / Seconds(wall) * 100;
        sum += share;
        most = std::max(most, share);
    }
    return "mean " + Fixed(sum / static_cast<double>(before.size()), 2) + " %, highest " +
           Fixed(most, 2) + " % of one core";
}

std::string Books(const fleet::Ledger::Totals& totals) {
    return std::to_string(totals.written) + " records written, " + std::to_string(totals.received) +
           " received: " + std::to_string(totals.missing) + " lost, " +
           std::to_string(totals.duplicates) + " duplicates, " + std::to_string(totals.outOfOrder) +
           " out of order";
}

int Run(const Options& options) {
    Fleet fleet(options);
    fleet.Start();
    std::cout << "fleet-bench: " << options.stations << " stations, " << Fixed(options.rate, 2)
              << " records/s each, "
              << (options.pictureBytes > 0
                      ? "pictures of " + std::to_string(options.pictureBytes) + " bytes"
                      : std::string("no pictures"))
              << "; mosquitto at " << fleet.Broker().Address() << std::endl;

    const Clock::time_point streamStart = Clock::now();
    const auto cpuBefore = fleet.Cpu();
    fleet.Write(std::chrono::seconds(options.seconds));
    const Clock::time_point streamEnd = Clock::now();
    const auto cpuAfter = fleet.Cpu();
    const bool complete = fleet.WaitAllArrived(std::chrono::seconds(60));
    const auto latencies = fleet.Books().Latencies(streamStart, streamEnd);
    std::cout << "stream " << options.seconds << " s: " << Books(fleet.Books().Count()) << "\n"
              << "stream: "
              << Fixed(static_cast<double>(fleet.Books().ArrivalsBetween(streamStart, streamEnd)) /
                       Seconds(streamEnd - streamStart))
              << " messages/s at the consumer\n"
              << "stream: commit to consumer: median " << Fixed(fleet::Quantile(latencies, 0.5))
              << " ms, 99th percentile " << Fixed(fleet::Quantile(latencies, 0.99))
              << " ms, highest " << Fixed(fleet::Quantile(latencies, 1.0)) << " ms\n"
              << "stream: CPU per forwarder: "
              << CpuShare(cpuBefore, cpuAfter, streamEnd - streamStart) << std::endl;

    std::this_thread::sleep_for(std::chrono::seconds(1));
    const Clock::time_point idleStart = Clock::now();
    const auto idleBefore = fleet.Cpu();
    std::this_thread::sleep_for(std::chrono::seconds(options.idle));
    std::cout << "idle " << options.idle << " s: CPU per forwarder: "
              << CpuShare(idleBefore, fleet.Cpu(), Clock::now() - idleStart) << std::endl;

    bool outageComplete = true;
    if (options.outage > 0) {
        fleet.Broker().Stop(SIGTERM);
        const Clock::time_point away = Clock::now();
        std::cout << "outage: the broker is away for " << options.outage << " s" << std::endl;
        fleet.Write(std::chrono::seconds(options.outage));
        const Clock::time_point back = Clock::now();
        fleet.Broker().Start();
        // The stations go on recording while the backlog drains.
        std::thread writing([&] { fleet.Write(std::chrono::seconds(10)); });
        writing.join();
        outageComplete = fleet.WaitAllArrived(std::chrono::seconds(120));
        std::vector<double> reconnect;
        std::vector<double> rates;
        std::int64_t backlog = 0;
        for (const auto& span : fleet.Books().Spans(away, back)) {
            if (span.records == 0) {
                continue;
            }
            backlog += span.records;
            reconnect.push_back(Seconds(span.first - back));
            if (span.last > span.first) {
                rates.push_back(static_cast<double>(span.records - 1) /
                                Seconds(span.last - span.first));
            }
        }
        std::cout << "outage: " << Books(fleet.Books().Count()) << " (all phases)\n"
                  << "outage: " << backlog << " records recorded while the broker was away\n"
                  << "outage: first of them at the consumer after the broker's return: median "
                  << Fixed(fleet::Quantile(reconnect, 0.5)) << " s, latest "
                  << Fixed(fleet::Quantile(reconnect, 1.0))
                  << " s (the forwarders' waits between attempts)\n"
                  << "outage: backlog drained per station: median "
                  << Fixed(fleet::Quantile(rates, 0.5), 0) << " records/s, slowest "
                  << Fixed(fleet::Quantile(rates, 0.0), 0) << " records/s" << std::endl;
    }
    const auto totals = fleet.Books().Count();
    return complete && outageComplete && totals.missing == 0 && totals.outOfOrder == 0 ? 0 : 1;
}

}  // namespace

// NOLINTNEXTLINE(bugprone-exception-escape)
int main(int argc, char* argv[]) {
    CLI::App app(
        "Simulated stations, each a results log with a real station-forward on it, forwarding to "
        "one real mosquitto on 127.0.0.1, and one consumer: prints messages per second, the "
        "latency from commit to consumer, records lost and duplicated, and the forwarders' CPU, "
        "in a stream, idle and (--outage) across a broker outage. Exit status 1 when a record "
        "was lost or came out of order.",
        "fleet-bench");
    stationcli::Standardise(app);
    Options options;
    app.add_option("--stations", options.stations, "stations")
        ->check(stationcli::WholeNumberFrom(1))
        ->capture_default_str();
    app.add_option("--rate", options.rate, "records a second at each station")
        ->check(CLI::Range(0.01, 1000.0))
        ->capture_default_str();
    app.add_option("--seconds", options.seconds, "length of the stream")
        ->check(stationcli::WholeNumberFrom(1))
        ->capture_default_str();
    app.add_option("--idle", options.idle, "seconds the forwarders are watched idle")
        ->check(stationcli::WholeNumberFrom(1))
        ->capture_default_str();
    app.add_option("--outage", options.outage,
                   "seconds the broker is away while the stations record (0: no outage)")
        ->check(stationcli::WholeNumberFrom(0))
        ->capture_default_str();
    app.add_option("--pictures", options.pictureBytes,
                   "each record with a picture of this many bytes, forwarded too (0: none)")
        ->check(stationcli::WholeNumberFrom(0))
        ->capture_default_str();
    app.add_option("--writers", options.writers, "threads that commit the stations' records")
        ->check(stationcli::WholeNumberFrom(1))
        ->capture_default_str();
    if (const auto status = stationcli::Parse(app, argc, argv)) {
        return *status;
    }
    if (fleet::MosquittoBroker::Binary().empty()) {
        std::cerr << "fleet-bench: mosquitto is not installed (scripts/setup.sh installs it)\n";
        return 1;
    }
    try {
        return Run(options);
    } catch (const std::exception& error) {
        std::cerr << "fleet-bench: " << error.what() << "\n";
        return 1;
    }
}
