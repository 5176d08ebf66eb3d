#include "ServerJson.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>

#include "ConsoleLine.h"
#include "Documents.h"
#include "DurableFiles.h"
#include "ExchangeFiles.h"
#include "ResultsRecorder.h"
#include "SettingsFile.h"

namespace servermod {

namespace {

constexpr useconds_t kPassPause = 100 * 1000;
constexpr useconds_t kPollPause = 100 * 1000;

constexpr const char* kVisionWaiting = "Waiting for Vision (Measure)...";
constexpr const char* kVisionSilent = "VISION MODULE IS NOT RESPONDING";
constexpr const char* kScalesWaiting = "Waiting for Scales...";
constexpr const char* kScalesSilent = "SCALES MODULE IS NOT RESPONDING";

// The settings file as it stands when recording starts, for each record.
stationresults::Digest SettingsDigest() {
    try {
        const std::optional<std::string> text =
            stationresults::ReadSmallFile(kSettingsFilePath, 1 << 24);
        if (text) {
            return stationresults::Sha256(reinterpret_cast<const std::uint8_t*>(text->data()),
                                          text->size());
        }
    } catch (const std::exception&) {
    }
    return {};
}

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
    // The response is on record as it stands, error members included: it goes out unchanged.
    bool recorded = false;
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
    if (coreParams->Results.enabled) {
        StartRecording(*coreParams);
    }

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
            if (recorder_) {
                recorder_->Tick();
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
    if (recorder_) {
        recorder_->RecordEvent(stationresults::RecordKind::kStop, "the core is stopping",
                               ParametersNow());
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
    if (recorder_) {
        recorder_->AfterAnswer();
    }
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
        if (recorder_) {
            recorder_->RecordEvent(stationresults::RecordKind::kStop, "APPLICATION_STOP",
                                   ParametersNow());
        }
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
    const ConfigurationStruct before = configuration->GetAll();
    const bool status = HasAllParameters(pass.jf_in);
    Say(std::string("Test:") + " Status = " + (status ? "1" : "0"));
    if (!status) {
        pass.jf_out["STATUS"] = false;
    } else {
        Say("Test: 11");
        for (const char* name : kParameterNames) {
            Say(std::string("Test: ") + name + " = " + pass.jf_in.at(name).dump());
        }
        ReadParameters(pass.jf_in, configurationStruct);
        pass.jf_out["STATUS"] = configuration->SetAll(configurationStruct);
    }
    RecordConfiguration(pass, stationresults::RecordKind::kSetConfiguration, before);
}

void ServerJson::UpdateConfiguration(Pass& pass) {
    Say(SERVER + "Command is UPDATE_CONFIGURATION.");
    const ConfigurationStruct before = configuration->GetAll();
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
            RecordConfiguration(pass, stationresults::RecordKind::kUpdateConfiguration, before);
            return;
        }
        problem = std::string(kParameterNames.at(refused)) + " is out of its range";
    }
    Say(SERVER + "UPDATE_CONFIGURATION refused: " + problem + ".");
    pass.jf_out["STATUS"] = false;
    RecordConfiguration(pass, stationresults::RecordKind::kUpdateConfiguration, before);
}

void ServerJson::RecordConfiguration(Pass& pass, stationresults::RecordKind kind,
                                     const ConfigurationStruct& before) {
    if (!recorder_) {
        return;
    }
    json old;
    AddParameters(old, before);
    json now;
    AddParameters(now, configuration->GetAll());
    AddErrorMembers(pass.jf_out, *measurement);
    pass.recorded = true;
    if (!recorder_->RecordConfiguration(kind, pass.jf_out, old, now)) {
        // A change that is not on record does not stand.
        configuration->SetAll(before);
        pass.jf_out["STATUS"] = false;
    }
}

void ServerJson::Measure(Pass& pass) {
    Say(SERVER + "Command is MEASURE.");
    Say(SERVER + "MAX ATTEMPT DETECTED=" + std::to_string(maxAttempt));
    if (recorder_) {
        recorder_->BeforeVision();
    }
    const bool seen = WaitForModule(pass, {&Measurement::is_measured, kVisionWaiting, kVisionSilent,
                                           &Measurement::SERVER_ERROR_NO_LIDAR, "Test1 Attempt="});
    if (recorder_) {
        // Its picture is converted while the scales are asked.
        recorder_->AfterVision(seen, true);
    }
    AddDimensions(pass.jf_out, *measurement);
    // Weighed only once the box has been measured, never both at once.
    const bool weighed =
        WaitForModule(pass, {&Measurement::is_scaled, kScalesWaiting, kScalesSilent,
                             &Measurement::SERVER_ERROR_NO_SCALES, "Test2 Attempt="});
    pass.jf_out["W"] = measurement->weight.load();
    AddReasonWhenAsked(pass.coreParams, *measurement, pass.jf_out);
    pass.jf_out["STATUS"] = !pass.errorFlg;
    if (recorder_) {
        recorder_->AfterScales(weighed);
        RecordMeasure(pass);
    }
}

void ServerJson::RecordMeasure(Pass& pass) {
    AddErrorMembers(pass.jf_out, *measurement);
    pass.recorded = true;
    const std::optional<std::int64_t> id = recorder_->RecordMeasurement(
        pass.jf_out, static_cast<int>(measurement->reason.load()),
        static_cast<int>(measurement->weightReason.load()), ParametersNow());
    if (id) {
        pass.jf_out["ID"] = *id;
    } else {
        // A result that is not on record must not be billed.
        pass.jf_out["STATUS"] = false;
    }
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
    if (recorder_) {
        AddErrorMembers(pass.jf_out, *measurement);
        pass.recorded = true;
        // The calibration stands; not on record, it is answered as failed, to be made again.
        if (!recorder_->RecordCalibration(pass.jf_out, ParametersNow())) {
            pass.jf_out["STATUS"] = false;
        }
    }
}

bool ServerJson::WaitForModule(Pass& pass, const ModuleWait& wait) {
    std::atomic<bool>& flag = measurement->*wait.flag;
    flag = false;
    Say(SERVER + wait.waitingLine);
    pass.attempt = 0;
    bool answered = true;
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
            answered = false;
            break;
        }
        ++pass.attempt;
    }
    Say(SERVER + wait.reportLabel + std::to_string(pass.attempt) +
        " Limit=" + std::to_string(attemptCount));
    return answered;
}

