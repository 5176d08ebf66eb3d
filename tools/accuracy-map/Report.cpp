/*
 * Turns the records into plain-text tables and a CSV file. Every table is built from Tally, which
 * sorts one method's answer on one scene into one of two kinds. Single scenes (one object wholly
 * in the region) are judged by their worst side against the 5 mm and 2 mm limits; other scenes
 * count only as flagged or not. PrintSummary prints totals with median timings, then tallies by
 * top class, errors by size class, tallies by condition, and the top-face targets. ErrorsOf and
 * Flagged are also used by the heat maps, so both outputs judge answers by the same rules.
 */
#include "Report.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>

namespace accuracymap {

namespace {

constexpr double kTrade = 5;   // mm: the trade standard's division
constexpr double kTarget = 2;  // mm
// The single boxes the 2 mm target is set for: matte tops, the camera tilted this much at most.
constexpr double kTargetTilt = 5;

// One method's answers over a set of scenes. A scene of one object wholly in the region must be
// measured within 5 mm or flagged; any other scene (over the border, several objects) must be
// flagged.
struct Tally {
    size_t single = 0;  // one object, in the region
    size_t within5 = 0;
    size_t within2 = 0;
    size_t flagged = 0;
    size_t silent = 0;  // not flagged and more than 5 mm off: a wrong figure to bill
    size_t mustFlag = 0;
    size_t mustFlagFlagged = 0;

