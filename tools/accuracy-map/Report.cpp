#include "Report.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace accuracymap {

namespace {

constexpr double kTrade = 5;   // mm: the trade standard's division
constexpr double kTarget = 2;  // mm

struct Tally {
    size_t inRegion = 0;
    size_t within5 = 0;
    size_t within2 = 0;
    size_t inRegionFlagged = 0;
    size_t border = 0;
    size_t borderFlagged = 0;

    void Add(const Record& record, Method method) {
        const bool flagged = record.Of(method).flagged;
        if (!record.truth.inRegion) {
            ++border;
            borderFlagged += flagged ? 1 : 0;
            return;
        }
        ++inRegion;
        const double worst = ErrorsOf(record, method).Worst();
        within5 += worst <= kTrade ? 1 : 0;
        within2 += worst <= kTarget ? 1 : 0;
        inRegionFlagged += flagged ? 1 : 0;
    }
};

std::string Share(size_t part, size_t whole) {
    if (whole == 0) {
        return "-";
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %%",
                  100.0 * static_cast<double>(part) / static_cast<double>(whole));
    return text;
}

double Median(std::vector<double> values) {
    if (values.empty()) {
        return 0;
    }
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

// Green up to the target, through yellow to red at the trade division, dark red beyond twice it.
cv::Scalar ErrorColour(double mm) {
    const auto mix = [](const cv::Vec3d& a, const cv::Vec3d& b, double t) {
        t = std::clamp(t, 0.0, 1.0);
        const cv::Vec3d c = a * (1 - t) + b * t;
        return cv::Scalar(c[0], c[1], c[2]);
    };
    const cv::Vec3d green(60, 170, 40);
    const cv::Vec3d yellow(40, 220, 240);
    const cv::Vec3d red(40, 40, 220);
    const cv::Vec3d dark(40, 20, 110);
    if (mm <= kTarget) {
        return mix(green, green, 0);
    }
    if (mm <= kTrade) {
        return mix(yellow, red, (mm - kTarget) / (kTrade - kTarget));
    }
    return mix(red, dark, (mm - kTrade) / kTrade);
}

}  // namespace

double Errors::Worst() const {
    return std::max({longer, shorter, height});
}

Errors ErrorsOf(const Record& record, Method method) {
    const MethodResult& r = record.Of(method);
    const double longer = std::max(r.x, r.y);
    const double shorter = std::min(r.x, r.y);
    return Errors{std::abs(longer - record.truth.longer), std::abs(shorter - record.truth.shorter),
                  std::abs(r.z - record.truth.height)};
}

namespace {

void PrintTotals(const std::vector<Record>& records, std::FILE* out) {
    std::map<Method, Tally> tallies;
    std::map<Method, std::vector<double>> times;
    for (const Record& record : records) {
        for (const Method method : kMethods) {
            tallies[method].Add(record, method);
            times[method].push_back(record.Of(method).ms);
        }
    }
    std::fprintf(out, "\n%-9s %9s %9s %9s %9s | %9s %9s | %s\n", "method", "in region", "<= 5 mm",
                 "<= 2 mm", "flagged", "border", "flagged", "median ms per frame");
    for (const Method method : kMethods) {
        const Tally& t = tallies[method];
        std::fprintf(out, "%-9s %9zu %9s %9s %9s | %9zu %9s | %.2f\n", NameOf(method).c_str(),
                     t.inRegion, Share(t.within5, t.inRegion).c_str(),
                     Share(t.within2, t.inRegion).c_str(),
                     Share(t.inRegionFlagged, t.inRegion).c_str(), t.border,
                     Share(t.borderFlagged, t.border).c_str(), Median(times[method]));
    }
}

void PrintBySize(const std::vector<Record>& records, std::FILE* out) {
    std::fprintf(out,
                 "\nIn-region scenes by size class: |error| in mm of the longer side, the shorter "
                 "side and the height.\n%-6s %-9s %6s %23s %23s\n",
                 "size", "method", "scenes", "mean L / W / H", "max L / W / H");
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
                if (record.plan.size.name != size || !record.truth.inRegion) {
                    continue;
                }
                const Errors e = ErrorsOf(record, method);
                sum = Errors{sum.longer + e.longer, sum.shorter + e.shorter, sum.height + e.height};
                worst = Errors{std::max(worst.longer, e.longer), std::max(worst.shorter, e.shorter),
                               std::max(worst.height, e.height)};
                ++count;
            }
            const double n = static_cast<double>(std::max<size_t>(count, 1));
            std::fprintf(out, "%-6s %-9s %6zu %7.2f %7.2f %7.2f %7.2f %7.2f %7.2f\n", size.c_str(),
                         NameOf(method).c_str(), count, sum.longer / n, sum.shorter / n,
                         sum.height / n, worst.longer, worst.shorter, worst.height);
        }
    }
}