void ServerJson::WriteResponse(Pass& pass) {
    if (!pass.recorded) {
        AddErrorMembers(pass.jf_out, *measurement);
    }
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
    if (recorder_) {
        recorder_->BeforeVision();
    }
    const bool seen = WaitForModule(pass, {&Measurement::is_measured, kVisionWaiting, kVisionSilent,
                                           &Measurement::SERVER_ERROR_NO_LIDAR, "Test4 Attempt="});
    if (recorder_) {
        // Converted only if the result turns out to be new.
        recorder_->AfterVision(seen, false);
    }
    AddDimensions(pass.jf_core_out, *measurement);
    const bool weighed =
        WaitForModule(pass, {&Measurement::is_scaled, kScalesWaiting, kScalesSilent,
                             &Measurement::SERVER_ERROR_NO_SCALES, "Test5 Attempt="});
    pass.jf_core_out["W"] = measurement->weight.load();
    AddReasonWhenAsked(pass.coreParams, *measurement, pass.jf_core_out);
    pass.jf_core_out["STATUS"] = !pass.errorFlg;
    AddErrorMembers(pass.jf_core_out, *measurement);
    if (recorder_) {
        recorder_->AfterScales(weighed);
        RecordAutomeasure(pass);
        return;
    }
    const std::string document = Serialise(pass.jf_core_out);
    // The next result is stored only once the client has collected the last one; a document
    // that cannot be put in place is not retried, the next cycle brings a newer result anyway.
    if (!OpensForReading(CORE)) {
        Report(PublishDocument(CORE_TEMP, CORE, document), CORE_TEMP, automeasureFailure_);
    }
    PrintText(SERVER + "File created!: CONTENT:  " + document);
}

