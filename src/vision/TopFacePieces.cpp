/*
 * Groups the pixels the top does not account for into pieces of neighbouring pixels whose heights
 * agree, using a union-find over their indices. It then sums, for each piece, its area on the
 * surface, its pixel count, its pixels above the top and its core pixels. All joins must finish
 * before cores are counted, because a core pixel needs every neighbour's final root.
 */
#include "TopFacePieces.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace visionmod::topface {

namespace {

// The pieces of a pixel grid, each pixel joined to those neighbours whose heights agree.
class Pieces {
  public:
    // Each index starts as a piece of its own.
    explicit Pieces(size_t count) : parent_(count) { std::iota(parent_.begin(), parent_.end(), 0); }
    size_t Find(size_t i) {
        // Path halving: each step points i at its grandparent, which shortens later finds along
        // the same chain.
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
            // The lower index becomes the root, so each piece's root is its smallest pixel index,
            // and its stats are stored there.
            parent_[std::max(a, b)] = std::min(a, b);
        }
    }

  private:
    std::vector<size_t> parent_;
};

std::vector<size_t> JoinPieces(const PiecePixels& taken, double agree) {
    const std::vector<PiecePixel>& pixels = taken.pixels;
    Pieces pieces(pixels.size());
    for (size_t i = 0; i < pixels.size(); ++i) {
        const PiecePixel& p = pixels[i];
        // Only the forward half of the eight neighbours is tried; the backward half is covered
        // when the neighbour itself is visited.
        for (const cv::Point next :
             {cv::Point(1, 0), cv::Point(-1, 1), cv::Point(0, 1), cv::Point(1, 1)}) {
            const int j = taken.SlotAt(p.x + next.x, p.y + next.y);
            // A negative slot is a pixel that was not taken; a height jump above agree, such as 8
            // mm with agree 3, keeps the two pixels in separate pieces.
            if (j >= 0 && std::abs(p.height - pixels[static_cast<size_t>(j)].height) <= agree) {
                pieces.Join(i, static_cast<size_t>(j));
            }
        }
    }
    std::vector<size_t> roots(pixels.size());
    for (size_t i = 0; i < pixels.size(); ++i) {
        roots[i] = pieces.Find(i);
    }
    return roots;
}

bool AllNeighboursIn(const PiecePixels& taken, const std::vector<size_t>& roots,
                     const PiecePixel& p, size_t root) {
    // A pixel on the area's border is never core; the loop checks all nine slots, including the
    // pixel itself.
    bool inside = p.x > 0 && p.y > 0 && p.x + 1 < taken.slots.cols && p.y + 1 < taken.slots.rows;
    for (int dy = -1; inside && dy <= 1; ++dy) {
        const int* slotRow = taken.slots.ptr<int>(p.y + dy);
        for (int dx = -1; inside && dx <= 1; ++dx) {
            const int j = slotRow[p.x + dx];
            inside = j >= 0 && roots[static_cast<size_t>(j)] == root;
        }
    }
    return inside;
}

}  // namespace

PieceSet FindPieces(const PiecePixels& taken, double agree, const DepthValues& depth,
                    cv::Point origin, const rs2_intrinsics& optics) {
    const std::vector<PiecePixel>& pixels = taken.pixels;
    PieceSet set;
    set.roots = JoinPieces(taken, agree);
    // Each piece's area, its core pixels (all eight neighbours in the piece) and how many of its
    // pixels stand above the top.
    set.stats.resize(pixels.size());
    set.core.assign(pixels.size(), false);
    // A pixel at depth d covers about d²/(fx·fy) mm²: at 1500 mm with fx = fy = 600, that is 6.25
    // mm².
    const double perPixel = 1 / (static_cast<double>(optics.fx) * optics.fy);
    for (size_t i = 0; i < pixels.size(); ++i) {
        const PiecePixel& p = pixels[i];
        const size_t root = set.roots[i];
        const double mm = depth.Mm(origin.x + p.x, origin.y + p.y);
        // Only the entries at roots are filled; the entries of non-root indices stay zero.
        PieceStats& piece = set.stats[root];
        piece.areaMm2 += mm * mm * perPixel;
        ++piece.pixels;
        piece.above += p.above ? 1 : 0;
        const bool inside = AllNeighboursIn(taken, set.roots, p, root);
        set.core[i] = inside;
        piece.core += inside ? 1 : 0;
    }
    return set;
}

}  // namespace visionmod::topface
