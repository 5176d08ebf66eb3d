/*
 * Builds and drives a simulated fleet for benchmarking the forwarder. The constructor lays out a
 * broker folder and one synthetic station folder per station under a temporary root, and nothing
 * runs yet. Start then launches, in this order, the broker, a consumer subscribed to every
 * station's result topic, and one forwarder process per station folder. Write runs threads that
 * append records to the stations on a fixed schedule and note each commit in the shared Ledger.
 * Meanwhile the consumer's thread notes each result's arrival in the same Ledger, so
 * WaitAllArrived and the Ledger's figures compare the two.
 */
#include "Fleet.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "Wait.h"

namespace fleet {

namespace {

// Index 0 becomes "s001". Names stay three digits wide up to s999, and StationOf reads them back.
std::string Name(std::size_t index) {
    char name[32];
    std::snprintf(name, sizeof name, "s%03zu", index + 1);
    return name;
}

// The station a topic "fleet/sNNN/..." belongs to.
std::size_t StationOf(const std::string& topic) {
    // The prefix "fleet/" is six characters, so the search starts at the station name and the
    // digits begin after its "s": "fleet/s012/result" yields "012", which is station index 11.
    const std::size_t slash = topic.find('/', 6);
    return std::stoul(topic.substr(7, slash - 7)) - 1;
}

// CPU seconds the process has used, from /proc/PID/stat (utime and stime).
double CpuSeconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(stat)),
                           std::istreambuf_iterator<char>());
    // The command name in parentheses may hold spaces, so reading starts after the last ')' and
    // its space. The first field read is field 3, and only fields 14 and 15 are summed: 250 ticks
    // at 100 ticks a second give 2.5 s.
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

}  // namespace

// The comma expression creates the broker's folder before MosquittoBroker writes its configuration
// into it. This relies on root_ being declared, and so built, before broker_.
Fleet::Fleet(const FleetOptions& options)
    : options_(options),
      broker_((std::filesystem::create_directory(root_ / "broker"), root_ / "broker")),
      ledger_(static_cast<std::size_t>(options.stations)) {
    // Stations get this extra setting only when records carry pictures.
    const std::string extra = options.pictureBytes > 0 ? "pictures = true\n" : "";
    for (std::size_t i = 0; i < static_cast<std::size_t>(options.stations); ++i) {
        const std::string dir = root_ / Name(i);
        std::filesystem::create_directory(dir);
        stations_.push_back(
            std::make_unique<SyntheticStation>(dir, Name(i), broker_.Address(), extra));
    }
}

void Fleet::Start() {
    broker_.Start();
    SubscriberOptions consumer;
    consumer.port = broker_.Port();
    consumer.filters = {"fleet/+/result"};
    // A session of its own: what the broker takes while the consumer is away waits for it.
    consumer.sessionId = "fleet-bench-consumer";
    // Messages only go to the callback and are not kept in the subscriber, so a long run does not
    // pile them up.
    consumer.keep = false;
    consumer.onMessage = [this](const Received& message) {
        // Parsing runs without exceptions, so a payload that is not JSON, or one without an ID, is
        // ignored instead of throwing on the consumer's thread.
        const auto document = nlohmann::json::parse(message.payload, nullptr, false);
        if (!document.is_discarded() && document.contains("ID")) {
            ledger_.Arrived(StationOf(message.topic), document.at("ID").get<std::int64_t>(),
                            message.at);
        }
    };
    consumer_ = std::make_unique<MqttSubscriber>(consumer);
    // Forwarders start only once the subscription is in place, so the broker has a subscriber to
    // route their first results to.
    if (!consumer_->WaitSubscribed()) {
        throw std::runtime_error("the consumer did not subscribe");
    }
    for (const auto& station : stations_) {
        forwarders_.push_back(std::make_unique<harness::ChildProcess>(
            options_.forwarder, std::vector<std::string>{"--dir", station->Dir()}));
    }
    // Each forwarder in turn gets up to 60 s to print its connection line. The first that does not
    // ends Start with its error output.
    for (const auto& forwarder : forwarders_) {
        if (!forwarder->WaitForOutput("connected to the broker", std::chrono::seconds(60))) {
            throw std::runtime_error("a forwarder did not connect: " + forwarder->Errors());
        }
    }
}

void Fleet::Write(Clock::duration duration) {
    const Clock::time_point start = Clock::now();
    // Example: rate 1, 50 stations and 4 writers give a 1 s period. The writer with w = 1 serves
    // station indices 1, 5, 9, …, and index 10 is first due at 10/50 = 0.2 s, then every second
    // after that.
    const auto period = std::chrono::duration<double>(1.0 / options_.rate);
    const auto writers = static_cast<std::size_t>(std::max(1, options_.writers));
    std::vector<std::thread> threads;
    threads.reserve(writers);
    // No more threads run than there are stations, but the stride stays `writers`, so each station
    // still belongs to exactly one thread.
    for (std::size_t w = 0; w < std::min(writers, stations_.size()); ++w) {
        threads.emplace_back([&, w] {
            // Station i's records are due at start + (k + i / stations) periods.
            std::vector<std::size_t> mine;
            std::vector<Clock::time_point> due;
            for (std::size_t i = w; i < stations_.size(); i += writers) {
                mine.push_back(i);
                due.push_back(start + std::chrono::duration_cast<Clock::duration>(
                                          period * (static_cast<double>(i) /
                                                    static_cast<double>(stations_.size()))));
            }
            // Each pass serves this thread's earliest due station. A thread that falls behind
            // finds its due time already past and catches up without skipping. It stops at the
            // first due time at or after the end, so a 10 s run at rate 1 writes 10 records per
            // station.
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
                // The commit time is taken after Append returns, so latencies are measured from
                // the moment the record is in place.
                ledger_.Committed(station, record.id, Clock::now());
                *next += std::chrono::duration_cast<Clock::duration>(period);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
}

bool Fleet::WaitAllArrived(std::chrono::seconds timeout) const {
    // Polls until every committed record has arrived at least once. Records that arrived before
    // their commit was noted do not count as missing.
    return harness::WaitFor([&] { return ledger_.Count().missing == 0; }, timeout);
}

// Results are in forwarder order, which is station order.
std::vector<double> Fleet::Cpu() const {
    std::vector<double> seconds;
    seconds.reserve(forwarders_.size());
    for (const auto& forwarder : forwarders_) {
        seconds.push_back(CpuSeconds(forwarder->pid()));
    }
    return seconds;
}

}  // namespace fleet
