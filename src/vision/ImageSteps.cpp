/*
 * Turns the measuring region from millimetres on the floor into pixels, masks images to it, picks
 * the box contour, tests whether the box leaves the region, and draws the size labels. PxmmAcross
 * feeds RegionSizeInPx, and that one region size feeds both RegionKeptPixels (used by
 * MaskOutsideRegion and CutByRegion) and RegionBoundsForHands. So the pixel-exact mask and the
 * float hands bounds start from the same numbers. The only state kept between calls is the pi
 * constant that the __float128 path parses on first use.
 */
#include "ImageSteps.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <sstream>

#if LDBL_MANT_DIG != 113
#include <quadmath.h>
#endif

#include <opencv2/imgproc.hpp>

#include "ConsoleLine.h"
#include "NumberConversion.h"

namespace visionmod {

namespace {

// The pixel size is computed in the board's long double, IEEE binary128 (AArch64). Where long
// double is narrower (the x87 format on x86) the double it rounds to differs in its last bit for
// about one floor distance in three thousand, so there the same operations run in GCC's __float128,
// which is the board's format; the two give the same doubles.
#if LDBL_MANT_DIG == 113
using BoardLongDouble = long double;

BoardLongDouble Pi() {
    return 3.141592653589793238462643383279502884L;
}

BoardLongDouble Tan(BoardLongDouble x) {
    return std::tan(x);
}
#else
using BoardLongDouble = __float128;

BoardLongDouble Pi() {
    // Standard C++ has no __float128 literal.
    static const BoardLongDouble pi =
        strtoflt128("3.141592653589793238462643383279502884", nullptr);
    return pi;
}

BoardLongDouble Tan(BoardLongDouble x) {
    return tanq(x);
}
#endif

// The labels stand 10 pixels apart, so the font must stay below that height.
constexpr int kLabelFont = cv::FONT_HERSHEY_SIMPLEX;
constexpr double kLabelScale = 0.35;

// Bounds of the region are doubles that may lie far outside the image (large offsets, a region
// computed before the floor is known); pixel indices are clamped before any cast.
int ClampIndex(double value, int low, int high) {
    // The comparisons are written negated so that a NaN fails both and clamps to low. It never
    // reaches the cast, which is undefined for NaN or out-of-range values.
    if (!(value > low)) {
        return low;
    }
    if (!(value < high)) {
        return high;
    }
    // The cast truncates toward zero. Callers pass values already ceiled or floored, so nothing is
    // lost.
    return static_cast<int>(value);
}

std::string Label(const char* format, float value) {
    // snprintf writes at most 31 characters plus a terminator, cutting longer text instead of
    // overrunning the buffer.
    char text[32];
    std::snprintf(text, sizeof text, format, TruncateToInt(value));
    return text;
}

}  // namespace

// The floor width seen is 2·distance·tan(angle/2, in radians), and dividing by pixelCount gives mm
// per pixel. For example, distance 1000 and angle 90 give 2·1000·tan(45°) = 2000 mm; over 1000
// pixels that is 2 mm per pixel.
double PxmmAcross(int pixelCount, double distance, double angle) {
    const BoardLongDouble two = 2;
    const BoardLongDouble halfCircle = 180;
    // The whole expression runs in BoardLongDouble, in this order, so that the double it rounds to
    // matches the board's; reordering the operations can change the last bit.
    const BoardLongDouble width = two * distance * Tan(angle / two * Pi() / halfCircle);
    // Only the width is narrowed to double; the division by the pixel count is done in double.
    return static_cast<double>(width) / pixelCount;
}

RegionInPx RegionSizeInPx(cv::Size imageSize, double regionWidthInMm, double regionHeightInMm,
                          double distance, std::pair<float, float> fow) {
    const double pxmmWidth = PxmmAcross(imageSize.width, distance, fow.first);
    const double pxmmHeight = PxmmAcross(imageSize.height, distance, fow.second);
    // Each axis uses its own field-of-view angle and pixel count. For example, a 500 mm region at
    // 2 mm per pixel is 250 pixels.
    RegionInPx region{regionWidthInMm / pxmmWidth, regionHeightInMm / pxmmHeight};
    // The region is clipped only from above, so a region smaller than the image keeps its
    // fractional size.
    if (region.width > imageSize.width) {
        region.width = imageSize.width;
    }
    if (region.height > imageSize.height) {
        region.height = imageSize.height;
    }
    return region;
}

KeptPixels RegionKeptPixels(cv::Size imageSize, RegionInPx region, std::pair<int, int> offset) {
    const int cx = imageSize.width / 2;
    const int cy = imageSize.height / 2;
    const double left = cx - region.width / 2 + offset.first;
    const double right = cx + region.width / 2 + offset.first;
    const double top = cy - region.height / 2 + offset.second;
    // The centre uses integer halves, so width 640 gives cx 320. With a region 250.4 wide and no
    // offset, left is 194.8 and right is 445.2, so columns 195 to 445 are kept. First indices
    // clamp into 0..width and last ones into -1..width-1. A region wholly off one side therefore
    // comes out with first > last, which means empty.
    const double bottom = cy + region.height / 2 + offset.second;
    // Kept: left <= column <= right and top <= row <= bottom.
    return KeptPixels{ClampIndex(std::ceil(left), 0, imageSize.width),
                      ClampIndex(std::floor(right), -1, imageSize.width - 1),
                      ClampIndex(std::ceil(top), 0, imageSize.height),
                      ClampIndex(std::floor(bottom), -1, imageSize.height - 1)};
}

RegionInPx MaskOutsideRegion(cv::Mat& image, double regionWidthInMm, double regionHeightInMm,
                             double distance, std::pair<float, float> fow,
                             std::pair<int, int> offset) {
    const RegionInPx region =
        RegionSizeInPx(image.size(), regionWidthInMm, regionHeightInMm, distance, fow);
    // The region is computed even for an empty image. Its size is 0×0 then, so any positive region
    // is clipped to 0.
    if (image.empty()) {
        return region;
    }
    // Only 8-bit depth is accepted; the all-zero scalar then blackens every channel, however many
    // there are.
    CV_Assert(image.depth() == CV_8U);

    // Pixel (0, 0) is black even when the region covers it.
    const cv::Scalar fill = cv::Scalar::all(0);
    // The sub-matrix shares the image's pixels, so setTo writes into the image itself. The column
    // and row ranges below work the same way.
    image(cv::Rect(0, 0, 1, 1)).setTo(fill);
    const KeptPixels kept = RegionKeptPixels(image.size(), region, offset);
    // Four strips are cleared: the columns left and right of the kept range over all rows, then
    // the rows above and below over all columns. When the kept range is empty, one of these strips
    // spans the whole image.
    if (kept.firstColumn > 0) {
        image.colRange(0, kept.firstColumn).setTo(fill);
    }
    if (kept.lastColumn + 1 < image.cols) {
        image.colRange(kept.lastColumn + 1, image.cols).setTo(fill);
    }
    if (kept.firstRow > 0) {
        image.rowRange(0, kept.firstRow).setTo(fill);
    }
    if (kept.lastRow + 1 < image.rows) {
        image.rowRange(kept.lastRow + 1, image.rows).setTo(fill);
    }
    return region;
}

namespace {

// Whether some pixel of the blob (`inBlob`, filled over its bounding box `blob`) on `line` (a
// column when `vertical`) has a lit neighbour in `unmasked`, up to one pixel along the line, on
// `beyond`.
bool BlobContinues(const cv::Mat& unmasked, const cv::Mat& inBlob, const cv::Rect& blob,
                   bool vertical, int line, int beyond) {
    // inBlob covers only the blob's bounding box. So image coordinates are shifted by the box's
    // corner before indexing it, and shifted back to index the unmasked image.
    const int length = vertical ? blob.height : blob.width;
    for (int i = 0; i < length; ++i) {
        const cv::Point inside =
            vertical ? cv::Point(line - blob.x, i) : cv::Point(i, line - blob.y);
        if (inBlob.at<uchar>(inside) == 0) {
            continue;
        }
        const int along = vertical ? blob.y + i : blob.x + i;
        const int limit = (vertical ? unmasked.rows : unmasked.cols) - 1;
        // Each blob pixel on the line checks up to three neighbours beyond it, at along−1, along
        // and along+1, clamped to the image. At the image's first or last row or column only two
        // are checked.
        for (int k = std::max(along - 1, 0); k <= std::min(along + 1, limit); ++k) {
            const cv::Point outside = vertical ? cv::Point(beyond, k) : cv::Point(k, beyond);
            if (unmasked.at<uchar>(outside) != 0) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace

bool CutByRegion(const cv::Mat& unmasked, const std::vector<std::vector<cv::Point>>& contours,
                 int chosen, const KeptPixels& kept) {
    const cv::Rect blob = cv::boundingRect(contours[chosen]);
    // A side counts only where the region ends inside the image and the blob's bounding box
    // reaches the outermost kept line there. br() is exclusive, hence the −1. For example, x 195
    // and width 100 give a last column of 294.
    const bool left = kept.firstColumn > 0 && blob.x <= kept.firstColumn;
    const bool right = kept.lastColumn < unmasked.cols - 1 && blob.br().x - 1 >= kept.lastColumn;
    const bool top = kept.firstRow > 0 && blob.y <= kept.firstRow;
    const bool bottom = kept.lastRow < unmasked.rows - 1 && blob.br().y - 1 >= kept.lastRow;
    // Returning here skips drawing the filled blob when no side can have cut it.
    if (!left && !right && !top && !bottom) {
        return false;
    }
    // The blob itself, filled, over its bounding box: other blobs on the same line do not count.
    cv::Mat inBlob = cv::Mat::zeros(blob.size(), CV_8UC1);
    // The −blob.tl() offset shifts the contour into the box-sized mask. FILLED marks the interior
    // as well, so interior pixels lying on the kept line count too, not only the contour itself.
    cv::drawContours(inBlob, contours, chosen, cv::Scalar(255), cv::FILLED, cv::LINE_8,
                     cv::noArray(), INT_MAX, -blob.tl());
    const auto continues = [&](bool vertical, int line, int beyond) {
        return BlobContinues(unmasked, inBlob, blob, vertical, line, beyond);
    };
    // The check comes before BlobContinues reads single bytes with at<uchar>.
    CV_Assert(unmasked.type() == CV_8UC1);
    // Each side flag requires the kept line not to be the image edge, so the line beyond it is
    // always inside the image. The tests stop at the first side that shows a lit neighbour.
    return (left && continues(true, kept.firstColumn, kept.firstColumn - 1)) ||
           (right && continues(true, kept.lastColumn, kept.lastColumn + 1)) ||
           (top && continues(false, kept.firstRow, kept.firstRow - 1)) ||
           (bottom && continues(false, kept.lastRow, kept.lastRow + 1));
}

// Applied to opposite corners of a rotated rectangle, it gives the rectangle's centre.
cv::Point2f MiddlePoint(cv::Point2f a, cv::Point2f b) {
    return cv::Point2f((a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f);
}

int ChooseBoxContour(const std::vector<std::vector<cv::Point>>& contours, float minArea,
                     float maxArea) {
    int chosen = -1;
    // chosenArea is read only once chosen is non-negative, so its starting 0 excludes nothing.
    double chosenArea = 0;
    for (size_t i = 0; i < contours.size(); ++i) {
        const double area = cv::contourArea(contours[i]);
        if (area > minArea && area < maxArea && (chosen < 0 || area > chosenArea)) {
            chosen = static_cast<int>(i);
            chosenArea = area;
        }
    }
    return chosen;
}

HandsBounds RegionBoundsForHands(int width, int height, double regionWidthInPx,
                                 double regionHeightInPx, std::pair<int, int> offset) {
    // Everything is narrowed to float first, so an odd width keeps its half: 641 gives 320.5. This
    // differs from the integer centre of RegionKeptPixels, and the two bounds can be half a pixel
    // apart.
    const float halfWidth = static_cast<float>(width) / 2;
    const float halfHeight = static_cast<float>(height) / 2;
    const float halfRegionWidth = static_cast<float>(regionWidthInPx) / 2;
    const float halfRegionHeight = static_cast<float>(regionHeightInPx) / 2;
    const auto offsetX = static_cast<float>(offset.first);
    const auto offsetY = static_cast<float>(offset.second);
    return HandsBounds{
        halfWidth - halfRegionWidth + offsetX, halfHeight - halfRegionHeight + offsetY,
        halfWidth + halfRegionWidth + offsetX, halfHeight + halfRegionHeight + offsetY};
}

std::string HandsDiagnosticLine(double regionWidthInPx, double regionHeightInPx,
                                std::pair<int, int> offset) {
    std::ostringstream line;
    // Width and height are added to their offsets in double, and each sum is narrowed to float
    // only for printing.
    line << "HANDS_CHECKING_TEST1: regionWidthInPx+configuration->GetRegionOffset().first="
         << static_cast<float>(regionWidthInPx + offset.first)
         << " regionHeightInPx+configuration->GetRegionOffset().second="
         << static_cast<float>(regionHeightInPx + offset.second)
         << " off=" << static_cast<float>(offset.second);
    return line.str();
}

int FirstCornerOutside(const std::array<cv::Point2f, 4>& points, const HandsBounds& bounds) {
    for (size_t i = 0; i < points.size(); ++i) {
        const cv::Point2f& corner = points[i];
        // The comparisons are strict, so a corner exactly on a bound, or one with a NaN
        // coordinate, counts as outside.
        const bool inside = bounds.xMin < corner.x && corner.x < bounds.xMax &&
                            bounds.yMin < corner.y && corner.y < bounds.yMax;
        if (!inside) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

std::string HandsDetectedLine(const std::string& prefix, const HandsBounds& bounds) {
    std::ostringstream line;
    line << prefix << "Hands detected! xMin=" << bounds.xMin << " xMax=" << bounds.xMax
         << " yMin=" << bounds.yMin << " yMax=" << bounds.yMax << "Try to measure again.";
    return line.str();
}

bool CornersLeaveRegion(const std::array<cv::Point2f, 4>& points, float xMin, float yMin,
                        float xMax, float yMax, const std::string& prefix) {
    const HandsBounds bounds{xMin, yMin, xMax, yMax};
    // The text is printed at once through PrintLine rather than returned. The outline method
    // instead combines FirstCornerOutside and HandsDetectedLine to append the text to its result's
    // console.
    if (FirstCornerOutside(points, bounds) < 0) {
        return false;
    }
    PrintLine(HandsDetectedLine(prefix, bounds));
    return true;
}

std::array<SizeLabel, 3> SizeLabels(cv::Point2f center, float x, float y, float z) {
    // The labels stack 10 pixels apart, starting 50 pixels left of and above the centre. A centre
    // at (300, 200) gives anchors (250, 150), (250, 160) and (250, 170), with the float-to-int
    // conversion rounding.
    return {SizeLabel{Label("X=%d", x), cv::Point(center + cv::Point2f(-50, -50))},
            SizeLabel{Label("Y=%d", y), cv::Point(center + cv::Point2f(-50, -40))},
            SizeLabel{Label("Z=%d", z), cv::Point(center + cv::Point2f(-50, -30))}};
}

void DrawSizeLabels(cv::Mat& picture, cv::Point2f center, float x, float y, float z) {
    for (const SizeLabel& label : SizeLabels(center, x, y, z)) {
        // The text is red in blue-green-red order, one pixel thick and anti-aliased.
        cv::putText(picture, label.text, label.anchor, kLabelFont, kLabelScale,
                    cv::Scalar(0, 0, 255), 1, cv::LINE_AA);
    }
}

}  // namespace visionmod
