// The request server: serves the client's request files, asks vision and scales for work through
// the shared record, and writes the response and automeasure documents.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "Configuration.h"
#include "CoreParams.h"
#include "ExchangeFiles.h"
#include "Measurement.h"

namespace stationresults {
class ResultsRecorder;
enum class RecordKind;
}  // namespace stationresults

namespace servermod {

class ServerJson {
  public:
    ServerJson();

    // Serves requests pass by pass until the server ends (stop flag, APPLICATION_STOP, a
    // critical error); returns 1. A document that cannot be put in place ends nothing.
    int Start();

    // The server ended on a critical error, not on a stop: the process is to end with a failure
    // status, so that its supervisor starts it again.
    bool EndedOnError() const { return endedOnError_; }

    // Copied from CoreParams by Start.
    std::string RX;
    std::string TX;
    std::string TX_TEMP;
    std::string CORE;
    std::string CORE_TEMP;
    std::string SERVER;
    Measurement* measurement;
    Configuration* configuration;
    // Staging copy of a SET_CONFIGURATION request's parameters.
    ConfigurationStruct configurationStruct;
    // 100 ms polls after which a wait for a module gives up.
    int attemptCount = 1000;
    // Largest poll count a calibration wait has reached; only grows.
    int maxAttempt = 0;

  private:
    struct Pass;
    struct ModuleWait;
    enum class Next { GoOn, NextPass, End };

    Next ServeRequest(Pass& pass);
    // False when the request was APPLICATION_STOP and the server is to end.
    bool Dispatch(Pass& pass);
    void SetConfiguration(Pass& pass);
    void UpdateConfiguration(Pass& pass);
    void Measure(Pass& pass);
    void Calibrate(Pass& pass);
    // True when the module answered.
    bool WaitForModule(Pass& pass, const ModuleWait& wait);
    void WriteResponse(Pass& pass);
    void Automeasure(Pass& pass);
    void Say(const std::string& line) const;
    // With the results log on ([results]): puts the answer on record before it goes out.
    void StartRecording(const CoreParams& coreParams);
    void RecordMeasure(Pass& pass);
    // Undoes the change when it cannot be put on record.
    void RecordConfiguration(Pass& pass, stationresults::RecordKind kind,
                             const ConfigurationStruct& before);
    void RecordAutomeasure(Pass& pass);
    std::string ParametersNow() const;

    // The last failure to put a document in place; each document kind has its own.
    struct Failure {
        Publication publication = Publication::Placed;
        int error = 0;
    };
    // Reports a failure once for as long as the same one recurs (a directory at the response
    // path fails every request, a full disk every automeasure cycle).
    static void Report(Publication publication, const std::string& temporary, Failure& last);

    // A refused request that could not be removed, as it was then: while the same file stands
    // at the request path it is neither read nor reported again.
    std::optional<FileStamp> unremovable_;
    Failure responseFailure_;
    Failure automeasureFailure_;
    bool endedOnError_ = false;
    // Only with the results log on; shared so that the server stays copyable.
    std::shared_ptr<stationresults::ResultsRecorder> recorder_;
    // With the log on, the automeasure file holds recorded results only: the newest one that the
    // client has not yet been given, until the file is free.
    std::optional<std::string> pendingAutomeasure_;
};

}  // namespace servermod
