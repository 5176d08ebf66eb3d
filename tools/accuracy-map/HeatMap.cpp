/*
 * Draws one PNG heat map for each region and method pair from the measured records. WorstOver
 * reduces the records to a grid of worst errors centred on the region. WriteHeatMaps sizes a
 * Layout from that grid's column and row counts. DrawCells and DrawColourBar then paint the cells,
 * the axis ticks and the colour scale onto one white canvas, both using the ErrorColour scale.
 * Report.cpp holds its own copies of the 2 mm and 5 mm limits, so a change to one must be made in
 * both.
 */
#include "HeatMap.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "Report.h"

namespace accuracymap {

namespace {

constexpr double kTrade = 5;      // mm: the trade standard's division
constexpr double kTarget = 2;     // mm
constexpr double kScaleTop = 10;  // mm at the colour bar's top

const cv::Scalar kBlack(0, 0, 0);
const cv::Scalar kWhite(255, 255, 255);
// Grey marks cells that no answer reached, and the "none" swatch under the bar uses the same
// value.
const cv::Scalar kNone(200, 200, 200);
constexpr int kFont = cv::FONT_HERSHEY_SIMPLEX;

// Green up to the target, through yellow to red at the trade division, dark red beyond twice it.
cv::Scalar ErrorColour(double mm) {
    // Linear blend of two BGR colours with t clamped to [0, 1], so values past either end keep
    // that end's colour.
    const auto mix = [](const cv::Vec3d& a, const cv::Vec3d& b, double t) {
        t = std::clamp(t, 0.0, 1.0);
        const cv::Vec3d c = a * (1 - t) + b * t;
        return cv::Scalar(c[0], c[1], c[2]);
    };
    const cv::Vec3d green(60, 170, 40);
    const cv::Vec3d yellow(40, 220, 240);
    const cv::Vec3d red(40, 40, 220);
    const cv::Vec3d dark(40, 20, 110);
    // Every error at or under 2 mm is plain green; just over 2 mm the colour jumps to yellow
    // rather than fading out of green.
    if (mm <= kTarget) {
        return mix(green, green, 0);
    }
    if (mm <= kTrade) {
        // t runs from 0 at 2 mm to 1 at 5 mm; for example 3.5 mm gives t = 1.5 / 3 = 0.5, halfway
        // between yellow and red.
        return mix(yellow, red, (mm - kTarget) / (kTrade - kTarget));
    }
    // t reaches 1 at 10 mm, so every error of 10 mm or more is the same dark red; 7.5 mm gives t =
    // 0.5.
    return mix(red, dark, (mm - kTrade) / kTrade);
}

void Text(cv::Mat& map, const std::string& text, cv::Point at, double scale, int thickness = 1) {
    cv::putText(map, text, at, kFont, scale, kBlack, thickness, cv::LINE_AA);
}

// Pixel width of the text at this scale, used to centre and right-align labels.
int TextWidth(const std::string& text, double scale) {
    int baseline = 0;
    return cv::getTextSize(text, kFont, scale, 1, &baseline).width;
}

// The worst error at each box position of a region over the answers not flagged of the single
// in-region scenes there; -1 where there is none.
struct WorstErrors {
    int columns;
    int rows;
    double stepMm;
    // Row-major with `columns` entries per row; -1 marks a cell that no record reached.
    std::vector<double> worst;

