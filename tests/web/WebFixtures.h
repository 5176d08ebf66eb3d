// A station for the web tests: a working directory whose settings turn the results log on, a
// log filled with records and real pictures, the core's health file, and the real station-web
// serving them on a free port of the loopback; with plain HTTP clients to talk to it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Http.h"
#include "ResultRecord.h"
#include "ResultsWriter.h"
#include "StationStatus.h"
#include "TestSupport.h"

namespace webtest {

// A measurement answered true with the sizes and weight given, and its picture.
stationresults::RecordContent Measured(double x, double y, double z, double w);
// A JPEG picture of a box with `label` written on it, as the core's annotated picture.
stationresults::Picture BoxPicture(const std::string& label);

class WebStation {
  public:
    // `webTable`: the lines of its [web] table. Without a `listen` line it listens on a free
    // port of the loopback: the default port may be taken on a machine that runs other tests.
    explicit WebStation(const std::string& webTable = "");

    const std::string& Dir() const { return dir_.path(); }
    std::string Path(const std::string& relative) const { return dir_ / relative; }
    std::string Database() const { return Path("results/results.db"); }
    std::string StatusFile() const { return Path("exchange/status.json"); }

    // The station's writer of the log (the core's part), opened on first use.
    stationresults::ResultsWriter& Writer();
    // Closes the log as a core that stops closes it.
    void CloseWriter() { writer_.reset(); }
    // Commits a record, with a picture for measurements; returns it as stored.
    stationresults::Record Add(const stationresults::RecordContent& content, bool picture = true);
    // The core's health file as the core writes it, updated now.
    void WriteStatus(const stationresults::StationStatus& status);
    static stationresults::StationStatus Healthy();

    // When set before the first record, the writer's clock (ms since 1970 UTC) for record times.
    std::shared_ptr<std::int64_t> clock;

    // Replaces the settings file's [web] table (and nothing else), as the constructor makes it.
    void SetWebTable(const std::string& webTable);

  private:
    testsupport::TempDir dir_;
    std::string baseSettings_;
    std::unique_ptr<stationresults::ResultsWriter> writer_;
    int added_ = 0;
};

// The real station-web, started on `station` and serving; with `readOnlyDisks` (root only) in a
// mount namespace where every file system on a disk is read-only, as its unit runs it.
class WebProcess {
  public:
    explicit WebProcess(const WebStation& station, bool readOnlyDisks = false);
    // On the working directory `dir` of a station laid out otherwise (the real core's).
    explicit WebProcess(const std::string& dir, bool readOnlyDisks = false);
    ~WebProcess();

    int Port() const { return port_; }
    std::string Url(const std::string& path = "/") const;
    testsupport::ChildProcess& Process() { return *process_; }

  private:
    std::unique_ptr<testsupport::ChildProcess> process_;
    int port_ = 0;
};

// Runs station-web on `station` until it ends by itself (a refused start).
std::unique_ptr<testsupport::ChildProcess> RunWeb(const WebStation& station);

using harness::Connect;
using harness::EventStream;
using harness::Get;
using harness::RawRequest;
using harness::Reply;

}  // namespace webtest
