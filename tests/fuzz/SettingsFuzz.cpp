// Fuzz target: a settings file's bytes through the loader (with the lines it reports), the
// region offsets on to the whole pixels the entry point makes of them, and the promises a file it
// takes keeps for the vision module: the frames, spread and depth rate within their ranges.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "CoreParams.h"
#include "NumberConversion.h"
#include "ProjectTables.h"
#include "SettingsFile.h"

namespace {

// A broken promise of the loader ends the run, so that the fuzzer keeps the input.
void Check(bool promise) {
    if (!promise) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CoreParams& params = *CoreParams::getInstance();
    SettingsReport report;
    if (LoadSettingsText(std::string(reinterpret_cast<const char*>(data), size), params, &report)) {
        TruncateToInt(params.RegionOffsetX);
        TruncateToInt(params.RegionOffsetY);
        Check(params.MeasuringFrames >= 1 && params.MeasuringFrames <= kMostMeasuringFrames);
        Check(params.AgreementMm >= 0 && params.AgreementMm <= kMostAgreementMm);
        Check(params.DepthFps == 6 || params.DepthFps == 15 || params.DepthFps == 30);
    }
    return 0;
}
