// fleet-bench: simulated stations, each a results log written as the core writes it with a real
// station-forward on it, forwarding to one real mosquitto on 127.0.0.1, and one consumer that
// takes every result. Prints the figures of a stream, of idle forwarders and, when asked, of a
// broker outage. See tools/README.md.
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "CommandLine.h"
#include "Fleet.h"

namespace {

using fleet::Clock;

// The settings of one run: the fleet's own settings plus the stream, idle and outage lengths in
// seconds, where an outage of 0 skips that phase.
struct Options {
    fleet::FleetOptions fleet;
    int seconds = 30;
    int idle = 10;
    int outage = 0;
};

// Formats with a fixed number of decimals, so 12 with the default gives "12.0"; snprintf cuts
// anything longer than the buffer.
std::string Fixed(double value, int decimals = 1) {
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// Any duration as floating seconds, so 1500 ms becomes 1.5.
double Seconds(Clock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

// Mean and highest share of one core that each forwarder used between two samples.
std::string CpuShare(const std::vector<double>& before, const std::vector<double>& after,
                     Clock::duration wall) {
    double sum = 0;
    double most = 0;
    for (std::size_t i = 0; i < before.size(); ++i) {
        // Each forwarder's growth in CPU time is divided by the wall time: a figure that grew by
        // 0.3 over 30 s is 1 % of one core.
        const double share = (after[i] - before[i]) / Seconds(wall) * 100;
        sum += share;
        most = std::max(most, share);
    }
    return "mean " + Fixed(sum / static_cast<double>(before.size()), 2) + " %, highest " +
           Fixed(most, 2) + " % of one core";
}

// One line of the ledger's totals; the outage phase prints it again over every phase.
std::string Books(const fleet::Ledger::Totals& totals) {
    return std::to_string(totals.written) + " records written, " + std::to_string(totals.received) +
           " received: " + std::to_string(totals.missing) + " lost, " +
           std::to_string(totals.duplicates) + " duplicates, " + std::to_string(totals.outOfOrder) +
           " out of order";
}

int Run(const Options& options) {
    fleet::Fleet bench(options.fleet);
    bench.Start();
    std::cout << "fleet-bench: " << options.fleet.stations << " stations, "
              << Fixed(options.fleet.rate, 2) << " records/s each, "
              << (options.fleet.pictureBytes > 0
                      ? "pictures of " + std::to_string(options.fleet.pictureBytes) + " bytes"
                      : std::string("no pictures"))
              << "; mosquitto at " << bench.Broker().Address() << std::endl;

    // The CPU is sampled right before and right after the writes, so the shares cover the writing
    // alone, while delivery may go on under WaitAllArrived.
    const Clock::time_point streamStart = Clock::now();
    const auto cpuBefore = bench.Cpu();
    bench.Write(std::chrono::seconds(options.seconds));
    const Clock::time_point streamEnd = Clock::now();
    const auto cpuAfter = bench.Cpu();
    // Up to 60 s for the consumer to catch up; an incomplete delivery does not stop the run but
    // makes the exit status 1.
    const bool complete = bench.WaitAllArrived(std::chrono::seconds(60));
    // Latencies are taken for the stream's window alone, so records of later phases do not enter
    // them.
    const auto latencies = bench.Books().Latencies(streamStart, streamEnd);
    // The rate divides the arrivals inside the window by its length: 3000 arrivals over 30 s print
    // 100.0.
    std::cout << "stream " << options.seconds << " s: " << Books(bench.Books().Count()) << "\n"
              << "stream: "
              << Fixed(static_cast<double>(bench.Books().ArrivalsBetween(streamStart, streamEnd)) /
                       Seconds(streamEnd - streamStart))
              << " messages/s at the consumer\n"
              << "stream: commit to consumer: median " << Fixed(fleet::Quantile(latencies, 0.5))
              << " ms, 99th percentile " << Fixed(fleet::Quantile(latencies, 0.99))
              << " ms, highest " << Fixed(fleet::Quantile(latencies, 1.0)) << " ms\n"
              << "stream: CPU per forwarder: "
              << CpuShare(cpuBefore, cpuAfter, streamEnd - streamStart) << std::endl;

    // A second of pause lets the stream's last work end before the idle sample begins.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const Clock::time_point idleStart = Clock::now();
    const auto idleBefore = bench.Cpu();
    std::this_thread::sleep_for(std::chrono::seconds(options.idle));
    std::cout << "idle " << options.idle << " s: CPU per forwarder: "
              << CpuShare(idleBefore, bench.Cpu(), Clock::now() - idleStart) << std::endl;

    // Stays true when no outage is asked, so that phase affects the exit status only when it runs.
    bool outageComplete = true;
    if (options.outage > 0) {
        // SIGTERM lets mosquitto shut down as it normally would, while the stations go on writing.
        bench.Broker().Stop(SIGTERM);
        // away and back bound the records committed during the outage, which Spans groups per
        // station.
        const Clock::time_point away = Clock::now();
        std::cout << "outage: the broker is away for " << options.outage << " s" << std::endl;
        bench.Write(std::chrono::seconds(options.outage));
        const Clock::time_point back = Clock::now();
        bench.Broker().Start();
        // The stations go on recording while the backlog drains.
        bench.Write(std::chrono::seconds(10));
        outageComplete = bench.WaitAllArrived(std::chrono::seconds(120));
        std::vector<double> reconnect;
        std::vector<double> rates;
        std::int64_t backlog = 0;
        for (const auto& span : bench.Books().Spans(away, back)) {
            // A station that recorded nothing while the broker was away is left out of every
            // outage figure.
            if (span.records == 0) {
                continue;
            }
            backlog += span.records;
            // Time from the broker's return to the first of this station's outage records reaching
            // the consumer.
            reconnect.push_back(Seconds(span.first - back));
            // A rate needs two arrivals at distinct times: records - 1 intervals over the span, so
            // 101 records arriving over 2 s drain at 50 records/s.
            if (span.last > span.first) {
                rates.push_back(static_cast<double>(span.records - 1) /
                                Seconds(span.last - span.first));
            }
        }
        std::cout << "outage: " << Books(bench.Books().Count()) << " (all phases)\n"
                  << "outage: " << backlog << " records recorded while the broker was away\n"
                  << "outage: first of them at the consumer after the broker's return: median "
                  << Fixed(fleet::Quantile(reconnect, 0.5)) << " s, latest "
                  << Fixed(fleet::Quantile(reconnect, 1.0))
                  << " s (the forwarders' waits between attempts)\n"
                  << "outage: backlog drained per station: median "
                  << Fixed(fleet::Quantile(rates, 0.5), 0) << " records/s, slowest "
                  << Fixed(fleet::Quantile(rates, 0.0), 0) << " records/s" << std::endl;
    }
    const auto totals = bench.Books().Count();
    // Exit 0 only when both waits completed and nothing was lost or reordered; duplicates alone do
    // not fail the run.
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
    // FORWARD_BINARY is a macro defined at build time: the forwarder program each station runs.
    options.fleet.forwarder = FORWARD_BINARY;
    app.add_option("--stations", options.fleet.stations, "stations")
        ->check(stationcli::WholeNumberFrom(1))
        ->capture_default_str();
    app.add_option("--rate", options.fleet.rate, "records a second at each station")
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
    app.add_option("--pictures", options.fleet.pictureBytes,
                   "each record with a picture of this many bytes, forwarded too (0: none)")
        ->check(stationcli::WholeNumberFrom(0))
        ->capture_default_str();
    app.add_option("--writers", options.fleet.writers, "threads that commit the stations' records")
        ->check(stationcli::WholeNumberFrom(1))
        ->capture_default_str();
    // A status from Parse ends the program with it, before any fleet is started.
    if (const auto status = stationcli::Parse(app, argc, argv)) {
        return *status;
    }
    // Checked before Run, so a missing mosquitto is reported plainly rather than as a failed
    // start.
    if (fleet::MosquittoBroker::Binary().empty()) {
        std::cerr << "fleet-bench: mosquitto is not installed (scripts/setup.sh installs it)\n";
        return 1;
    }
    // Any exception from setting up or running the fleet ends the program with status 1 and its
    // message.
    try {
        return Run(options);
    } catch (const std::exception& error) {
        std::cerr << "fleet-bench: " << error.what() << "\n";
        return 1;
    }
}
