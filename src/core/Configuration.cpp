/*
 * Keeps one process-wide set of measuring parameters behind a mutex. Each setter range-checks its
 * values with CheckParameterInt or CheckParameterFloat before it takes the lock, so a refused call
 * writes nothing. Getters copy what they return under the same lock, so a pair such as the depth
 * range always comes from one consistent state. The checks read only their arguments, so they need
 * no lock.
 */
#include "Configuration.h"

// A function-local static is built on the first call, and C++ makes that initialisation
// thread-safe; every caller gets the same address.
Configuration* Configuration::getInstance() {
    static Configuration instance;
    return &instance;
}

// Bounds are inclusive, and a parameter without a case here, including every float parameter, is
// refused: DIGITAL_GAIN 2 passes and 3 fails.
bool Configuration::CheckParameterInt(ConfigurationEnum parameter, int value) {
    switch (parameter) {
        case VISUAL_PRESET:
            return value >= 0 && value <= 6;
        case DIGITAL_GAIN:
            return value >= 0 && value <= 2;
        case REGION_OFFSET_X:
        case REGION_OFFSET_Y:
            return value >= -10000 && value <= 10000;
        default:
            return false;
    }
}

// Bounds are inclusive, and the int parameters fall to the default and are refused: REGION_WIDTH
// 1920 passes and 1921 fails.
bool Configuration::CheckParameterFloat(ConfigurationEnum parameter, float value) {
    // Written so that a NaN fails every comparison and is refused.
    const auto within = [value](float low, float high) { return value >= low && value <= high; };
    switch (parameter) {
        case MIN_DEPTH:
        case MAX_DEPTH:
            return within(0, 200000);
        case MIN_AREA:
        case MAX_AREA:
            return within(10, 200000);
        case FOW_WIDTH:
        case FOW_HEIGHT:
            return within(0, 2000);
        case REGION_WIDTH:
            return within(10, 1920);
        case REGION_HEIGHT:
            return within(10, 1080);
        default:
            return false;
    }
}

ConfigurationStruct Configuration::GetAll() {
    std::lock_guard<std::mutex> guard(lock);
    return currentConfig;
}

// Every field except DRAW_SIZE is checked before the lock is taken, so one failure leaves the
// whole current set as it was. Because MAX_AREA must be at most 200000, a set copied from GetAll
// while the startup default of 200000000 still stands is refused until the client changes it.
bool Configuration::SetAll(ConfigurationStruct config) {
    const bool valid = CheckParameterInt(VISUAL_PRESET, config.VISUAL_PRESET) &&
                       CheckParameterInt(DIGITAL_GAIN, config.DIGITAL_GAIN) &&
                       CheckParameterInt(REGION_OFFSET_X, config.REGION_OFFSET_X) &&
                       CheckParameterInt(REGION_OFFSET_Y, config.REGION_OFFSET_Y) &&
                       CheckParameterFloat(MIN_DEPTH, config.MIN_DEPTH) &&
                       CheckParameterFloat(MAX_DEPTH, config.MAX_DEPTH) &&
                       CheckParameterFloat(MIN_AREA, config.MIN_AREA) &&
                       CheckParameterFloat(MAX_AREA, config.MAX_AREA) &&
                       CheckParameterFloat(FOW_WIDTH, config.FOW_WIDTH) &&
                       CheckParameterFloat(FOW_HEIGHT, config.FOW_HEIGHT) &&
                       CheckParameterFloat(REGION_WIDTH, config.REGION_WIDTH) &&
                       CheckParameterFloat(REGION_HEIGHT, config.REGION_HEIGHT);
    if (!valid) {
        return false;
    }
    std::lock_guard<std::mutex> guard(lock);
    currentConfig = config;
    return true;
}

namespace {

// Writes `field` only when `value` holds one, so a parameter left out of an update keeps its
// current value.
template <typename T>
void Take(T& field, const std::optional<T>& value) {
    if (value) {
        field = *value;
    }
}

}  // namespace