void PrintByCondition(const std::vector<Record>& records, std::FILE* out) {
    std::fprintf(out,
                 "\nBy condition: in-region scenes within 5 mm / within 2 mm, border scenes "
                 "flagged.\n%-9s %-10s %5s | %-8s %8s %8s %8s | %-8s %8s %8s %8s\n",
                 "region", "camera", "tilt", "outline", "<=5", "<=2", "flagged", "top-face", "<=5",
                 "<=2", "flagged");
    std::vector<std::string> conditions;
    std::map<std::string, std::map<Method, Tally>> byCondition;
    for (const Record& record : records) {
        char key[96];
        const Condition& c = record.plan.condition;
        std::snprintf(key, sizeof key, "%-9s %-10s %5.1f", c.region.name.c_str(),
                      NameOf(c.camera).c_str(), c.tilt);
        if (byCondition.find(key) == byCondition.end()) {
            conditions.emplace_back(key);
        }
        for (const Method method : kMethods) {
            byCondition[key][method].Add(record, method);
        }
    }
    for (const std::string& key : conditions) {
        std::fprintf(out, "%s |", key.c_str());
        for (const Method method : kMethods) {
            const Tally& t = byCondition[key][method];
            std::fprintf(out, " %-8s %8s %8s %8s |", "", Share(t.within5, t.inRegion).c_str(),
                         Share(t.within2, t.inRegion).c_str(),
                         Share(t.borderFlagged, t.border).c_str());
        }
        std::fprintf(out, "\n");
    }
}

}  // namespace

void PrintSummary(const std::vector<Record>& records, std::FILE* out) {
    PrintTotals(records, out);
    PrintBySize(records, out);
    PrintByCondition(records, out);
}

bool WriteCsv(const std::vector<Record>& records, const std::string& path) {
    std::ofstream csv(path);
    csv << "method,region,camera,tilt_deg,size,rotation_deg,position_x_mm,position_y_mm,"
           "true_longer_mm,true_shorter_mm,true_height_mm,in_region,x_mm,y_mm,z_mm,"
           "error_longer_mm,error_shorter_mm,error_height_mm,flagged,ms\n";
    for (const Record& record : records) {
        for (const Method method : kMethods) {
            const MethodResult& r = record.Of(method);
            const Errors e = ErrorsOf(record, method);
            const Condition& c = record.plan.condition;
            char line[512];
            std::snprintf(line, sizeof line,
                          "%s,%s,%s,%.1f,%s,%.0f,%.0f,%.0f,%.0f,%.0f,%.0f,%d,%.3f,%.3f,%.3f,%.3f,"
                          "%.3f,%.3f,%d,%.3f\n",
                          NameOf(method).c_str(), c.region.name.c_str(), NameOf(c.camera).c_str(),
                          c.tilt, record.plan.size.name.c_str(), record.plan.rotation,
                          record.plan.position.x, record.plan.position.y, record.truth.longer,
                          record.truth.shorter, record.truth.height, record.truth.inRegion ? 1 : 0,
                          r.x, r.y, r.z, e.longer, e.shorter, e.height, r.flagged ? 1 : 0, r.ms);
            csv << line;
        }
    }
    return static_cast<bool>(csv.flush());
}

namespace {

// The worst error at each box position of a region, over every in-region scene there; -1 where
// there is none.
struct WorstErrors {
    int columns;
    int rows;
    std::vector<double> worst;

