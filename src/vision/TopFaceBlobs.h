// The top-face method's first look at a frame: every few pixels' height above the floor, the
// blobs that stand above it, the one taken for the box and the other objects beside it, and the
// height of the box's top.
#pragma once

#include <optional>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "Configuration.h"
#include "FloorGeometry.h"

namespace visionmod::topface {

// Every `step`-th pixel of every `step`-th row: what stands above the floor is found on these
// first, so that only the objects' surroundings are looked at pixel by pixel.
struct CoarseGrid {
    int step = 0;
    cv::Mat heights;   // CV_32F, mm above the floor; NaN where there is no depth
    cv::Mat elevated;  // CV_8U, 255 where higher than the blob height
    cv::Mat inRegion;  // CV_8U, 255 where elevated and the footprint lies in the region
    cv::Mat noDepth;   // CV_8U, 255 where there is no depth

    cv::Point Pixel(int column, int row) const {
        return cv::Point(column * step + step / 2, row * step + step / 2);
    }
    // The cell a pixel falls in (its nearest sample), clamped to the grid.
    cv::Point Cell(int u, int v) const;
};

// The samples higher than `blobHeightMm` above the floor are the elevated ones.
CoarseGrid SampleCoarse(const DepthValues& depth, const FloorFrame& floor,
                        const FloorRegion& region, double blobHeightMm);

// Marks the elevated samples (and those of them in the region) again, at another height.
void MarkElevated(CoarseGrid& grid, const DepthValues& depth, const FloorFrame& floor,
                  const FloorRegion& region, double blobHeightMm);

// The spread of the floor's own samples about the floor (those within `nearMm` of it): the noise
// of the depth at the floor.
double FloorNoise(const CoarseGrid& grid, double nearMm);

// `mask` with the holes and bays in it where there is no depth filled, up to the size of a dark or
// shiny top's blotches: they would otherwise split a top or bite into its outline. Filling only
// what has no depth never joins the floor to a box, and a straight edge stays where it is.
cv::Mat FillHoles(const cv::Mat& mask, const cv::Mat& noDepth);

// One connected blob of the grid's elevated cells (holes without depth filled).
struct Blob {
    cv::Mat labels;  // CV_32S, the connected blobs above the floor
    int label = -1;
    cv::Rect cells;  // its bounding box
    cv::Mat mask;    // CV_8U over `cells`, 255 in the blob

    bool Holds(int column, int row) const {
        return column >= 0 && row >= 0 && column < labels.cols && row < labels.rows &&
               labels.at<int>(row, column) == label;
    }
};

// What stands in the region: the blob taken for the box, the largest of those with a footprint in
// the region whose pixel area lies between MIN_AREA and MAX_AREA; and every other blob with a
// footprint in the region that covers at least `areas.object` of the floor.
struct Objects {
    std::optional<Blob> box;
    std::vector<Blob> others;
    // Some blob in the region was left out for an area of MAX_AREA or more.
    bool aboveLargest = false;
    // Some other blob, too small for an object, stands over the region's border: the part of a
    // thing outside that reaches in, less of it seen than there is (a dark top shows little).
    bool reachingIn = false;
};

struct ObjectAreas {
    double object;      // mm^2 of floor: another object in the region
    double reachingIn;  // mm^2 of floor: a smaller blob over the border reaching in
};

Objects FindObjects(const CoarseGrid& grid, const DepthValues& depth, const rs2_intrinsics& optics,
                    const ConfigurationStruct& parameters, const ObjectAreas& areas);

// The heights of the blob's samples that have depth.
std::vector<float> BlobHeights(const Blob& blob, const CoarseGrid& grid);

// The blob's samples within `tolerance` of the top's height, over the blob's cells.
cv::Mat NearTop(const Blob& blob, const CoarseGrid& grid, double top, double tolerance);

// The top's height from the heights of a blob's samples: their most frequent height (1 mm bins,
// smoothed over 5), then the median of the heights within `window` mm of it; and the tolerance
// that takes in the top's noise. `heights` must not be empty nor negative.
std::pair<double, double> TopHeight(const std::vector<float>& heights, double window);

}  // namespace visionmod::topface
