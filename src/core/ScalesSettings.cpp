/*
 * Reads the optional [scales] table into CoreParams, first putting capacity and settled back to
 * their defaults so that each load starts fresh.
 */
#include "ScalesSettings.h"

#include <cmath>

bool ReadScalesTable(const toml::value& document, CoreParams& params, std::string& error) {
    // Every load decides afresh: a table read before does not stay in force.
    params.ScalesCapacityKg = kDefaultScalesCapacityKg;
    params.ScalesSettled = false;
    if (!document.contains("scales")) {
        return true;
    }
    const toml::value& scales = document.at("scales");
    if (!scales.is_table()) {
        error =
            "\"scales\" in the settings file is not a table; it accepts \"capacity_kg\" and "
            "\"settled\".";
        return false;
    }
    if (scales.contains("capacity_kg")) {
        const toml::value& capacity = scales.at("capacity_kg");
        double kilograms = 0;
        // A value that is neither integer nor float leaves 0 and is refused by the test below, as
        // is a NaN.
        if (capacity.is_integer()) {
            kilograms = static_cast<double>(capacity.as_integer());
        } else if (capacity.is_floating()) {
            kilograms = capacity.as_floating();
        }
        // Beyond a float's range the capacity would hold nothing back.
        if (!(kilograms > 0) || !std::isfinite(static_cast<float>(kilograms))) {
            error =
                "The key \"capacity_kg\" in the table [scales] of the settings file must be a "
                "number of kilograms above 0.";
            return false;
        }
        // Only values whose float is finite reach here; 1e39, for instance, would round to
        // infinity as a float and was refused.
        params.ScalesCapacityKg = static_cast<float>(kilograms);
    }
    // Capacity is already stored, so a refused settled still leaves the new capacity in params.
    if (scales.contains("settled")) {
        const toml::value& settled = scales.at("settled");
        if (!settled.is_boolean()) {
            error =
                "The key \"settled\" in the table [scales] of the settings file must be true or "
                "false.";
            return false;
        }
        params.ScalesSettled = settled.as_boolean();
    }
    return true;
}