    // A scene that is not single counts only toward mustFlag; its size error is never looked at.
    void Add(const Record& record, Method method) {
        const bool isFlagged = Flagged(record.Of(method));
        if (!record.truth.inRegion || record.truth.severalObjects) {
            ++mustFlag;
            mustFlagFlagged += isFlagged ? 1 : 0;
            return;
        }
        ++single;
        // within5, within2 and flagged are independent counts over `single`, so an answer can add
        // to several of them and they need not sum to it.
        const double worst = ErrorsOf(record, method).Worst();
        within5 += worst <= kTrade ? 1 : 0;
        within2 += worst <= kTarget ? 1 : 0;
        flagged += isFlagged ? 1 : 0;
        // An answer is silent only if it is both unflagged and over 5 mm; a flagged answer over 5
        // mm is not silent.
        silent += !isFlagged && worst > kTrade ? 1 : 0;
    }
};

// Percentage with one decimal, for example 37 of 40 gives "92.5 %"; "-" when nothing was counted,
// which avoids dividing by zero.
std::string Share(size_t part, size_t whole) {
    if (whole == 0) {
        return "-";
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %%",
                  100.0 * static_cast<double>(part) / static_cast<double>(whole));
    return text;
}

// Takes a copy because nth_element reorders it. For an even count it returns the upper of the two
// middle values, so 4 values give the third smallest; an empty list gives 0.
double Median(std::vector<double> values) {
    if (values.empty()) {
        return 0;
    }
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

// The column widths match PrintTally's format, so rows line up under this header.
void PrintTallyHeader(std::FILE* out) {
    std::fprintf(out, "%-9s %7s %8s %8s %8s %7s | %7s %8s", "method", "single", "<=5 mm", "<=2 mm",
                 "flagged", "silent", "others", "flagged");
}

void PrintTally(const Tally& t, std::FILE* out) {
    std::fprintf(out, "%7zu %8s %8s %8s %7zu | %7zu %8s", t.single,
                 Share(t.within5, t.single).c_str(), Share(t.within2, t.single).c_str(),
                 Share(t.flagged, t.single).c_str(), t.silent, t.mustFlag,
                 Share(t.mustFlagFlagged, t.mustFlag).c_str());
}

void PrintTotals(const std::vector<Record>& records, std::FILE* out) {
    // operator[] creates each method's tally and time list on first use.
    std::map<Method, Tally> tallies;
    std::map<Method, std::vector<double>> times;
    for (const Record& record : records) {
        for (const Method method : kMethods) {
            tallies[method].Add(record, method);
            // Times are collected from every record, including flagged answers and scenes that are
            // not single.
            times[method].push_back(record.Of(method).ms);
        }
    }
    std::fprintf(out,
                 "\nsingle: scenes of one object in the region; silent: of those, answers neither "
                 "flagged nor within 5 mm;\nothers: scenes over the border or with several "
                 "objects, all to be flagged.\n");
    PrintTallyHeader(out);
    std::fprintf(out, " | %s\n", "median ms per frame");
    for (const Method method : kMethods) {
        std::fprintf(out, "%-9s ", NameOf(method).c_str());
        PrintTally(tallies[method], out);
        std::fprintf(out, " | %.2f\n", Median(times[method]));
    }
}

// Tallies of each method over the scenes that share a key, in the order the keys first appear.
template <typename Key>
void PrintGrouped(const std::vector<Record>& records, const char* title, const char* keyName,
                  int keyWidth, Key keyOf, std::FILE* out) {
    // `keys` keeps the order in which keys first appear, because the std::map alone would print
    // them sorted.
    std::vector<std::string> keys;
    std::map<std::string, std::map<Method, Tally>> tallies;
    for (const Record& record : records) {
        const std::string key = keyOf(record);
        if (tallies.find(key) == tallies.end()) {
            keys.push_back(key);
        }
        for (const Method method : kMethods) {
            tallies[key][method].Add(record, method);
        }
    }
    // %-*s pads the key's name to keyWidth, so keys and method names form columns.
    std::fprintf(out, "\n%s\n%-*s ", title, keyWidth, keyName);
    PrintTallyHeader(out);
    std::fprintf(out, "\n");
    for (const std::string& key : keys) {
        for (const Method method : kMethods) {
            std::fprintf(out, "%-*s %-9s ", keyWidth, key.c_str(), NameOf(method).c_str());
            PrintTally(tallies[key][method], out);
            std::fprintf(out, "\n");
        }
    }
}

void PrintBySize(const std::vector<Record>& records, std::FILE* out) {
    std::fprintf(out,
                 "\nSingle scenes by size class: |error| in mm of the longer side, the shorter "
                 "side and the height.\n%-12s %-9s %6s %23s %23s\n",
                 "size", "method", "scenes", "mean L / W / H", "max L / W / H");
    // Size classes are kept in first-appearance order, found by a linear search per record.
    std::vector<std::string> sizes;
    for (const Record& record : records) {
        if (std::find(sizes.begin(), sizes.end(), record.plan.size.name) == sizes.end()) {
            sizes.push_back(record.plan.size.name);
        }
    }
    for (const std::string& size : sizes) {
        for (const Method method : kMethods) {
            Errors sum{0, 0, 0};
            Errors worst{0, 0, 0};
            size_t count = 0;
            for (const Record& record : records) {
                // Only single scenes count, but flagged answers stay in, so an answer with a zero
                // side adds that true side as its error.
                if (record.plan.size.name != size || !record.truth.inRegion ||
                    record.truth.severalObjects) {
                    continue;
                }
                const Errors e = ErrorsOf(record, method);
                sum = Errors{sum.longer + e.longer, sum.shorter + e.shorter, sum.height + e.height};
                worst = Errors{std::max(worst.longer, e.longer), std::max(worst.shorter, e.shorter),
                               std::max(worst.height, e.height)};
                ++count;
            }
            // Dividing by at least 1 makes a class with no single scenes print means of 0 instead
            // of dividing by zero.
            const double n = static_cast<double>(std::max<size_t>(count, 1));
            std::fprintf(out, "%-12s %-9s %6zu %7.2f %7.2f %7.2f %7.2f %7.2f %7.2f\n", size.c_str(),
                         NameOf(method).c_str(), count, sum.longer / n, sum.shorter / n,
                         sum.height / n, worst.longer, worst.shorter, worst.height);
        }
    }
}

// The targets for the top-face method, each with the figure this run gives.
void PrintTargets(const std::vector<Record>& records, std::FILE* out) {
    Tally all;
    Tally matte;
    size_t darkShiny = 0;
    size_t darkShinyGood = 0;
    for (const Record& record : records) {
        // `all` covers every record; within it only single scenes are judged on size, and the rest
        // count as must-flag.
        all.Add(record, Method::kTopFace);
        const ScenePlan& plan = record.plan;
        // The 2 mm target applies only to matte, plain tops with a tilt of at most kTargetTilt.
        if (plan.surface == "matte" && plan.shape == Shape::kPlain &&
            plan.condition.tilt <= kTargetTilt) {
            matte.Add(record, Method::kTopFace);
        }
        // Every surface other than "matte" counts here; an answer passes if it is flagged or its
        // worst side is within 5 mm.
        if (plan.surface != "matte" && record.truth.inRegion && !record.truth.severalObjects) {
            ++darkShiny;
            darkShinyGood +=
                Flagged(record.topFace) || ErrorsOf(record, Method::kTopFace).Worst() <= kTrade ? 1
                                                                                                : 0;
        }
    }
    std::fprintf(out,
                 "\nTop-face targets:\n  silently wrong answers (single scenes, not flagged, "
                 "over 5 mm): %zu of %zu\n  other scenes flagged: %s of %zu\n  single matte plain "
                 "boxes, tilt up to 5 degrees, within 2 mm: %s of %zu (target 98 %%)\n  dark and "
                 "shiny tops within 5 mm or flagged: %s of %zu (target 100 %%)\n",
                 all.silent, all.single, Share(all.mustFlagFlagged, all.mustFlag).c_str(),
                 all.mustFlag, Share(matte.within2, matte.single).c_str(), matte.single,
                 Share(darkShinyGood, darkShiny).c_str(), darkShiny);
}

}  // namespace

double Errors::Worst() const {
    return std::max({longer, shorter, height});
}

// Sorting the answer's x and y compares the longer answered side with the true longer side,
// whatever the box's rotation. For example, an answer of x = 400, y = 300 against a truth of 402 ×
// 298 gives errors of 2 and 2, where comparing x with 298 and y with 402 would give 102 each.
Errors ErrorsOf(const Record& record, Method method) {
    const MethodResult& r = record.Of(method);
    const double longer = std::max(r.x, r.y);
    const double shorter = std::min(r.x, r.y);
    return Errors{std::abs(longer - record.truth.longer), std::abs(shorter - record.truth.shorter),
                  std::abs(r.z - record.truth.height)};
}

bool Flagged(const MethodResult& result) {
    // Any zero side counts as flagged, so an empty answer is never billed even when the hands flag
    // is clear.
    return result.flagged || result.x == 0 || result.y == 0 || result.z == 0;
}

// The sections print in this fixed order, all to the same stream.
void PrintSummary(const std::vector<Record>& records, std::FILE* out) {
    PrintTotals(records, out);
    PrintGrouped(
        records, "By class: the boxes' tops and what stands with them.", "class", 14,
        [](const Record& r) { return r.plan.surface + " " + NameOf(r.plan.shape); }, out);
    PrintBySize(records, out);
    PrintGrouped(
        records, "By condition: region, camera, tilt, floor.", "condition", 28,
        [](const Record& r) {
            char key[64];
            // The key joins the region, the camera name, the tilt to one decimal and the floor
            // distance in whole mm.
            std::snprintf(key, sizeof key, "%s %s %.1f %.0f", r.plan.condition.region.name.c_str(),
                          NameOf(r.plan.condition.camera).c_str(), r.plan.condition.tilt,
                          r.plan.condition.floorMm);
            return std::string(key);
        },
        out);
    PrintTargets(records, out);
}

// Writes one row per record and method, in the order of kMethods.
bool WriteCsv(const std::vector<Record>& records, const std::string& path) {
    std::ofstream csv(path);
    csv << "method,region,camera,tilt_deg,size,rotation_deg,position_x_mm,position_y_mm,"
           "true_longer_mm,true_shorter_mm,true_height_mm,in_region,x_mm,y_mm,z_mm,"
           "error_longer_mm,error_shorter_mm,error_height_mm,flagged,ms,surface,shape,"
           "several_objects,reason,floor_mm\n";
    for (const Record& record : records) {
        for (const Method method : kMethods) {
            const MethodResult& r = record.Of(method);
            const Errors e = ErrorsOf(record, method);
            const Condition& c = record.plan.condition;
            char line[640];
            // in_region, flagged and several_objects are written as 0 or 1 and reason as its
            // integer value; answered sizes and errors get three decimals, while plan positions
            // and true sizes are whole.
            std::snprintf(line, sizeof line,
                          "%s,%s,%s,%.1f,%s,%.0f,%.0f,%.0f,%.0f,%.0f,%.0f,%d,%.3f,%.3f,%.3f,%.3f,"
                          "%.3f,%.3f,%d,%.3f,%s,%s,%d,%d,%.0f\n",
                          NameOf(method).c_str(), c.region.name.c_str(), NameOf(c.camera).c_str(),
                          c.tilt, record.plan.size.name.c_str(), record.plan.rotation,
                          record.plan.position.x, record.plan.position.y, record.truth.longer,
                          record.truth.shorter, record.truth.height, record.truth.inRegion ? 1 : 0,
                          r.x, r.y, r.z, e.longer, e.shorter, e.height, r.flagged ? 1 : 0, r.ms,
                          record.plan.surface.c_str(), NameOf(record.plan.shape).c_str(),
                          record.truth.severalObjects ? 1 : 0, static_cast<int>(r.reason),
                          c.floorMm);
            csv << line;
        }
    }
    // flush returns the stream, whose state covers both a failed open and failed writes, so either
    // case gives false.
    return static_cast<bool>(csv.flush());
}

}  // namespace accuracymap
