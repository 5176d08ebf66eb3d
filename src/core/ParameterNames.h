// The thirteen measuring parameters as the exchange documents name them, for the request server
// and for the clients that build its requests.
#pragma once

#include <array>

// In the order in which the request server prints and converts them.
inline constexpr std::array<const char*, 13> kParameterNames = {
    "VISUAL_PRESET",   "DIGITAL_GAIN",    "MIN_DEPTH",  "MAX_DEPTH",    "MIN_AREA",
    "MAX_AREA",        "FOW_WIDTH",       "FOW_HEIGHT", "REGION_WIDTH", "REGION_HEIGHT",
    "REGION_OFFSET_X", "REGION_OFFSET_Y", "DRAW_SIZE"};
