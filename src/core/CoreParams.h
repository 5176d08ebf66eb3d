// What the settings file says, plus the flags that stop the process and power off the board.
#pragma once

#include <atomic>
#include <string>

#include "ResultsSettings.h"
#include "Singleton.h"

// How the vision module measures a box: the table [measuring], key method, of the settings file.
enum class BoxMethod {
    kOutline,  // "outline": the smallest rectangle around the blob in the picture (the default)
    kTopFace,  // "top-face": the box's top face, in millimetres on the fitted floor plane
};

// What the scales may weigh at most, either way, when the settings give nothing: more than a
// parcel station's platform carries, far less than the tonnes that random bytes decode to.
inline constexpr float kDefaultScalesCapacityKg = 300;

class CoreParams : public Singleton<CoreParams> {
  public:
    static CoreParams* getInstance();

    // Written once by the entry point before any module thread starts; read-only afterwards.
    std::string RequestJsonFilePath;
    std::string ResponseJsonFilePath;
    std::string AutomesureJsonFilePath;
    std::string RequestTempJsonFilePath;
    std::string ResponseTempJsonFilePath;
    std::string AutomesureTempJsonFilePath;
    std::string MockPngFile;
    std::string MockPngFile2;
    std::string PhotoPath;
    float RegionOffsetX = 0;
    float RegionOffsetY = 0;
    float RegionWidth = 680;
    float RegionHeight = 550;
    BoxMethod MeasuringMethod = BoxMethod::kOutline;
    // [measuring]: distinct depth frames per measurement, the spread in millimetres within
    // which their sizes must agree, and whether documents carry "REASON".
    int MeasuringFrames = 1;
    float AgreementMm = 5;
    bool Reasons = false;
    // [camera]: depth frames a second (6, 15 or 30).
    int DepthFps = 6;
    // The table [scales]: a reply beyond the capacity is refused; with ScalesSettled a weighing
    // waits for a settled reading.
    float ScalesCapacityKg = kDefaultScalesCapacityKg;
    bool ScalesSettled = false;
    // The optional table [results]; off without it.
    ResultsSettings Results;
    // The command line, its words joined by blanks, and the modules it switched off: what the
    // results log records of a start.
    std::string CommandLine;
    bool LidarDisabled = false;
    bool ScalesDisabled = false;

    // Polled by every module thread.
    std::atomic<bool> APPLICATION_STOP_REQUEST{false};
    std::atomic<bool> SHUTDOWN_REQUEST{false};
    std::atomic<bool> Automeasure{true};

  private:
    CoreParams() = default;
};
