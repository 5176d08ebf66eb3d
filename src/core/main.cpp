// Entry point of the core process: settings, command line, the three modules and the stop order.
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "Configuration.h"
#include "ConsoleLine.h"
#include "CoreParams.h"
#include "NumberConversion.h"
#include "Scales2.h"
#include "ServerJson.h"
#include "SettingsFile.h"
#include "Vision.h"

namespace {

std::atomic<bool>* stopRequest = nullptr;

// With the results log on, a stop by the service manager goes the orderly way, so that the log
// records it; the handler only raises the stop flag, which every loop looks at.
extern "C" void StopInOrder(int) {
    *stopRequest = true;
}

// A thread that cannot be created leaves the process unable to serve: it says so and ends.
template <typename... Args>
bool StartThread(std::thread& thread, const char* name, Args&&... args) {
    try {
        thread = std::thread(std::forward<Args>(args)...);
        return true;
    } catch (const std::system_error& error) {
        PrintLine(std::string("CORE: Unable to start the ") + name + " thread: " + error.what());
        return false;
    }
}

}  // namespace

int main(int argc, char* argv[]) {
    // A document or picture that would pass the file-size limit (RLIMIT_FSIZE) raises SIGXFSZ,
    // whose default action ends the process. Ignored, the write fails with EFBIG instead, and
    // the module that wrote reports it and goes on. Set before any thread starts, since the
    // disposition is the whole process's.
    std::signal(SIGXFSZ, SIG_IGN);
    bool disable_lidar = false;
    bool disable_scales = false;
    CoreParams* coreParams = CoreParams::getInstance();
    SettingsReport settingsReport;
    const bool settingsLoaded = LoadSettingsFile(kSettingsFilePath, *coreParams, &settingsReport);
    for (const auto* lines : {&settingsReport.warnings, &settingsReport.errors}) {
        for (const std::string& line : *lines) {
            PrintErrorLine("CORE: " + line);
        }
    }
    if (!settingsLoaded) {
        PrintLine("CORE: Failed to parse toml file!");
        return 0;
    }

    Configuration* configuration = Configuration::getInstance();
    configuration->SetRegionOffset(
        {TruncateToInt(coreParams->RegionOffsetX), TruncateToInt(coreParams->RegionOffsetY)});
    configuration->SetRegion({coreParams->RegionWidth, coreParams->RegionHeight});
    std::ostringstream region;
    region << "CORE: 22Region Offset found X=" << coreParams->RegionOffsetX
           << " Y=" << coreParams->RegionOffsetY;
    PrintLine(region.str());
    if (coreParams->MeasuringMethod == BoxMethod::kTopFace) {
        PrintLine("CORE: Measuring method is top-face");
    }
    if (coreParams->ScalesCapacityKg != kDefaultScalesCapacityKg) {
        std::ostringstream capacity;
        capacity << "CORE: Scales capacity is " << coreParams->ScalesCapacityKg << " kg";
        PrintLine(capacity.str());
    }
    if (coreParams->ScalesSettled) {
        PrintLine("CORE: Weighings wait for a settled weight");
    }

    for (int i = 0; i < argc; ++i) {
        const std::string word = argv[i];
        coreParams->CommandLine += (i == 0 ? "" : " ") + word;
        PrintLine(std::to_string(i) + " " + word);
        if (word == "disable_lidar") {
            PrintLine("CORE: Disabling lidar");
            disable_lidar = true;
        }
        if (word == "disable_scales") {
            PrintLine("CORE: Disabling scales");
            disable_scales = true;
        }
        if (word == "disable_automeasure") {
            PrintLine("CORE: Mode is default");
            coreParams->Automeasure = false;
        } else {
            PrintLine("CORE: Mode is automeasure");
        }
    }

    coreParams->LidarDisabled = disable_lidar;
    coreParams->ScalesDisabled = disable_scales;
    if (coreParams->Results.enabled) {
        stopRequest = &coreParams->APPLICATION_STOP_REQUEST;
        struct sigaction action {};
        action.sa_handler = StopInOrder;
        sigemptyset(&action.sa_mask);
        sigaction(SIGTERM, &action, nullptr);
        sigaction(SIGINT, &action, nullptr);
    }

    std::thread t1;
    std::thread t2;
    // Read only after t1 has been joined.
    bool serverFailed = false;
    if (!StartThread(t1, "request server",
                     [&serverFailed, server = servermod::ServerJson()]() mutable {
                         server.Start();
                         serverFailed = server.EndedOnError();
                     })) {
        return EXIT_FAILURE;
    }
    if (!StartThread(t2, "scales", &scalesmod::Scales2::Run, scalesmod::Scales2(),
                     disable_scales)) {
        coreParams->APPLICATION_STOP_REQUEST = true;
        t1.join();
        return EXIT_FAILURE;
    }

    visionmod::Vision vis;
    vis.Run(disable_lidar);

    PrintLine("CORE: APPLICATION EXITING");
    coreParams->APPLICATION_STOP_REQUEST = true;
    t1.join();
    t2.join();
    PrintText(
        "\n\n\nCORE: ---------------------------SHUTDOWN DEVICE---------------------------\n\n\n");
    if (coreParams->SHUTDOWN_REQUEST) {
        // The board's working directory carries the "shutdown" script that this runs.
        (void)std::system("/bin/sh shutdown -P now");
    }
    // A process that could no longer take requests has ended: a failure status tells its
    // supervisor to start it again.
    if (serverFailed) {
        PrintLine("CORE: The request server ended on an error; exiting with a failure status");
        return EXIT_FAILURE;
    }
    return 0;
}
