// The station the bench drives: a working directory laid out as the tests lay out theirs, the
// simulated camera's scene file, the scales simulator where it can run, and the cores started in
// turn on it.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "ExchangeClient.h"
#include "TempDir.h"

namespace stationbench {

class BenchStation {
  public:
    // `boxScene`: the scene file shown once the floor is fixed.
    explicit BenchStation(std::string boxScene);

    // Starts the scales simulator where it can (as root, with nothing at the scales' path) and
    // says on standard output which scales the cores use.
    void StartScales();

    // A core of this build on the empty floor, with `tables` appended to the settings file and
    // `words` on its command line; once it has fixed the floor the box is put in. Throws when it
    // does not calibrate.
    std::unique_ptr<harness::ChildProcess> StartCore(std::vector<std::string> words,
                                                     const std::string& tables);

    // Sends APPLICATION_STOP and waits for the core to end in order; throws otherwise.
    void Stop(harness::ChildProcess& core) const;

    // One request answered; the time from the start of sending to its response, milliseconds.
    double Exchange(const std::string& request) const;

    const stationclient::ExchangePaths& Paths() const { return paths_; }
    std::string File(const std::string& relative) const { return dir_ / relative; }

  private:
    void PlaceBox() const;
    void ClearArea() const;

    std::string boxScene_;
    harness::TempDir dir_;
    stationclient::ExchangePaths paths_;
    std::string scene_;
    std::unique_ptr<harness::ChildProcess> scales_;
};

}  // namespace stationbench
