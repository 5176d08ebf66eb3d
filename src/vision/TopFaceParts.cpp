#include "TopFaceParts.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>

#include <opencv2/imgproc.hpp>

namespace visionmod::topface {

namespace {

// A part covers at least this much in one piece (some 10 x 10 mm): the camera's noise, correlated
// over a few pixels, never stands out of a surface over as much.
constexpr double kMinPartMm2 = 100;
// A part beyond the top's sides that is not higher than the top needs this many pixels whose
// eight neighbours all belong to it.
constexpr int kMinCorePixels = 4;
// The mean height about each pixel is taken over a square this wide.
constexpr double kMeanAcrossMm = 18;
constexpr double kMinMeanToleranceMm = 3;
constexpr int kMinAbovePixels = 20;
constexpr double kAboveShare = 0.25;
// The highest part's height is looked for from about its highest hundredth of pixels down, and no
// fewer than this many.
constexpr size_t kHighestFew = 10;

// The pieces of a pixel grid, each pixel joined to those neighbours whose heights agree.
class Pieces {
  public:
    explicit Pieces(size_t count) : parent_(count) { std::iota(parent_.begin(), parent_.end(), 0); }
    size_t Find(size_t i) {
        while (parent_[i] != i) {
            parent_[i] = parent_[parent_[i]];
            i = parent_[i];
        }
        return i;
    }
    void Join(size_t a, size_t b) {
        a = Find(a);
        b = Find(b);
        if (a != b) {
            parent_[std::max(a, b)] = std::min(a, b);
        }
    }

  private:
    std::vector<size_t> parent_;
};

struct PieceStats {
    double areaMm2 = 0;
    int pixels = 0;
    int core = 0;
    int above = 0;  // pixels above the top