    double& At(int row, int column) {
        return worst[static_cast<size_t>(row) * static_cast<size_t>(columns) +
                     static_cast<size_t>(column)];
    }
};

WorstErrors WorstOver(const std::vector<Record>& records, const GridOptions& options,
                      const RegionChoice& region, Method method) {
    WorstErrors errors;
    errors.columns = 2 * static_cast<int>(std::floor(region.width / 2 / options.stepMm)) + 1;
    errors.rows = 2 * static_cast<int>(std::floor(region.height / 2 / options.stepMm)) + 1;
    errors.worst.assign(static_cast<size_t>(errors.columns) * static_cast<size_t>(errors.rows), -1);
    for (const Record& record : records) {
        if (record.plan.condition.region.name != region.name || !record.truth.inRegion) {
            continue;
        }
        const int column = static_cast<int>(std::lround(record.plan.position.x / options.stepMm)) +
                           errors.columns / 2;
        const int row = static_cast<int>(std::lround(record.plan.position.y / options.stepMm)) +
                        errors.rows / 2;
        double& value = errors.At(row, column);
        value = std::max(value, ErrorsOf(record, method).Worst());
    }
    return errors;
}

// One square of `cell` pixels per position, from `top` down, coloured by its worst error and
// labelled with it where there is room.
void DrawCells(WorstErrors& errors, int cell, int top, cv::Mat& map) {
    for (int row = 0; row < errors.rows; ++row) {
        for (int column = 0; column < errors.columns; ++column) {
            const double value = errors.At(row, column);
            const cv::Rect box(column * cell, top + row * cell, cell - 1, cell - 1);
            cv::rectangle(map, box, value < 0 ? cv::Scalar(200, 200, 200) : ErrorColour(value),
                          cv::FILLED);
            if (value >= 0 && cell >= 28) {
                char text[16];
                std::snprintf(text, sizeof text, value < 100 ? "%.1f" : "%.0f", value);
                cv::putText(map, text, box.tl() + cv::Point(3, cell / 2 + 4),
                            cv::FONT_HERSHEY_SIMPLEX, 0.33, cv::Scalar(0, 0, 0), 1, cv::LINE_AA);
            }
        }
    }
}

void DrawLegend(int legendTop, cv::Mat& map) {
    int x = 6;
    for (const double mm : {0.0, 2.0, 3.5, 5.0, 7.5, 10.0}) {
        cv::rectangle(map, cv::Rect(x, legendTop, 14, 14), ErrorColour(mm), cv::FILLED);
        char text[24];
        std::snprintf(text, sizeof text, mm >= 10 ? ">= %.0f" : "%.1f", mm);
        cv::putText(map, text, cv::Point(x + 18, legendTop + 12), cv::FONT_HERSHEY_SIMPLEX, 0.4,
                    cv::Scalar(0, 0, 0), 1, cv::LINE_AA);
        x += 66;
    }
    cv::rectangle(map, cv::Rect(x, legendTop, 14, 14), cv::Scalar(200, 200, 200), cv::FILLED);
    cv::putText(map, "none in region", cv::Point(x + 18, legendTop + 12), cv::FONT_HERSHEY_SIMPLEX,
                0.4, cv::Scalar(0, 0, 0), 1, cv::LINE_AA);
}

}  // namespace

std::vector<std::string> WriteHeatMaps(const std::vector<Record>& records,
                                       const GridOptions& options, const std::string& dir) {
    std::vector<std::string> written;
    const int top = 40;
    const int legend = 50;
    for (const RegionChoice& region : options.regions) {
        for (const Method method : kMethods) {
            WorstErrors errors = WorstOver(records, options, region, method);
            const int cell = std::clamp(900 / errors.columns, 14, 60);
            cv::Mat map(top + errors.rows * cell + legend, std::max(errors.columns * cell, 420),
                        CV_8UC3, cv::Scalar(255, 255, 255));
            const std::string title = NameOf(method) + ", region " + region.name +
                                      ": worst |error| (mm) of the in-region scenes at each "
                                      "box centre";
            cv::putText(map, title, cv::Point(6, 24), cv::FONT_HERSHEY_SIMPLEX, 0.45,
                        cv::Scalar(0, 0, 0), 1, cv::LINE_AA);
            DrawCells(errors, cell, top, map);
            DrawLegend(top + errors.rows * cell + 12, map);
            const std::string path =
                dir + "/heatmap-" + NameOf(method) + "-" + region.name + ".png";
            if (cv::imwrite(path, map)) {
                written.push_back(path);
            }
        }
    }
    return written;
}

}  // namespace accuracymap
