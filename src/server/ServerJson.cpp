#include "ServerJson.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>

#include "ConsoleLine.h"
#include "Documents.h"
#include "ExchangeFiles.h"

namespace servermod {

namespace {

constexpr useconds_t kPassPause = 100 * 1000;
constexpr useconds_t kPollPause = 100 * 1000;

constexpr const char* kVisionWaiting = "Waiting for Vision (Measure)...";
constexpr const char* kVisionSilent = "VISION MODULE IS NOT RESPONDING";
constexpr const char* kScalesWaiting = "Waiting for Scales...";
constexpr const char* kScalesSilent = "SCALES MODULE IS NOT RESPONDING";

// The result's reason, in the measurement documents of settings that ask for it.
void AddReasonWhenAsked(const CoreParams& params, const Measurement& record, json& document) {
    if (params.Reasons) {
        AddReason(document, record);
    }
}

}  // namespace

// Created afresh for every pass.
struct ServerJson::Pass {
    explicit Pass(CoreParams& params) : coreParams(params) {}

    CoreParams& coreParams;
    // Some wait of this pass gave up; it carries from a request into the automeasure cycle.
    bool errorFlg = false;
    int attempt = 0;
    json jf_in;
    json jf_out;
    json jf_core_out;
};

struct ServerJson::ModuleWait {
    std::atomic<bool> Measurement::*flag;
    const char* waitingLine;
    const char* notResponding;
    std::atomic<bool> Measurement::*serverError;
    const char* reportLabel;
};

ServerJson::ServerJson()
    : SERVER("ServerJson: "),
      measurement(Measurement::getInstance()),
      configuration(Configuration::getInstance()) {}

void ServerJson::Say(const std::string& line) const {
    PrintLine(line);
}

int ServerJson::Start() {
    CoreParams* coreParams = CoreParams::getInstance();
    RX = coreParams->RequestJsonFilePath;
    TX = coreParams->ResponseJsonFilePath;
    TX_TEMP = coreParams->ResponseTempJsonFilePath;
    CORE = coreParams->AutomesureJsonFilePath;
    CORE_TEMP = coreParams->AutomesureTempJsonFilePath;

    while (!coreParams->APPLICATION_STOP_REQUEST) {
        try {
            Pass pass(*coreParams);
            measurement->SERVER_ERROR_NO_LIDAR = false;
            measurement->SERVER_ERROR_NO_SCALES = false;
            if (!RequestPresent(RX)) {
                unremovable_.reset();
            } else if (unremovable_ && StampOf(RX) == unremovable_) {
                // Refused and reported already; it goes as soon as it can be removed.
                if (std::remove(RX.c_str()) == 0) {
                    unremovable_.reset();
                }
            } else {
                Say(SERVER + RX + " file exists.");
                const Next next = ServeRequest(pass);
                if (next == Next::End) {
                    return 1;
                }
                if (next == Next::NextPass) {
                    continue;
                }
            }
            if (coreParams->Automeasure) {
                Automeasure(pass);
            }
            usleep(kPassPause);
        } catch (const std::exception& error) {
            endedOnError_ = true;
            coreParams->APPLICATION_STOP_REQUEST = true;
            Say(SERVER + RX + " CRITICAL ERROR. MODULE CLOSING.");
            Say(std::string("Error occurred: ") + error.what());
            return 1;
        }
    }
    return 1;
}

ServerJson::Next ServerJson::ServeRequest(Pass& pass) {
    pass.jf_out = nullptr;
    // What was read, or refused: only that is ever removed. A client may have withdrawn its
    // request while it was being served and another placed a new one at the path, which is left
    // for the next pass.
    std::optional<ExaminedRequest> examined;
    try {
        pass.jf_in = ParseRequest(ReadRequestFile(RX, examined));
        if (!Dispatch(pass)) {
            // Left in place, the stop request would be read again at the next start and stop
            // the station (and power the board off) at once.
            RemoveServedRequest(RX, *examined);
            return Next::End;
        }
    } catch (const std::exception& error) {
        const std::optional<FileStamp> stamp = StampOf(RX);
        const Removal removal = examined ? RemoveServedRequest(RX, *examined) : Removal::Removed;
        const int removeError = errno;
        Say(std::string("Error occurred: ") + error.what());
        if (removal != Removal::Failed) {
            return Next::NextPass;
        }
        // Read and refused again in every pass without a pause, a request that stays would keep
        // a processor busy and flood the journal. The pass goes on as if there were none.
        errno = removeError;
        PrintSystemError("Error removing " + RX);
        unremovable_ = stamp;
        return Next::GoOn;
    }
    RemoveServedRequest(RX, *examined);
    WriteResponse(pass);
    return Next::GoOn;
}

bool ServerJson::Dispatch(Pass& pass) {
    const json& request = pass.jf_in;
    // A client that ties its responses to its requests cannot tell which response is this one's
    // without its identifier, so the command is not served.
    if (!EchoRequestId(request, pass.jf_out)) {
        Say(SERVER + "REQUEST_ID is not a string.");
        pass.jf_out["STATUS"] = false;
        return true;
    }
    if (!request.is_object() || !request.contains("COMMAND")) {
        Say(SERVER + "Correct json not found.");
        pass.jf_out["STATUS"] = false;
        return true;
    }
    const json& command = request.at("COMMAND");
    if (command == "SET_CONFIGURATION") {
        SetConfiguration(pass);
    } else if (command == "UPDATE_CONFIGURATION") {
        UpdateConfiguration(pass);
    } else if (command == "GET_CONFIGURATION") {
        Say(SERVER + "Command is GET_CONFIGURATION.");
        AddParameters(pass.jf_out, configuration->GetAll());
    } else if (command == "APPLICATION_STOP") {
        Say(SERVER + "Command is STOP.");
        pass.coreParams.APPLICATION_STOP_REQUEST = true;
        pass.coreParams.SHUTDOWN_REQUEST = true;
        return false;
    } else if (command == "PING") {
        Say(SERVER + "Command is PING.");
        pass.jf_out["STATUS"] = true;
    } else if (command == "MEASURE") {
        Measure(pass);
    } else if (command == "CALIBRATE") {
        Calibrate(pass);
    } else {
        Say(SERVER + "Correct json command not found.");
        pass.jf_out["STATUS"] = false;
    }
    return true;
}

void ServerJson::SetConfiguration(Pass& pass) {
    Say(SERVER + "Command is SET_CONFIGURATION.");
    const bool status = HasAllParameters(pass.jf_in);
    Say(std::string("Test:") + " Status = " + (status ? "1" : "0"));
    if (!status) {
        pass.jf_out["STATUS"] = false;
        return;
    }
    Say("Test: 11");
    for (const char* name : kParameterNames) {
        Say(std::string("Test: ") + name + " = " + pass.jf_in.at(name).dump());
    }
    ReadParameters(pass.jf_in, configurationStruct);
    pass.jf_out["STATUS"] = configuration->SetAll(configurationStruct);
}

void ServerJson::UpdateConfiguration(Pass& pass) {
    Say(SERVER + "Command is UPDATE_CONFIGURATION.");
    ConfigurationUpdate update;
    std::string problem = ReadParameterUpdate(pass.jf_in, update);
    if (problem.empty()) {
        for (const char* name : kParameterNames) {
            if (pass.jf_in.contains(name)) {
                Say(SERVER + "Update: " + name + " = " + pass.jf_in.at(name).dump());
            }
        }
        ConfigurationEnum refused = VISUAL_PRESET;
        if (configuration->Update(update, refused)) {
            pass.jf_out["STATUS"] = true;
            return;
        }
        problem = std::string(kParameterNames.at(refused)) + " is out of its range";
    }
    Say(SERVER + "UPDATE_CONFIGURATION refused: " + problem + ".");
    pass.jf_out["STATUS"] = false;
}

void ServerJson::Measure(Pass& pass) {
    Say(SERVER + "Command is MEASURE.");
    Say(SERVER + "MAX ATTEMPT DETECTED=" + std::to_string(maxAttempt));
    WaitForModule(pass, {&Measurement::is_measured, kVisionWaiting, kVisionSilent,
                         &Measurement::SERVER_ERROR_NO_LIDAR, "Test1 Attempt="});
    AddDimensions(pass.jf_out, *measurement);
    // Weighed only once the box has been measured, never both at once.
    WaitForModule(pass, {&Measurement::is_scaled, kScalesWaiting, kScalesSilent,
                         &Measurement::SERVER_ERROR_NO_SCALES, "Test2 Attempt="});
    pass.jf_out["W"] = measurement->weight.load();
    AddReasonWhenAsked(pass.coreParams, *measurement, pass.jf_out);
    pass.jf_out["STATUS"] = !pass.errorFlg;
}

void ServerJson::Calibrate(Pass& pass) {
    Say(SERVER + "Command is CALIBRATE.");
    Say(SERVER + "MAX ATTEMPT DETECTED=" + std::to_string(maxAttempt));
    std::atomic<bool>& vision = measurement->is_calibrated;
    std::atomic<bool>& scales = measurement->is_scales_calibrated;
    vision = false;
    scales = false;
    Say(SERVER + "Waiting for Vision,Scales (Calibrate)...");
    pass.attempt = 0;
    while (!(vision.load(std::memory_order_acquire) && scales.load(std::memory_order_acquire))) {
        const bool stopping = pass.coreParams.APPLICATION_STOP_REQUEST;
        if (!stopping) {
            usleep(kPollPause);
        }
        if (stopping || pass.attempt >= attemptCount) {
            Say(SERVER + "VISION MODULE OR SCALES MODULE IS NOT RESPONDING\n");
            pass.errorFlg = true;
            // Like the measuring waits, name the module that did not answer.
            if (!vision.load(std::memory_order_acquire)) {
                measurement->SERVER_ERROR_NO_LIDAR = true;
            }
            if (!scales.load(std::memory_order_acquire)) {
                measurement->SERVER_ERROR_NO_SCALES = true;
            }
            break;
        }
        ++pass.attempt;
        if (pass.attempt > maxAttempt) {
            maxAttempt = pass.attempt;
        }
    }
    Say(SERVER + "Test3 Attempt=" + std::to_string(pass.attempt) +
        " Limit=" + std::to_string(attemptCount));
    // The vision module answers within seconds when it could not fix the floor and kept the one
    // it had; it has said why. No module failed to answer, so the pass carries no error on.
    const bool floorKept = vision.load(std::memory_order_acquire) &&
                           measurement->calibrationReason.load() == Reason::kFloorNotFixed;
    pass.jf_out["STATUS"] = !pass.errorFlg && !floorKept;
}

void ServerJson::WaitForModule(Pass& pass, const ModuleWait& wait) {
    std::atomic<bool>& flag = measurement->*wait.flag;
    flag = false;
    Say(SERVER + wait.waitingLine);
    pass.attempt = 0;
    while (!flag.load(std::memory_order_acquire)) {
        // A module that has ended (the vision module without a camera, say) never answers: once
        // the process is stopping, waiting out the limit would only hold up its exit.
        const bool stopping = pass.coreParams.APPLICATION_STOP_REQUEST;
        if (!stopping) {
            usleep(kPollPause);
        }
        if (stopping || pass.attempt >= attemptCount) {
            Say(SERVER + wait.notResponding + "\n");
            pass.errorFlg = true;
            measurement->*wait.serverError = true;
            break;
        }
        ++pass.attempt;
    }
    Say(SERVER + wait.reportLabel + std::to_string(pass.attempt) +
        " Limit=" + std::to_string(attemptCount));
}

void ServerJson::WriteResponse(Pass& pass) {
    AddErrorMembers(pass.jf_out, *measurement);
    Say(SERVER + "Create file.");
    // This request goes unanswered; the server stays to answer the next one.
    Report(PublishDocument(TX_TEMP, TX, Serialise(pass.jf_out)), TX_TEMP, responseFailure_);
}

void ServerJson::Report(Publication publication, const std::string& temporary, Failure& last) {
    const int error = publication == Publication::Placed ? 0 : errno;
    const bool again = publication == last.publication && error == last.error;
    last = {publication, error};
    if (publication == Publication::Placed || again) {
        return;
    }
    errno = error;
    PrintSystemError(
        (publication == Publication::NotWritten ? "Error writing " : "Error renaming ") +
        temporary);
}

void ServerJson::Automeasure(Pass& pass) {
    pass.jf_core_out = nullptr;
    Say(SERVER + "AUTOMEASURE.");
    WaitForModule(pass, {&Measurement::is_measured, kVisionWaiting, kVisionSilent,
                         &Measurement::SERVER_ERROR_NO_LIDAR, "Test4 Attempt="});
    AddDimensions(pass.jf_core_out, *measurement);
    WaitForModule(pass, {&Measurement::is_scaled, kScalesWaiting, kScalesSilent,
                         &Measurement::SERVER_ERROR_NO_SCALES, "Test5 Attempt="});
    pass.jf_core_out["W"] = measurement->weight.load();
    AddReasonWhenAsked(pass.coreParams, *measurement, pass.jf_core_out);
    pass.jf_core_out["STATUS"] = !pass.errorFlg;
    AddErrorMembers(pass.jf_core_out, *measurement);
    const std::string document = Serialise(pass.jf_core_out);
    // The next result is stored only once the client has collected the last one; a document
    // that cannot be put in place is not retried, the next cycle brings a newer result anyway.
    if (!OpensForReading(CORE)) {
        Report(PublishDocument(CORE_TEMP, CORE, document), CORE_TEMP, automeasureFailure_);
    }
    PrintText(SERVER + "File created!: CONTENT:  " + document);
}

}  // namespace servermod
