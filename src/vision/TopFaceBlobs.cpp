/*
 * Finds what stands above the floor on a coarse grid of depth samples, picks the blob taken for
 * the box and the other objects in the region, and gets the height of the box's top. SampleCoarse
 * builds the grid that everything else reads, and MarkElevated can redo its elevated and in-region
 * masks at another height. FindObjects fills the no-depth holes in the elevated mask, labels
 * 8-connected blobs and places them by PlacementOf. BlobHeights, TopHeight and NearTop then work
 * from a chosen blob's mask and the grid's heights.
 */
#include "TopFaceBlobs.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <opencv2/imgproc.hpp>

#include "TopFaceRectangle.h"

namespace visionmod::topface {

namespace {

// Blobs are looked for on every fourth pixel of every fourth row; their pixel area is counted
// there too, each sample standing for 16 pixels.
constexpr int kCoarseStep = 4;
// Holes without depth are filled up to this many samples across (some 50 mm on a box top).
constexpr int kHoleCells = 9;
// Pixels within this many noise deviations of the top's height belong to the top, within bounds.
constexpr double kTopDeviations = 3;
// Bounds of the top's tolerance in TopHeight, whatever the noise: with a deviation of 0.2 mm, 3 *
// 0.2 + 1 = 1.6 is raised to 3.
constexpr double kMinTopToleranceMm = 3;
constexpr double kMaxTopToleranceMm = 15;

// Where each blob stands: whether it has a footprint in the region and one outside it, and the
// floor it covers (each sample stands for step x step pixels, each pixel for (depth / f)^2 mm^2
// at its own depth).
struct Placement {
    // All three are indexed by component label; label 0, the background, is left as it starts.
    std::vector<bool> touchesRegion;
    std::vector<bool> leavesRegion;
    std::vector<double> floorArea;
};

Placement PlacementOf(const cv::Mat& labels, int count, const CoarseGrid& grid,
                      const DepthValues& depth, const rs2_intrinsics& optics) {
    const auto size = static_cast<size_t>(count);
    Placement placement{std::vector<bool>(size, false), std::vector<bool>(size, false),
                        std::vector<double>(size, 0)};
    // For example, with step 4, fx = fy = 600 and a depth of 1000 mm, a sample adds 16 * (1000 /
    // 600)^2, about 44 mm^2.
    const double cellPixels = static_cast<double>(grid.step) * grid.step;
    for (int row = 0; row < labels.rows; ++row) {
        const int* label = labels.ptr<int>(row);
        const auto* inRegion = grid.inRegion.ptr<uchar>(row);
        const auto* elevated = grid.elevated.ptr<uchar>(row);
        for (int column = 0; column < labels.cols; ++column) {
            const auto index = static_cast<size_t>(label[column]);
            if (index == 0) {
                continue;
            }
            // Only a sample above the floor has a place; the holes filled in have none.
            if (inRegion[column] != 0) {
                // A blob touches the region if any of its samples is in it, and leaves it if any
                // of its elevated samples is outside; one blob may do both.
                placement.touchesRegion[index] = true;
            } else if (elevated[column] != 0) {
                placement.leavesRegion[index] = true;
            }
            const cv::Point pixel = grid.Pixel(column, row);
            const double mm = depth.Mm(pixel.x, pixel.y);
            placement.floorArea[index] +=
                cellPixels * mm * mm / (static_cast<double>(optics.fx) * optics.fy);
        }
    }
    return placement;
}

}  // namespace

// Integer division maps pixels 4c to 4c + 3 onto cell c, whose sample is at 4c + 2; a pixel beyond
// the last sample is clamped to the last cell.
cv::Point CoarseGrid::Cell(int u, int v) const {
    return cv::Point(std::clamp(u / step, 0, heights.cols - 1),
                     std::clamp(v / step, 0, heights.rows - 1));
}

CoarseGrid SampleCoarse(const DepthValues& depth, const FloorFrame& floor,
                        const FloorRegion& region, double blobHeightMm) {
    CoarseGrid grid;
    grid.step = kCoarseStep;
    // Samples sit at 4c + 2, so the count is ceil((width - 2) / 4): a width of 640 gives 160
    // columns, the last at pixel 638.
    const int columns = (depth.width - kCoarseStep / 2 + kCoarseStep - 1) / kCoarseStep;
    const int rows = (depth.height - kCoarseStep / 2 + kCoarseStep - 1) / kCoarseStep;
    grid.heights.create(rows, columns, CV_32F);
    grid.elevated = cv::Mat::zeros(rows, columns, CV_8U);
    grid.inRegion = cv::Mat::zeros(rows, columns, CV_8U);
    // Not zeroed, as heights is not: the loops below write every cell of both.
    grid.noDepth.create(rows, columns, CV_8U);
    const auto scale = static_cast<float>(depth.mmPerUnit);
    const auto offset = static_cast<float>(floor.PlaneOffset());
    const auto blobHeight = static_cast<float>(blobHeightMm);
    const float* normalColumns = floor.NormalColumns().data();
    for (int row = 0; row < rows; ++row) {
        const cv::Point first = grid.Pixel(0, row);
        const float normalRow = floor.NormalRows()[static_cast<size_t>(first.y)];
        const std::uint16_t* values = depth.values + static_cast<size_t>(first.y) * depth.width;
        auto* heights = grid.heights.ptr<float>(row);
        auto* elevated = grid.elevated.ptr<uchar>(row);
        for (int column = 0, u = first.x; column < columns; ++column, u += kCoarseStep) {
            const float mm = static_cast<float>(values[u]) * scale;
            // The floor plane's offset less the depth times a per-column plus a per-row factor, so
            // a sample costs one multiply and two adds.
            const float height = offset - mm * (normalColumns[u] + normalRow);
            // A raw value of 0 means no depth; its height is NaN and it is never elevated,
            // whatever the arithmetic above gave.
            heights[column] = values[u] != 0 ? height : std::numeric_limits<float>::quiet_NaN();
            elevated[column] = values[u] != 0 && height > blobHeight ? 255 : 0;
        }
        auto* noDepth = grid.noDepth.ptr<uchar>(row);
        for (int column = 0, u = first.x; column < columns; ++column, u += kCoarseStep) {
            noDepth[column] = values[u] == 0 ? 255 : 0;
        }
        auto* inRegion = grid.inRegion.ptr<uchar>(row);
        // Only elevated samples are tested against the region; the rest keep the zero they were
        // created with.
        for (int column = 0; column < columns; ++column) {
            if (elevated[column] != 0) {
                const cv::Point pixel = grid.Pixel(column, row);
                inRegion[column] =
                    region.Holds(floor.Position(pixel.x, pixel.y, depth.Mm(pixel.x, pixel.y))) ? 255
                                                                                               : 0;
            }
        }
    }
    return grid;
}

// Unlike SampleCoarse, every cell of both masks is rewritten, clearing what an earlier height had
// marked.
void MarkElevated(CoarseGrid& grid, const DepthValues& depth, const FloorFrame& floor,
                  const FloorRegion& region, double blobHeightMm) {
    for (int row = 0; row < grid.heights.rows; ++row) {
        const auto* heights = grid.heights.ptr<float>(row);
        auto* elevated = grid.elevated.ptr<uchar>(row);
        auto* inRegion = grid.inRegion.ptr<uchar>(row);
        for (int column = 0; column < grid.heights.cols; ++column) {
            // NaN, where there is no depth, is never higher.
            elevated[column] = heights[column] > blobHeightMm ? 255 : 0;
            const cv::Point pixel = grid.Pixel(column, row);
            inRegion[column] =
                elevated[column] != 0 &&
                        region.Holds(floor.Position(pixel.x, pixel.y, depth.Mm(pixel.x, pixel.y)))
                    ? 255
                    : 0;
        }
    }
}

cv::Mat FillHoles(const cv::Mat& mask, const cv::Mat& noDepth) {
    cv::Mat closed;
    cv::morphologyEx(mask, closed, cv::MORPH_CLOSE,
                     cv::getStructuringElement(cv::MORPH_RECT, cv::Size(kHoleCells, kHoleCells)));
    // The closing alone could grow the mask over the floor; keeping only its added cells that have
    // no depth leaves every measured sample as it was.
    return mask | (closed & noDepth);
}

double FloorNoise(const CoarseGrid& grid, double nearMm) {
    std::vector<double> near;
    for (int row = 0; row < grid.heights.rows; ++row) {
        const auto* height = grid.heights.ptr<float>(row);
        for (int column = 0; column < grid.heights.cols; ++column) {
            // NaN fails this test, so samples without depth never count as floor.
            if (std::abs(height[column]) <= nearMm) {
                near.push_back(height[column]);
            }
        }
    }
    return RobustDeviation(std::move(near));
}

Objects FindObjects(const CoarseGrid& grid, const DepthValues& depth, const rs2_intrinsics& optics,
                    const ConfigurationStruct& parameters, const ObjectAreas& areas) {
    cv::Mat labels;
    cv::Mat stats;
    cv::Mat centroids;
    // Label 0 is the background; count includes it, so blobs run from 1 to count - 1.
    const int count = cv::connectedComponentsWithStats(FillHoles(grid.elevated, grid.noDepth),
                                                       labels, stats, centroids, 8, CV_32S);
    const Placement placement = PlacementOf(labels, count, grid, depth, optics);
    const auto areaOf = [&](int label) {
        // Cells counted by the labelling times step squared: the area in pixels, compared with
        // MIN_AREA and MAX_AREA.
        return static_cast<double>(stats.at<int>(label, cv::CC_STAT_AREA)) * grid.step * grid.step;
    };
    const auto blobOf = [&](int label) {
        Blob blob;
        blob.labels = labels;
        blob.label = label;
        blob.cells = cv::Rect(
            stats.at<int>(label, cv::CC_STAT_LEFT), stats.at<int>(label, cv::CC_STAT_TOP),
            stats.at<int>(label, cv::CC_STAT_WIDTH), stats.at<int>(label, cv::CC_STAT_HEIGHT));
        // The label image is shared, not copied, so Holds can test cells outside the bounding box.
        blob.mask = labels(blob.cells) == label;
        return blob;
    };
    Objects objects;
    int box = -1;
    for (int label = 1; label < count; ++label) {
        const double area = areaOf(label);
        if (!placement.touchesRegion[static_cast<size_t>(label)]) {
            continue;
        }
        // Only blobs in the region count here, so a large blob wholly outside never sets the flag.
        objects.aboveLargest = objects.aboveLargest || area >= parameters.MAX_AREA;
        // Strictly between the bounds and strictly larger, so of equal areas the lower label stays
        // the box.
        if (area > parameters.MIN_AREA && area < parameters.MAX_AREA &&
            (box < 0 || area > areaOf(box))) {
            box = label;
        }
    }
    // With no box, others and reachingIn are not looked for and stay empty and false.
    if (box < 0) {
        return objects;
    }
    objects.box = blobOf(box);
    for (int label = 1; label < count; ++label) {
        const auto index = static_cast<size_t>(label);
        if (label == box || !placement.touchesRegion[index]) {
            continue;
        }
        // Tested on floor area in mm^2, not pixel area, so a blob counts the same near the camera
        // or far from it; a large enough blob is an object even when it also leaves the region.
        if (placement.floorArea[index] >= areas.object) {
            objects.others.push_back(blobOf(label));
        } else if (placement.leavesRegion[index] &&
                   placement.floorArea[index] >= areas.reachingIn) {
            objects.reachingIn = true;
        }
    }
    return objects;
}

std::vector<float> BlobHeights(const Blob& blob, const CoarseGrid& grid) {
    std::vector<float> heights;
    for (int row = 0; row < blob.mask.rows; ++row) {
        const auto* in = blob.mask.ptr<uchar>(row);
        // The mask covers only the blob's bounding box, so the heights are read at that box's
        // offset in the grid.
        const auto* height = grid.heights.ptr<float>(blob.cells.y + row) + blob.cells.x;
        for (int column = 0; column < blob.mask.cols; ++column) {
            if (in[column] != 0 && !std::isnan(height[column])) {
                heights.push_back(height[column]);
            }
        }
    }
    return heights;
}

cv::Mat NearTop(const Blob& blob, const CoarseGrid& grid, double top, double tolerance) {
    cv::Mat nearTop = cv::Mat::zeros(blob.mask.size(), CV_8UC1);
    for (int row = 0; row < blob.mask.rows; ++row) {
        const auto* in = blob.mask.ptr<uchar>(row);
        const auto* height = grid.heights.ptr<float>(blob.cells.y + row) + blob.cells.x;
        auto* out = nearTop.ptr<uchar>(row);
        for (int column = 0; column < blob.mask.cols; ++column) {
            // A NaN height fails the comparison, so samples without depth are never near the top.
            out[column] = in[column] != 0 && std::abs(height[column] - top) <= tolerance ? 255 : 0;
        }
    }
    return nearTop;
}

std::pair<double, double> TopHeight(const std::vector<float>& heights, double window) {
    const float highest = *std::max_element(heights.begin(), heights.end());
    // Truncation puts each height in a 1 mm bin, which is why heights must not be negative; a
    // highest of 250.7 gives bins 0 to 250.
    std::vector<int> bins(static_cast<size_t>(highest) + 1, 0);
    for (const float h : heights) {
        ++bins[static_cast<size_t>(h)];
    }
    size_t peak = 0;
    int peakCount = -1;
    for (size_t i = 0; i < bins.size(); ++i) {
        int around = 0;
        // The sum over bins i - 2 to i + 2, cut at both ends; ties keep the lowest bin.
        for (size_t j = i >= 2 ? i - 2 : 0; j <= std::min(i + 2, bins.size() - 1); ++j) {
            around += bins[j];
        }
        if (around > peakCount) {
            peakCount = around;
            peak = i;
        }
    }
    // The centre of the peak bin: peak 120 gives 120.5, and a window of 5 takes heights from 115.5
    // to 125.5.
    const double mode = static_cast<double>(peak) + 0.5;
    std::vector<double> near;
    for (const float h : heights) {
        if (std::abs(h - mode) <= window) {
            near.push_back(h);
        }
    }
    const double top = Median(near);
    for (double& h : near) {
        h -= top;
    }
    // Deviation taken about the median, widened by three deviations plus 1 mm: a deviation of 1 mm
    // gives 4 mm, anything above 4.67 mm gives 15.
    const double tolerance = std::clamp(kTopDeviations * RobustDeviation(near) + 1,
                                        kMinTopToleranceMm, kMaxTopToleranceMm);
    return {top, tolerance};
}

}  // namespace visionmod::topface