    double& At(int row, int column) {
        return worst[static_cast<size_t>(row) * static_cast<size_t>(columns) +
                     static_cast<size_t>(column)];
    }
    // Millimetres from the region's centre of a column or row.
    double ColumnMm(int column) const { return FromCentre(column, columns) * stepMm; }
    // For example, with 13 columns and 50 mm steps, column 0 is (0 - 6) × 50 = -300 mm and column
    // 6 is 0 mm.
    double RowMm(int row) const { return FromCentre(row, rows) * stepMm; }
    // Cells from the middle one of `count`, an odd number.
    static int FromCentre(int index, int count) { return index - count / 2; }
};

WorstErrors WorstOver(const std::vector<Record>& records, const GridOptions& options,
                      const RegionChoice& region, Method method) {
    WorstErrors errors;
    // Half the width is divided into steps, rounded down, mirrored and given a centre cell, so the
    // count is always odd: 600 mm at 50 mm steps gives 2 × 6 + 1 = 13 columns.
    errors.columns = 2 * static_cast<int>(std::floor(region.width / 2 / options.stepMm)) + 1;
    errors.rows = 2 * static_cast<int>(std::floor(region.height / 2 / options.stepMm)) + 1;
    errors.stepMm = options.stepMm;
    // -1 is below any absolute error, so the first max taken at a cell replaces it.
    errors.worst.assign(static_cast<size_t>(errors.columns) * static_cast<size_t>(errors.rows), -1);
    for (const Record& record : records) {
        // Skips other regions, scenes over the border, scenes with several objects, and answers
        // that Flagged treats as not billed, which includes any answer with a zero side.
        if (record.plan.condition.region.name != region.name || !record.truth.inRegion ||
            record.truth.severalObjects || Flagged(record.Of(method))) {
            continue;
        }
        // Positions are in mm from the region's centre. Rounding to the nearest step and adding
        // half the count puts 0 mm in the centre column; for example x = -100 mm at 50 mm steps
        // gives -2 + 6 = column 4.
        const int column = static_cast<int>(std::lround(record.plan.position.x / options.stepMm)) +
                           errors.columns / 2;
        const int row = static_cast<int>(std::lround(record.plan.position.y / options.stepMm)) +
                        errors.rows / 2;
        double& value = errors.At(row, column);
        // Several scenes can land on one position, and the cell keeps only the largest of their
        // worst-side errors.
        value = std::max(value, ErrorsOf(record, method).Worst());
    }
    return errors;
}

// The layout of one map: the cells' corner, their size, and where the colour bar goes.
struct Layout {
    // Top-left pixel of cell (0, 0), below the title band and to the right of the row labels.
    cv::Point origin;
    int cell;
    int barLeft;
    int barTop;
    int barHeight;
};

// One square per position, coloured by its worst error and labelled with it where there is room;
// ticks in millimetres along both axes, labelled where there is room.
void DrawCells(WorstErrors& errors, const Layout& at, cv::Mat& map) {
    // Keeps tick labels about 44 px apart: 16 px cells label every second tick, and cells of 44 px
    // or more label every tick.
    const int labelEvery = std::max(1, 44 / at.cell);
    for (int row = 0; row < errors.rows; ++row) {
        for (int column = 0; column < errors.columns; ++column) {
            const double value = errors.At(row, column);
            // The box is one pixel smaller than the pitch, which leaves a white gutter between
            // cells.
            const cv::Rect box(at.origin.x + column * at.cell, at.origin.y + row * at.cell,
                               at.cell - 1, at.cell - 1);
            cv::rectangle(map, box, value < 0 ? kNone : ErrorColour(value), cv::FILLED);
            // Numbers are drawn only in cells of 30 px or more; values below 100 mm get one
            // decimal and larger ones whole millimetres, so the text stays short.
            if (value >= 0 && at.cell >= 30) {
                char text[16];
                std::snprintf(text, sizeof text, value < 100 ? "%.1f" : "%.0f", value);
                Text(map, text, box.tl() + cv::Point(3, at.cell / 2 + 4), 0.33);
            }
        }
    }
    const int bottom = at.origin.y + errors.rows * at.cell;
    for (int column = 0; column < errors.columns; column += labelEvery) {
        const int x = at.origin.x + column * at.cell + at.cell / 2;
        cv::line(map, cv::Point(x, bottom), cv::Point(x, bottom + 4), kBlack);
        // Ticks sit at cell centres, and each label is the cell's offset truncated to whole
        // millimetres.
        const std::string label = std::to_string(static_cast<int>(errors.ColumnMm(column)));
        Text(map, label, cv::Point(x - TextWidth(label, 0.4) / 2, bottom + 18), 0.4);
    }
    for (int row = 0; row < errors.rows; row += labelEvery) {
        const int y = at.origin.y + row * at.cell + at.cell / 2;
        cv::line(map, cv::Point(at.origin.x - 4, y), cv::Point(at.origin.x, y), kBlack);
        const std::string label = std::to_string(static_cast<int>(errors.RowMm(row)));
        // Row labels are right-aligned 8 px to the left of the grid.
        Text(map, label, cv::Point(at.origin.x - 8 - TextWidth(label, 0.4), y + 5), 0.4);
    }
    const std::string xTitle = "box centre x (mm)";
    Text(map, xTitle,
         cv::Point(at.origin.x + (errors.columns * at.cell - TextWidth(xTitle, 0.45)) / 2,
                   bottom + 40),
         0.45);
    // The y-axis title goes at the top left above the grid, written horizontally.
    Text(map, "box centre y (mm)", cv::Point(6, at.origin.y - 10), 0.45);
}

// A vertical bar from 0 mm at its foot to 10 mm and more at its head, with its ticks, and the
// swatch of positions without an answer to show.
void DrawColourBar(const Layout& at, cv::Mat& map) {
    constexpr int kBarWidth = 22;
    // Each pixel row is one line in its own value's colour: the top row is 10 mm, the bottom row 0
    // mm, linear in between. barHeight is at least 160, so the divisor is never zero.
    for (int y = 0; y < at.barHeight; ++y) {
        const double mm = kScaleTop * (at.barHeight - 1 - y) / (at.barHeight - 1);
        cv::line(map, cv::Point(at.barLeft, at.barTop + y),
                 cv::Point(at.barLeft + kBarWidth - 1, at.barTop + y), ErrorColour(mm));
    }
    cv::rectangle(map, cv::Rect(at.barLeft, at.barTop, kBarWidth, at.barHeight), kBlack);
    // Ticks at 0, 2, 5, 7.5 and 10 mm use the same mapping as the bar's rows, so each tick meets
    // the colour it names.
    for (const double mm : {0.0, kTarget, kTrade, 7.5, kScaleTop}) {
        const int y =
            at.barTop + static_cast<int>(std::lround((at.barHeight - 1) * (1 - mm / kScaleTop)));
        cv::line(map, cv::Point(at.barLeft + kBarWidth, y),
                 cv::Point(at.barLeft + kBarWidth + 4, y), kBlack);
        char text[16];
        // The top tick reads ">= 10" because every larger error shares that colour; the others
        // print with %g, for example "7.5" and "2".
        std::snprintf(text, sizeof text, mm >= kScaleTop ? ">= %.0f" : "%g", mm);
        Text(map, text, cv::Point(at.barLeft + kBarWidth + 8, y + 5), 0.4);
    }
    Text(map, "|error| mm", cv::Point(at.barLeft - 10, at.barTop - 10), 0.45);
    const int swatch = at.barTop + at.barHeight + 14;
    cv::rectangle(map, cv::Rect(at.barLeft, swatch, kBarWidth, 14), kNone, cv::FILLED);
    Text(map, "none", cv::Point(at.barLeft + kBarWidth + 8, swatch + 12), 0.4);
}

}  // namespace

// Builds an image for every region and method pair, even when every cell is empty; only paths
// whose imwrite succeeded are returned, so a failed write just leaves its path out.
std::vector<std::string> WriteHeatMaps(const std::vector<Record>& records,
                                       const GridOptions& options, const std::string& dir) {
    std::vector<std::string> written;
    constexpr int kTitleHeight = 80;
    constexpr int kLeft = 64;
    constexpr int kBelow = 56;
    constexpr int kBarSpace = 110;
    for (const RegionChoice& region : options.regions) {
        for (const Method method : kMethods) {
            WorstErrors errors = WorstOver(records, options, region, method);
            Layout at{cv::Point(kLeft, kTitleHeight),
                      std::clamp(720 / std::max(errors.columns, errors.rows), 16, 60), 0, 0, 0};
            const int gridWidth = errors.columns * at.cell;
            const int gridHeight = errors.rows * at.cell;
            // The bar starts 40 px to the right of the grid or of the x-axis title, whichever is
            // wider, so the centred title never runs into it.
            at.barLeft = kLeft + std::max(gridWidth, TextWidth("box centre x (mm)", 0.45)) + 40;
            at.barTop = kTitleHeight;
            // The bar is 30 px shorter than the grid but never under 160 px, which leaves room for
            // the swatch below it.
            at.barHeight = std::max(gridHeight - 30, 160);
            char title[160];
            std::snprintf(title, sizeof title, "%s, region %s (%.0f x %.0f mm)",
                          NameOf(method).c_str(), region.name.c_str(), region.width, region.height);
            const std::string subtitle =
                "worst |error| of the answers not flagged, single scenes in the region";
            // The canvas is wide enough for the bar and its labels and for both title lines.
            const int width = std::max({at.barLeft + kBarSpace - 30, TextWidth(title, 0.6) + 12,
                                        TextWidth(subtitle, 0.45) + 12});
            // The height fits whichever is taller: the grid with its tick labels and axis title,
            // or the bar with its swatch.
            const int height = kTitleHeight + std::max(gridHeight + kBelow, at.barHeight + 50) + 10;
            cv::Mat map(height, width, CV_8UC3, kWhite);
            Text(map, title, cv::Point(6, 24), 0.6, 2);
            Text(map, subtitle, cv::Point(6, 46), 0.45);
            DrawCells(errors, at, map);
            DrawColourBar(at, map);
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
