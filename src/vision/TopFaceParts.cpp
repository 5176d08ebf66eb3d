#include "TopFaceParts.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <opencv2/imgproc.hpp>

#include "TopFacePieces.h"

namespace visionmod::topface {

namespace {

// A part covers at least this much in one piece (some 10 x 10 mm): the camera's noise, correlated
// over a few pixels, does not stand out of a surface over as much from 1.5 m.
constexpr double kMinPartMm2 = 100;
// Farther away a pixel covers more of the surface and the noise is stronger, but it is still
// correlated over the same few pixels: from 2.2 m a patch of noise covers some 25 pixels, over
// 100 mm2. A part above the top also covers at least this many pixels (100 mm2 from 1.5 m).
constexpr int kMinPartPixels = 40;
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

// The height above which a mean over the square stands above the top: four times the spread of
// such means (one per cell of `step` pixels) over the top's interior, and a millimetre, within
// bounds, above their median. Both are taken about the means' own median, not the top's height:
// a low part lying on a small top (a lip a centimetre high) pulls the top's height up and would
// otherwise widen the spread until the part hid in it. For the same reason the spread comes from
// the means below the median alone, which no part raises.
double MeanAbove(const cv::Mat& mean, const cv::Mat& inner, int step, const FittedTop& top) {
    std::vector<double> means;
    for (int row = 0; row < mean.rows; ++row) {
        const auto* meanRow = mean.ptr<float>(row);
        const int y = std::min(row * step + step / 2, inner.rows - 1);
        for (int column = 0; column < mean.cols; ++column) {
            const int x = std::min(column * step + step / 2, inner.cols - 1);
            if (inner.at<uchar>(y, x) != 0 && meanRow[column] > 0) {
                means.push_back(meanRow[column]);
            }
        }
    }
    if (means.empty()) {
        return top.height + kMinMeanToleranceMm;
    }
    const double middle = Median(means);
    std::vector<double> below;
    for (const double m : means) {
        if (m < middle) {
            below.push_back(m - middle);
        }
    }
    return middle + std::clamp(4 * RobustDeviation(std::move(below)) + 1, kMinMeanToleranceMm,
                               top.tolerance);
}

// The height of the highest part from the heights of the pixels above the top: the level the
// highest few pixels lead to, found as the top's is (its most frequent height, then the median
// near it), among the pixels within the tolerance of them: a flap seen from the side shows more
// of its face than of its upper edge, and a wider window would settle on the face.
double HighestLevel(std::vector<float> heights, double tolerance) {
    std::sort(heights.begin(), heights.end(), std::greater<>());
    const size_t few = std::min(std::max(kHighestFew, heights.size() / 100), heights.size() - 1);
    const double highest = heights[few];
    std::vector<float> near;
    for (const float h : heights) {
        if (h >= highest - tolerance && h <= highest + tolerance) {
            near.push_back(h);
        }
    }
    return TopHeight(near, tolerance).first;
}

// A piece stands above the top when a good share of it does: a large object beside the box at the
// box's height has its noise above the top too, in a few pixels.
bool StandsAbove(const PieceStats& piece) {
    return piece.above >= kMinAbovePixels && piece.above >= kAboveShare * piece.pixels;
}

// The search over the area of the objects' cells, pixel by pixel: (x, y) in the area is the
// depth frame's pixel (area.x + x, area.y + y).
class PartSearch {
  public:
    PartSearch(const DepthValues& depth, const FloorFrame& floor, const CoarseGrid& grid,
               const std::vector<const Blob*>& blobs, const FittedTop& top, double blobHeightMm,
               double pixelMm);

    const cv::Rect& Area() const { return area_; }
    cv::Mat InnerMask() const;
    cv::Mat MeanHeights() const;
    // `meanAbove`: the height above which a mean over the square stands above the top.
    PiecePixels TakePixels(const cv::Mat& inner, const cv::Mat& mean, double meanAbove) const;
    Parts Collect(const PiecePixels& taken, const PieceSet& pieces) const;

