// The top-face method's pieces: the pixels the top does not account for, joined into pieces of
// neighbours whose heights agree, and what each piece covers.
#pragma once

#include <vector>

#include <opencv2/core.hpp>

#include "FloorGeometry.h"

namespace visionmod::topface {

// A pixel the top does not account for, at its place in the area looked at.
struct PiecePixel {
    int x;
    int y;
    float height;
    bool above;  // it, or the mean about it, stands above the top
};

// The pixels of an area, numbered in `slots` (CV_32S over the area; -1 where there is none).
struct PiecePixels {
    std::vector<PiecePixel> pixels;
    cv::Mat slots;

    // -1 outside the area too.
    int SlotAt(int x, int y) const {
        return x < 0 || y < 0 || x >= slots.cols || y >= slots.rows ? -1 : slots.at<int>(y, x);
    }
};

struct PieceStats {
    double areaMm2 = 0;
    int pixels = 0;
    int core = 0;
    int above = 0;  // pixels above the top
};

struct PieceSet {
    // Each pixel's piece, named by one of its pixels.
    std::vector<size_t> roots;
    // By the pieces' names.
    std::vector<PieceStats> stats;
    // A core pixel has all eight neighbours in its piece.
    std::vector<bool> core;

    bool IsCore(const PiecePixels& taken, int x, int y) const {
        const int j = taken.SlotAt(x, y);
        return j >= 0 && core[static_cast<size_t>(j)];
    }
};

// The pieces of neighbouring pixels whose heights agree within `agree`, each with the floor area
// its pixels cover at their depths. `origin` is the area's first pixel in the depth frame.
PieceSet FindPieces(const PiecePixels& taken, double agree, const DepthValues& depth,
                    cv::Point origin, const rs2_intrinsics& optics);

}  // namespace visionmod::topface