// Each check first records its parameter in `refused`, and && stops at the first false, so on
// failure `refused` names the failing parameter. For example, an update with MIN_AREA 5 stops
// there with refused = MIN_AREA, and nothing after it is checked. The order of the checks decides
// which parameter is reported when several are out of range; on success `refused` means nothing.
bool Configuration::Update(const ConfigurationUpdate& update, ConfigurationEnum& refused) {
    const auto intFits = [&](ConfigurationEnum parameter, const std::optional<int>& value) {
        refused = parameter;
        return !value || CheckParameterInt(parameter, *value);
    };
    const auto floatFits = [&](ConfigurationEnum parameter, const std::optional<float>& value) {
        refused = parameter;
        return !value || CheckParameterFloat(parameter, *value);
    };
    const bool valid =
        intFits(VISUAL_PRESET, update.VISUAL_PRESET) &&
        intFits(DIGITAL_GAIN, update.DIGITAL_GAIN) && floatFits(MIN_DEPTH, update.MIN_DEPTH) &&
        floatFits(MAX_DEPTH, update.MAX_DEPTH) && floatFits(MIN_AREA, update.MIN_AREA) &&
        floatFits(MAX_AREA, update.MAX_AREA) && floatFits(FOW_WIDTH, update.FOW_WIDTH) &&
        floatFits(FOW_HEIGHT, update.FOW_HEIGHT) && floatFits(REGION_WIDTH, update.REGION_WIDTH) &&
        floatFits(REGION_HEIGHT, update.REGION_HEIGHT) &&
        intFits(REGION_OFFSET_X, update.REGION_OFFSET_X) &&
        intFits(REGION_OFFSET_Y, update.REGION_OFFSET_Y);
    if (!valid) {
        return false;
    }
    // The lock is held across every Take, so a reader sees either none of the update or all of it.
    std::lock_guard<std::mutex> guard(lock);
    Take(currentConfig.VISUAL_PRESET, update.VISUAL_PRESET);
    Take(currentConfig.DIGITAL_GAIN, update.DIGITAL_GAIN);
    Take(currentConfig.MIN_DEPTH, update.MIN_DEPTH);
    Take(currentConfig.MAX_DEPTH, update.MAX_DEPTH);
    Take(currentConfig.MIN_AREA, update.MIN_AREA);
    Take(currentConfig.MAX_AREA, update.MAX_AREA);
    Take(currentConfig.FOW_WIDTH, update.FOW_WIDTH);
    Take(currentConfig.FOW_HEIGHT, update.FOW_HEIGHT);
    Take(currentConfig.REGION_WIDTH, update.REGION_WIDTH);
    Take(currentConfig.REGION_HEIGHT, update.REGION_HEIGHT);
    Take(currentConfig.REGION_OFFSET_X, update.REGION_OFFSET_X);
    Take(currentConfig.REGION_OFFSET_Y, update.REGION_OFFSET_Y);
    // DRAW_SIZE is copied without a check, since a bool has no range to keep.
    Take(currentConfig.DRAW_SIZE, update.DRAW_SIZE);
    return true;
}

int Configuration::GetVisualPreset() {
    std::lock_guard<std::mutex> guard(lock);
    return currentConfig.VISUAL_PRESET;
}

std::pair<float, float> Configuration::GetDepth() {
    std::lock_guard<std::mutex> guard(lock);
    return {currentConfig.MIN_DEPTH, currentConfig.MAX_DEPTH};
}

std::pair<float, float> Configuration::GetArea() {
    std::lock_guard<std::mutex> guard(lock);
    return {currentConfig.MIN_AREA, currentConfig.MAX_AREA};
}

std::pair<float, float> Configuration::GetFow() {
    std::lock_guard<std::mutex> guard(lock);
    return {currentConfig.FOW_WIDTH, currentConfig.FOW_HEIGHT};
}

std::pair<float, float> Configuration::GetRegion() {
    std::lock_guard<std::mutex> guard(lock);
    return {currentConfig.REGION_WIDTH, currentConfig.REGION_HEIGHT};
}

std::pair<int, int> Configuration::GetRegionOffset() {
    std::lock_guard<std::mutex> guard(lock);
    return {currentConfig.REGION_OFFSET_X, currentConfig.REGION_OFFSET_Y};
}

bool Configuration::GetDrawSize() {
    std::lock_guard<std::mutex> guard(lock);
    return currentConfig.DRAW_SIZE;
}

bool Configuration::SetDepth(std::pair<float, float> depth) {
    if (!CheckParameterFloat(MIN_DEPTH, depth.first) ||
        !CheckParameterFloat(MAX_DEPTH, depth.second)) {
        return false;
    }
    std::lock_guard<std::mutex> guard(lock);
    currentConfig.MIN_DEPTH = depth.first;
    currentConfig.MAX_DEPTH = depth.second;
    return true;
}

// Unlike the other setters, this one takes the lock even when the value is refused, so `inForce`
// can report the value that holds. For example, maxDepth 300000 fails and inForce receives the
// current MAX_DEPTH, such as the default 16.
bool Configuration::SetMaxDepth(float maxDepth, float& inForce) {
    const bool valid = CheckParameterFloat(MAX_DEPTH, maxDepth);
    std::lock_guard<std::mutex> guard(lock);
    if (valid) {
        currentConfig.MAX_DEPTH = maxDepth;
    }
    inForce = currentConfig.MAX_DEPTH;
    return valid;
}

bool Configuration::SetRegion(std::pair<float, float> region) {
    if (!CheckParameterFloat(REGION_WIDTH, region.first) ||
        !CheckParameterFloat(REGION_HEIGHT, region.second)) {
        return false;
    }
    std::lock_guard<std::mutex> guard(lock);
    currentConfig.REGION_WIDTH = region.first;
    currentConfig.REGION_HEIGHT = region.second;
    return true;
}

bool Configuration::SetRegionOffset(std::pair<int, int> offset) {
    if (!CheckParameterInt(REGION_OFFSET_X, offset.first) ||
        !CheckParameterInt(REGION_OFFSET_Y, offset.second)) {
        return false;
    }
    std::lock_guard<std::mutex> guard(lock);
    currentConfig.REGION_OFFSET_X = offset.first;
    currentConfig.REGION_OFFSET_Y = offset.second;
    return true;
}