    // A piece stands above the top when a good share of it does: a large object beside the box
    // at the box's height has its noise above the top too, in a few pixels.
    bool Above() const { return above >= kMinAbovePixels && above >= kAboveShare * pixels; }
};

// The cells of the objects, grown by one so that their edges' pixels are in.
cv::Mat ObjectCells(const CoarseGrid& grid, const std::vector<const Blob*>& blobs,
                    cv::Rect& cells) {
    cv::Mat mask = cv::Mat::zeros(grid.heights.size(), CV_8U);
    cells = cv::Rect();
    for (const Blob* blob : blobs) {
        mask(blob->cells) |= blob->mask;
        cells = cells.area() == 0 ? blob->cells : (cells | blob->cells);
    }
    cv::dilate(mask, mask, cv::Mat::ones(3, 3, CV_8U));
    cells = cv::Rect(cells.x - 1, cells.y - 1, cells.width + 2, cells.height + 2) &
            cv::Rect(cv::Point(0, 0), mask.size());
    return mask;
}

// How far above the top a mean over the square stands before it counts as above: four times the
// spread of such means (one per cell of `step` pixels) over the top's interior, and a
// millimetre, within bounds.
double MeanTolerance(const cv::Mat& mean, const cv::Mat& inner, int step, const FittedTop& top) {
    std::vector<double> offTop;
    for (int row = 0; row < mean.rows; ++row) {
        const auto* meanRow = mean.ptr<float>(row);
        const int y = std::min(row * step + step / 2, inner.rows - 1);
        for (int column = 0; column < mean.cols; ++column) {
            const int x = std::min(column * step + step / 2, inner.cols - 1);
            if (inner.at<uchar>(y, x) != 0 && meanRow[column] > 0) {
                offTop.push_back(meanRow[column] - top.height);
            }
        }
    }
    return std::clamp(4 * RobustDeviation(std::move(offTop)) + 1, kMinMeanToleranceMm,
                      top.tolerance);
}

// The height of the highest part from the heights of the pixels above the top: the level the
// highest few pixels lead to, found as the top's is (its most frequent height, then the median
// near it), among the pixels up to twice the tolerance below them.
double HighestLevel(std::vector<float> heights, double tolerance) {
    std::sort(heights.begin(), heights.end(), std::greater<>());
    const size_t few = std::min(std::max(kHighestFew, heights.size() / 100), heights.size() - 1);
    const double highest = heights[few];
    std::vector<float> near;
    for (const float h : heights) {
        if (h >= highest - 2 * tolerance && h <= highest + tolerance) {
            near.push_back(h);
        }
    }
    return TopHeight(near, tolerance).first;
}

}  // namespace

Parts FindParts(const DepthValues& depth, const FloorFrame& floor, const rs2_intrinsics& optics,
                const CoarseGrid& grid, const std::vector<const Blob*>& blobs, const FittedTop& top,
                double blobHeightMm, double pixelMm) {
    cv::Rect cells;
    const cv::Mat objectCells = ObjectCells(grid, blobs, cells);
    const cv::Rect area = cv::Rect(cells.x * grid.step, cells.y * grid.step,
                                   cells.width * grid.step, cells.height * grid.step) &
                          cv::Rect(0, 0, depth.width, depth.height);
    const double above = top.height + top.tolerance;
    const double margin = std::max(2 * pixelMm, top.tolerance);

    // Where the top shows at least `margin` inside its sides: a pixel there at the top's height
    // has its floor position inside the sides, and needs no more than its height looked at.
    cv::Mat inner = cv::Mat::zeros(area.size(), CV_8U);
    Sides shrunk = top.sides;
    for (size_t side = 0; side < 4; ++side) {
        shrunk.offset[side] -= (side < 2 ? 1 : -1) * margin;
    }
    if (shrunk.Length(0) > 0 && shrunk.Length(1) > 0 &&
        (shrunk.offset[0] - shrunk.offset[2]) * (top.sides.offset[0] - top.sides.offset[2]) > 0) {
        std::vector<cv::Point> corners;
        for (const cv::Point2d& corner : shrunk.Corners()) {
            const cv::Point2d pixel = floor.PixelOf(corner, top.height);
            corners.emplace_back(cvRound(pixel.x) - area.x, cvRound(pixel.y) - area.y);
        }
        cv::fillConvexPoly(inner, corners, cv::Scalar(255));
    }

    // Every object pixel's height, and the mean over a square some 18 mm across of the grid's
    // cells about it: a part standing a little above the top shows in the mean where the noise
    // of single pixels hides it.
    const int step = grid.step;
    std::vector<int> cellColumn(static_cast<size_t>(area.width));
    for (int x = 0; x < area.width; ++x) {
        cellColumn[static_cast<size_t>(x)] = grid.Cell(area.x + x, 0).x;
    }
    const auto scale = static_cast<float>(depth.mmPerUnit);
    const auto offset = static_cast<float>(floor.PlaneOffset());
    const float* normalColumns = floor.NormalColumns().data();
    // The object pixel's height, or 0 for any other pixel.
    const auto heightAt = [&](const std::uint16_t* values, const uchar* objectRow, float normalRow,
                              int x) {
        const int u = area.x + x;
        if (objectRow[cellColumn[static_cast<size_t>(x)]] == 0 || values[u] == 0) {
            return 0.0f;
        }
        const float h =
            offset - static_cast<float>(values[u]) * scale * (normalColumns[u] + normalRow);
        return h > blobHeightMm ? h : 0.0f;
    };
    const cv::Size cellCount((area.width + step - 1) / step, (area.height + step - 1) / step);
    cv::Mat sums(cellCount, CV_32F, cv::Scalar(0));
    cv::Mat counts(cellCount, CV_32F, cv::Scalar(0));
    for (int y = 0; y < area.height; ++y) {
        const int v = area.y + y;
        const auto* objectRow = objectCells.ptr<uchar>(grid.Cell(0, v).y);
        const std::uint16_t* values = depth.values + static_cast<size_t>(v) * depth.width;
        const float normalRow = floor.NormalRows()[static_cast<size_t>(v)];
        auto* sumRow = sums.ptr<float>(y / step);
        auto* countRow = counts.ptr<float>(y / step);
        for (int x = 0; x < area.width; ++x) {
            const float h = heightAt(values, objectRow, normalRow, x);
            sumRow[x / step] += h;
            countRow[x / step] += h > 0 ? 1.0f : 0.0f;
        }
    }
    const int window =
        std::clamp(2 * static_cast<int>(kMeanAcrossMm / (pixelMm * step) / 2) + 1, 3, 7);
    cv::Mat mean;
    cv::Mat weight;
    cv::boxFilter(sums, mean, -1, cv::Size(window, window), cv::Point(-1, -1), false);
    cv::boxFilter(counts, weight, -1, cv::Size(window, window), cv::Point(-1, -1), false);
    mean /= cv::max(weight, 1.0f);
    const double meanAbove = top.height + MeanTolerance(mean, inner, step, top);

    // The pixels the top does not account for, each with its place and height, numbered in
    // `slots` (-1 for all others).
    struct Pixel {
        int x;
        int y;
        float height;
        bool above;
    };
    std::vector<Pixel> pixels;
    cv::Mat slots(area.size(), CV_32S, cv::Scalar(-1));
    for (int y = 0; y < area.height; ++y) {
        const int v = area.y + y;
        const auto* objectRow = objectCells.ptr<uchar>(grid.Cell(0, v).y);
        const std::uint16_t* values = depth.values + static_cast<size_t>(v) * depth.width;
        const float normalRow = floor.NormalRows()[static_cast<size_t>(v)];
        const auto* innerRow = inner.ptr<uchar>(y);
        const auto* meanRow = mean.ptr<float>(y / step);
        auto* slotRow = slots.ptr<int>(y);
        for (int x = 0; x < area.width; ++x) {
            const float h = heightAt(values, objectRow, normalRow, x);
            if (h == 0) {
                continue;
            }
            const bool isAbove = h > above || meanRow[x / step] > meanAbove;
            if (!isAbove && innerRow[x] != 0 && std::abs(h - top.height) <= top.tolerance) {
                continue;
            }
            const int u = area.x + x;
            if (isAbove || !top.sides.Holds(floor.Position(u, v, depth.Mm(u, v)), -margin)) {
                slotRow[x] = static_cast<int>(pixels.size());
                pixels.push_back({x, y, h, isAbove});
            }
        }
    }
    const auto slotAt = [&](int x, int y) {
        return x < 0 || y < 0 || x >= area.width || y >= area.height ? -1 : slots.at<int>(y, x);
    };

    // Pieces of neighbouring pixels whose heights agree within the top's tolerance.
    const double agree = std::max(3.0, top.tolerance);
    Pieces pieces(pixels.size());
    for (size_t i = 0; i < pixels.size(); ++i) {
        const Pixel& p = pixels[i];
        for (const cv::Point next :
             {cv::Point(1, 0), cv::Point(-1, 1), cv::Point(0, 1), cv::Point(1, 1)}) {
            const int j = slotAt(p.x + next.x, p.y + next.y);
            if (j >= 0 && std::abs(p.height - pixels[static_cast<size_t>(j)].height) <= agree) {
                pieces.Join(i, static_cast<size_t>(j));
            }
        }
    }

    // Each piece's area, its core pixels (all eight neighbours in the piece) and whether it
    // stands above the top.
    std::vector<size_t> roots(pixels.size());
    for (size_t i = 0; i < pixels.size(); ++i) {
        roots[i] = pieces.Find(i);
    }
    std::vector<PieceStats> stats(pixels.size());
    std::vector<bool> core(pixels.size(), false);
    const double perPixel = 1 / (static_cast<double>(optics.fx) * optics.fy);
    for (size_t i = 0; i < pixels.size(); ++i) {
        const Pixel& p = pixels[i];
        const size_t root = roots[i];
        const double mm = depth.Mm(area.x + p.x, area.y + p.y);
        PieceStats& piece = stats[root];
        piece.areaMm2 += mm * mm * perPixel;
        ++piece.pixels;
        piece.above += p.above ? 1 : 0;
        bool inside = p.x > 0 && p.y > 0 && p.x + 1 < area.width && p.y + 1 < area.height;
        for (int dy = -1; inside && dy <= 1; ++dy) {
            const int* slotRow = slots.ptr<int>(p.y + dy);
            for (int dx = -1; inside && dx <= 1; ++dx) {
                const int j = slotRow[p.x + dx];
                inside = j >= 0 && roots[static_cast<size_t>(j)] == root;
            }
        }
        core[i] = inside;
        piece.core += inside ? 1 : 0;
    }

    // What the kept pieces add: their heights above the top, and their footprints beyond its
    // sides. A core pixel stands for the three pixels square about it, so that the piece's
    // outermost pixels, left out of the core, are still enclosed; a piece without a core (a part
    // above the top seen edge on) stands for itself.
    const auto isCore = [&](int x, int y) {
        const int j = slotAt(x, y);
        return j >= 0 && core[static_cast<size_t>(j)];
    };
    Parts parts;
    std::vector<float> high;
    // A part above the top is no noise of the box's walls: whatever of it lies beyond the sides
    // by more than a pixel counts.
    const auto addBeyond = [&](cv::Point2d pixel, double height, bool partAbove) {
        const cv::Point2d position = floor.OnPlane(pixel, height);
        if (!top.sides.Holds(position, -(partAbove ? pixelMm : margin))) {
            parts.beyond.emplace_back(position);
        }
    };
    for (size_t i = 0; i < pixels.size(); ++i) {
        const Pixel& p = pixels[i];
        const PieceStats& piece = stats[roots[i]];
        const bool partAbove = piece.Above();
        if (piece.areaMm2 < kMinPartMm2 || (!partAbove && piece.core < kMinCorePixels)) {
            continue;
        }
        // A part's pixels, leaving out those of the top the mean took in along its rim.
        if (partAbove && p.above && p.height > top.height + top.tolerance / 2) {
            high.push_back(p.height);
        }
        const cv::Point2d pixel(area.x + p.x, area.y + p.y);
        if (core[i]) {
            // Inside a piece's core nothing reaches farther than its rim does.
            if (!(isCore(p.x - 1, p.y) && isCore(p.x + 1, p.y) && isCore(p.x, p.y - 1) &&
                  isCore(p.x, p.y + 1))) {
                for (const cv::Point2d corner : {cv::Point2d(-1.5, -1.5), cv::Point2d(1.5, -1.5),
                                                 cv::Point2d(1.5, 1.5), cv::Point2d(-1.5, 1.5)}) {
                    addBeyond(pixel + corner, p.height, partAbove);
                }
            }
        } else if (piece.core == 0) {
            addBeyond(pixel, p.height, partAbove);
        }
    }
    if (!high.empty()) {
        parts.highest = HighestLevel(std::move(high), top.tolerance);
    }
    return parts;
}

}  // namespace visionmod::topface