// A new result goes on record and waits for the automeasure file to be free; the same parcel
// measured again is shown on the console only, since its figures are not on record.
void ServerJson::RecordAutomeasure(Pass& pass) {
    // The waits of a cycle cut short by the stop gave up for the stop, not for a module: there is
    // no result to record, and the failure it would show is not the station's.
    if (pass.coreParams.APPLICATION_STOP_REQUEST) {
        return;
    }
    bool isNew = false;
    const std::optional<std::int64_t> id = recorder_->RecordAutomeasure(
        pass.jf_core_out, static_cast<int>(measurement->reason.load()),
        static_cast<int>(measurement->weightReason.load()), ParametersNow(), isNew);
    if (isNew) {
        if (id) {
            pass.jf_core_out["ID"] = *id;
        } else {
            pass.jf_core_out["STATUS"] = false;
        }
        pendingAutomeasure_ = Serialise(pass.jf_core_out);
        recorder_->AfterAnswer();
    }
    // One that could not be put in place is tried again in the next cycle: unlike an
    // unrecorded result, it is not followed by the same figures.
    if (pendingAutomeasure_ && !OpensForReading(CORE)) {
        const Publication publication = PublishDocument(CORE_TEMP, CORE, *pendingAutomeasure_);
        Report(publication, CORE_TEMP, automeasureFailure_);
        if (publication == Publication::Placed) {
            pendingAutomeasure_.reset();
        }
    }
    PrintText(SERVER + "File created!: CONTENT:  " + Serialise(pass.jf_core_out));
}

void ServerJson::StartRecording(const CoreParams& coreParams) {
    const ResultsSettings& settings = coreParams.Results;
    stationresults::RecorderOptions options;
    options.writer.databasePath = settings.database;
    options.writer.keyPath = settings.key;
    options.writer.limits.maxRecords = settings.maxRecords;
    options.writer.limits.maxAgeDays = settings.maxAgeDays;
    options.writer.limits.maxPictureBytes = settings.maxPictureMb << 20;
    options.writer.limits.minFreeBytes = settings.minFreeMb << 20;
    options.picture = stationresults::PictureFormatFromName(settings.picture)
                          .value_or(stationresults::PictureFormat::kJpeg);
    options.jpegQuality = settings.jpegQuality;
    options.photoPath = coreParams.PhotoPath;
    options.statusPath =
        settings.status.empty()
            ? stationresults::DirectoryOf(coreParams.ResponseJsonFilePath) + "/status.json"
            : settings.status;
    options.novelty.sizeMm = settings.newResultMm;
    options.novelty.weightG = settings.newResultG;
    options.novelty.settledOnly = coreParams.MeasuringFrames > 1;
    options.facts.frames = coreParams.MeasuringFrames;
    options.facts.method =
        coreParams.MeasuringMethod == BoxMethod::kTopFace ? "top-face" : "outline";
    options.facts.softwareVersion = STATION_VERSION;
    options.facts.settingsSha256 = SettingsDigest();
    options.cameraSerial = [record = measurement] { return record->CameraSerial(); };
    options.cameraDisabled = coreParams.LidarDisabled;
    options.scalesDisabled = coreParams.ScalesDisabled;
    recorder_ = std::make_shared<stationresults::ResultsRecorder>(options);
    recorder_->RecordEvent(stationresults::RecordKind::kStart, coreParams.CommandLine,
                           ParametersNow());
}

std::string ServerJson::ParametersNow() const {
    json parameters;
    AddParameters(parameters, configuration->GetAll());
    return parameters.dump();
}

}  // namespace servermod