  private:
    struct Row {
        const std::uint16_t* values;
        const uchar* objectRow;
        float normalRow;
    };

    Row RowAt(int y) const;
    float HeightAt(const Row& row, int x) const;
    void AddFootprint(Parts& parts, const PiecePixels& taken, const PieceSet& pieces, size_t i,
                      bool partAbove) const;
    bool AddBeyond(Parts& parts, cv::Point2d pixel, double height, bool partAbove) const;

    const DepthValues& depth_;
    const FloorFrame& floor_;
    const CoarseGrid& grid_;
    const FittedTop& top_;
    double blobHeightMm_;
    double pixelMm_;
    cv::Mat objectCells_;
    cv::Rect area_;
    double margin_;
    // The column of cells of each of the area's columns.
    std::vector<int> cellColumn_;
    float scale_;
    float offset_;
    const float* normalColumns_;
};

PartSearch::PartSearch(const DepthValues& depth, const FloorFrame& floor, const CoarseGrid& grid,
                       const std::vector<const Blob*>& blobs, const FittedTop& top,
                       double blobHeightMm, double pixelMm)
    : depth_(depth),
      floor_(floor),
      grid_(grid),
      top_(top),
      blobHeightMm_(blobHeightMm),
      pixelMm_(pixelMm),
      margin_(std::max(2 * pixelMm, top.tolerance)),
      scale_(static_cast<float>(depth.mmPerUnit)),
      offset_(static_cast<float>(floor.PlaneOffset())),
      normalColumns_(floor.NormalColumns().data()) {
    cv::Rect cells;
    objectCells_ = ObjectCells(grid, blobs, cells);
    area_ = cv::Rect(cells.x * grid.step, cells.y * grid.step, cells.width * grid.step,
                     cells.height * grid.step) &
            cv::Rect(0, 0, depth.width, depth.height);
    cellColumn_.resize(static_cast<size_t>(area_.width));
    for (int x = 0; x < area_.width; ++x) {
        cellColumn_[static_cast<size_t>(x)] = grid.Cell(area_.x + x, 0).x;
    }
}

// Where the top shows at least `margin` inside its sides: a pixel there at the top's height has
// its floor position inside the sides, and needs no more than its height looked at.
cv::Mat PartSearch::InnerMask() const {
    cv::Mat inner = cv::Mat::zeros(area_.size(), CV_8U);
    Sides shrunk = top_.sides;
    for (size_t side = 0; side < 4; ++side) {
        shrunk.offset[side] -= (side < 2 ? 1 : -1) * margin_;
    }
    if (shrunk.Length(0) > 0 && shrunk.Length(1) > 0 &&
        (shrunk.offset[0] - shrunk.offset[2]) * (top_.sides.offset[0] - top_.sides.offset[2]) > 0) {
        std::vector<cv::Point> corners;
        for (const cv::Point2d& corner : shrunk.Corners()) {
            const cv::Point2d pixel = floor_.PixelOf(corner, top_.height);
            corners.emplace_back(cvRound(pixel.x) - area_.x, cvRound(pixel.y) - area_.y);
        }
        cv::fillConvexPoly(inner, corners, cv::Scalar(255));
    }
    return inner;
}

PartSearch::Row PartSearch::RowAt(int y) const {
    const int v = area_.y + y;
    return {depth_.values + static_cast<size_t>(v) * depth_.width,
            objectCells_.ptr<uchar>(grid_.Cell(0, v).y),
            floor_.NormalRows()[static_cast<size_t>(v)]};
}

// The object pixel's height, or 0 for any other pixel.
float PartSearch::HeightAt(const Row& row, int x) const {
    const int u = area_.x + x;
    if (row.objectRow[cellColumn_[static_cast<size_t>(x)]] == 0 || row.values[u] == 0) {
        return 0.0f;
    }
    const float h =
        offset_ - static_cast<float>(row.values[u]) * scale_ * (normalColumns_[u] + row.normalRow);
    return h > blobHeightMm_ ? h : 0.0f;
}

// Every object pixel's height, and the mean over a square some 18 mm across of the grid's cells
// about it: a part standing a little above the top shows in the mean where the noise of single
// pixels hides it.
cv::Mat PartSearch::MeanHeights() const {
    const int step = grid_.step;
    const cv::Size cellCount((area_.width + step - 1) / step, (area_.height + step - 1) / step);
    cv::Mat sums(cellCount, CV_32F, cv::Scalar(0));
    cv::Mat counts(cellCount, CV_32F, cv::Scalar(0));
    for (int y = 0; y < area_.height; ++y) {
        const Row row = RowAt(y);
        auto* sumRow = sums.ptr<float>(y / step);
        auto* countRow = counts.ptr<float>(y / step);
        for (int x = 0; x < area_.width; ++x) {
            const float h = HeightAt(row, x);
            sumRow[x / step] += h;
            countRow[x / step] += h > 0 ? 1.0f : 0.0f;
        }
    }
    const int window =
        std::clamp(2 * static_cast<int>(kMeanAcrossMm / (pixelMm_ * step) / 2) + 1, 3, 7);
    cv::Mat mean;
    cv::Mat weight;
    cv::boxFilter(sums, mean, -1, cv::Size(window, window), cv::Point(-1, -1), false);
    cv::boxFilter(counts, weight, -1, cv::Size(window, window), cv::Point(-1, -1), false);
    mean /= cv::max(weight, 1.0f);
    return mean;
}

// The pixels the top does not account for, each with its place and height, numbered in the
// slots (-1 for all others).
PiecePixels PartSearch::TakePixels(const cv::Mat& inner, const cv::Mat& mean,
                                   double meanAbove) const {
    const int step = grid_.step;
    const double above = top_.height + top_.tolerance;
    const double below = top_.height - top_.tolerance;
    PiecePixels taken{{}, cv::Mat(area_.size(), CV_32S, cv::Scalar(-1))};
    for (int y = 0; y < area_.height; ++y) {
        const int v = area_.y + y;
        const Row row = RowAt(y);
        const auto* innerRow = inner.ptr<uchar>(y);
        const auto* meanRow = mean.ptr<float>(y / step);
        auto* slotRow = taken.slots.ptr<int>(y);
        for (int x = 0; x < area_.width; ++x) {
            const float h = HeightAt(row, x);
            if (h == 0) {
                continue;
            }
            // The mean about a pixel lower than the top may still stand above it, next to a low
            // part: such a pixel is the part's rim mixed with the floor, and taken for above it
            // would put the part's footprint out along its ray.
            const bool isAbove = h > above || (meanRow[x / step] > meanAbove && h >= below);
            if (!isAbove && innerRow[x] != 0 && std::abs(h - top_.height) <= top_.tolerance) {
                continue;
            }
            const int u = area_.x + x;
            if (isAbove || !top_.sides.Holds(floor_.Position(u, v, depth_.Mm(u, v)), -margin_)) {
                slotRow[x] = static_cast<int>(taken.pixels.size());
                taken.pixels.push_back({x, y, h, isAbove});
            }
        }
    }
    return taken;
}

// What the kept pieces add: their heights above the top, and their footprints beyond its sides.
Parts PartSearch::Collect(const PiecePixels& taken, const PieceSet& pieces) const {
    Parts parts;
    std::vector<float> high;
    for (size_t i = 0; i < taken.pixels.size(); ++i) {
        const PiecePixel& p = taken.pixels[i];
        const PieceStats& piece = pieces.stats[pieces.roots[i]];
        const bool partAbove = StandsAbove(piece);
        if (piece.areaMm2 < kMinPartMm2 || (partAbove && piece.pixels < kMinPartPixels) ||
            (!partAbove && piece.core < kMinCorePixels)) {
            continue;
        }
        // A part's pixels, leaving out those of the top the mean took in along its rim.
        if (partAbove && p.above && p.height > top_.height + top_.tolerance / 2) {
            high.push_back(p.height);
        }
        AddFootprint(parts, taken, pieces, i, partAbove);
    }
    // Fewer pixels clearly above the top than a part covers are the peaks of the noise over a
    // patch that only just rose above it (from 1.5 m some 20, where the lowest lip shows 90).
    if (high.size() >= static_cast<size_t>(kMinPartPixels)) {
        parts.highest = HighestLevel(std::move(high), top_.tolerance);
    }
    return parts;
}

// A core pixel stands for the three pixels square about it, so that the piece's outermost
// pixels, left out of the core, are still enclosed; a piece without a core (a part above the top
// seen edge on) stands for itself.
void PartSearch::AddFootprint(Parts& parts, const PiecePixels& taken, const PieceSet& pieces,
                              size_t i, bool partAbove) const {
    const PiecePixel& p = taken.pixels[i];
    // A pixel at the top's height that a part's mean alone lifts above it is no surface of the
    // part: beside a flap it is the floor behind the flap mixed with it, and along its ray it
    // would place the flap out over the floor.
    if (partAbove && std::abs(p.height - top_.height) <= top_.tolerance) {
        return;
    }
    const cv::Point2d pixel(area_.x + p.x, area_.y + p.y);
    const auto isCore = [&](int x, int y) { return pieces.IsCore(taken, x, y); };
    bool added = false;
    bool rim = false;
    if (pieces.core[i]) {
        // Inside a piece's core nothing reaches farther than its rim does.
        rim = !(isCore(p.x - 1, p.y) && isCore(p.x + 1, p.y) && isCore(p.x, p.y - 1) &&
                isCore(p.x, p.y + 1));
        if (rim) {
            for (const cv::Point2d corner : {cv::Point2d(-1.5, -1.5), cv::Point2d(1.5, -1.5),
                                             cv::Point2d(1.5, 1.5), cv::Point2d(-1.5, 1.5)}) {
                added = AddBeyond(parts, pixel + corner, p.height, partAbove) || added;
            }
        }
    } else if (pieces.stats[pieces.roots[i]].core == 0) {
        rim = true;
        added = AddBeyond(parts, pixel, p.height, partAbove);
    }
    if (added || (rim && partAbove)) {
        parts.rim.push_back({cv::Point(area_.x + p.x, area_.y + p.y), p.height});
    }
}

// A part above the top is no noise of the box's walls: whatever of it lies beyond the sides by
// more than a pixel counts.
bool PartSearch::AddBeyond(Parts& parts, cv::Point2d pixel, double height, bool partAbove) const {
    const cv::Point2d position = floor_.OnPlane(pixel, height);
    if (top_.sides.Holds(position, -(partAbove ? pixelMm_ : margin_))) {
        return false;
    }
    parts.beyond.emplace_back(position);
    return true;
}

}  // namespace

Parts FindParts(const DepthValues& depth, const FloorFrame& floor, const rs2_intrinsics& optics,
                const CoarseGrid& grid, const std::vector<const Blob*>& blobs, const FittedTop& top,
                double blobHeightMm, double pixelMm) {
    const PartSearch search(depth, floor, grid, blobs, top, blobHeightMm, pixelMm);
    const cv::Mat inner = search.InnerMask();
    const cv::Mat mean = search.MeanHeights();
    const double meanAbove = MeanAbove(mean, inner, grid.step, top);
    const PiecePixels taken = search.TakePixels(inner, mean, meanAbove);
    // Pieces of neighbouring pixels whose heights agree within the top's tolerance.
    const PieceSet pieces =
        FindPieces(taken, std::max(3.0, top.tolerance), depth, search.Area().tl(), optics);
    return search.Collect(taken, pieces);
}

}  // namespace visionmod::topface
