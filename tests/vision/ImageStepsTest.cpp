// The image steps of a box measurement on synthetic images: region masking, contour choice, the
// hands check and size labels.
#include "ImageSteps.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "Configuration.h"
#include "TestSupport.h"
#include "Vision.h"

namespace {

using namespace visionmod;

// Horizontal and vertical field of view in degrees, used by PxmmAcross and MaskOutsideRegion. With
// 1280 × 720 images, 65 and 40 give the pixel sizes tested below.
constexpr std::pair<float, float> kFow{65, 40};

// The image starts white in all three channels, so every pixel the mask blackens stands out
// against 255.
cv::Mat White(int width, int height) {
    return cv::Mat(height, width, CV_8UC3, cv::Scalar::all(255));
}

// A pixel counts as black only when all three channels are zero, which is what the region mask
// writes outside the region.
bool IsBlack(const cv::Mat& image, int column, int row) {
    return image.at<cv::Vec3b>(row, column) == cv::Vec3b(0, 0, 0);
}

// The expected values are millimetres of floor per pixel. 2 · 1500 · tan(32.5°) ≈ 1911.2 mm over
// 1280 columns gives 1.4931, and 2 · 1500 · tan(20°) ≈ 1091.9 mm over 720 rows gives 1.5165.
TEST(RegionMask, PixelSizeAtTheFloorFollowsTheFieldOfView) {
    EXPECT_NEAR(PxmmAcross(1280, 1500, 65), 1.4931, 5e-5);
    EXPECT_NEAR(PxmmAcross(720, 1500, 40), 1.5165, 5e-5);
}

TEST(RegionMask, KeepsTheColumnsAndRowsInsideTheRegion) {
    cv::Mat image = White(1280, 720);
    // At 1.4931 mm per pixel, 680 mm is 455.42 columns; at 1.5165, 550 mm is 362.67 rows. The
    // offset (0, 40) moves the region 40 rows below the image centre, so its rows run from 360 −
    // 181.33 + 40 = 218.67 to 581.33.
    const RegionInPx region = MaskOutsideRegion(image, 680, 550, 1500, kFow, {0, 40});
    EXPECT_NEAR(region.width, 455.42, 0.005);
    EXPECT_NEAR(region.height, 362.67, 0.005);

    // Left bound 412.29, right 867.71, top 218.67, bottom 581.33.
    const int row = 400;
    // Each fractional bound keeps the pixel just inside it. 412.29 blackens column 412 and keeps
    // 413; 867.71 keeps 867 and blackens 868.
    const int column = 640;
    EXPECT_TRUE(IsBlack(image, 412, row));
    EXPECT_FALSE(IsBlack(image, 413, row));
    EXPECT_FALSE(IsBlack(image, 867, row));
    EXPECT_TRUE(IsBlack(image, 868, row));
    EXPECT_TRUE(IsBlack(image, column, 218));
    EXPECT_FALSE(IsBlack(image, column, 219));
    EXPECT_FALSE(IsBlack(image, column, 581));
    EXPECT_TRUE(IsBlack(image, column, 582));
    cv::Mat grey;
    cv::cvtColor(image, grey, cv::COLOR_BGR2GRAY);
    // Every kept pixel is still white, so the grey image's non-zero count equals the kept block
    // exactly: 455 columns by 363 rows.
    EXPECT_EQ(cv::countNonZero(grey), (867 - 413 + 1) * (581 - 219 + 1));
}

TEST(RegionMask, PixelExactlyOnABoundIsKept) {
    // 100 columns, a region of exactly 50 pixels: bounds 25 and 75 fall on whole pixels.
    const double distance = 1000;
    // A width of 50 times the millimetres per pixel spans exactly 50 columns, centred on column
    // 50. A height of 1e6 mm covers every row, so only the column bounds are tested.
    const double pxmm = PxmmAcross(100, distance, kFow.first);
    cv::Mat image = White(100, 60);
    MaskOutsideRegion(image, 50 * pxmm, 1e6, distance, kFow, {0, 0});
    // Columns 25 and 75 lie exactly on the bounds and stay white. A pixel on a bound is kept; the
    // next one out is not.
    EXPECT_TRUE(IsBlack(image, 24, 30));
    EXPECT_FALSE(IsBlack(image, 25, 30));
    EXPECT_FALSE(IsBlack(image, 75, 30));
    EXPECT_TRUE(IsBlack(image, 76, 30));
}

TEST(RegionMask, RegionLargerThanTheImageIsClipped) {
    // Kept columns and rows are inclusive. A first kept column greater than the last means nothing
    // is kept.
    struct Case {
        std::pair<int, int> offset;
        int firstKeptColumn, lastKeptColumn, firstKeptRow, lastKeptRow;
    };
    const Case cases[] = {
        {{0, 0}, 0, 1279, 0, 719},
        {{0, 40}, 0, 1279, 40, 719},
        {{-100, 0}, 0, 1180, 0, 719},
        {{20000, 0}, 1280, 1279, 0, 719},  // shifted wholly out: nothing kept
    };
    for (const Case& c : cases) {
        cv::Mat image = White(1280, 720);
        // At 500 mm a column covers about 0.4977 mm, so 1920 mm is about 3857 columns, well beyond
        // the image. The reported width and height are clipped to 1280 and 720.
        const RegionInPx region = MaskOutsideRegion(image, 1920, 1080, 500, kFow, c.offset);
        EXPECT_EQ(region.width, 1280);
        EXPECT_EQ(region.height, 720);
        // Pixel (0, 0) is expected black even with offset (0, 0), where every other pixel is kept.
        // The loops below therefore start at 1.
        EXPECT_TRUE(IsBlack(image, 0, 0)) << "pixel (0, 0) is always black";
        for (int column = 1; column < image.cols; ++column) {
            // The offset (-100, 0) moves the clipped region 100 columns left, so columns 1181 to
            // 1279 are blackened.
            const bool kept = column >= c.firstKeptColumn && column <= c.lastKeptColumn;
            ASSERT_EQ(IsBlack(image, column, 360), !kept) << "column " << column;
        }
        for (int row = 1; row < image.rows; ++row) {
            // Row 360 and column 640 serve as sample lines. A row counts as kept only if column
            // 640 itself is kept, which is false for the case shifted wholly out.
            const bool kept = row >= c.firstKeptRow && row <= c.lastKeptRow &&
                              c.firstKeptColumn <= 640 && 640 <= c.lastKeptColumn;
            ASSERT_EQ(IsBlack(image, 640, row), !kept) << "row " << row;
        }
    }
}

TEST(RegionMask, EmptyImageIsLeftAlone) {
    // An empty image passes through the mask without failing and stays empty.
    cv::Mat image;
    MaskOutsideRegion(image, 680, 550, 1500, kFow, {0, 40});
    EXPECT_TRUE(image.empty());
}

// Each square is shifted 300 pixels per index so the contours never overlap. Its area is side²,
// for example 400 for side 20.
std::vector<cv::Point> Square(int side, int shift = 0) {
    return {{shift, 0}, {shift + side, 0}, {shift + side, side}, {shift, side}};
}

// ChooseBoxContour returns the index of the largest contour whose area lies strictly between the
// bounds, the earliest of equal ones, or -1 when none qualifies. A contour above the upper bound
// is skipped, not taken as largest: {200, 20, 30, 25} chooses index 2 (area 900).
TEST(BoxContour, LargestStrictlyBetweenTheBoundsEarliestOfEquals) {
    struct Case {
        const char* name;
        std::vector<int> sides;  // contour i is a square of area sides[i]²
        int expected;
    };
    // Bounds 100 and 10000, i.e. squares of side 10 and 100.
    const Case cases[] = {
        {"none", {}, -1},
        {"area equal to MIN_AREA", {10}, -1},
        {"area equal to MAX_AREA", {100}, -1},
        {"just inside both bounds", {11, 99}, 1},
        {"two equal candidates", {20, 20}, 0},
        {"larger later", {20, 30}, 1},
        {"smaller later", {30, 20}, 0},
        {"first contour above MAX_AREA", {200, 20, 30, 25}, 2},
        {"only too small and too large", {5, 101}, -1},
    };
    for (const Case& c : cases) {
        std::vector<std::vector<cv::Point>> contours;
        for (size_t i = 0; i < c.sides.size(); ++i) {
            contours.push_back(Square(c.sides[i], static_cast<int>(i) * 300));
        }
        // Both bounds are exclusive, so areas of exactly 100 or 10000 are rejected.
        EXPECT_EQ(ChooseBoxContour(contours, 100, 10000), c.expected) << c.name;
    }
}

TEST(BoxContour, AreaOfAFilledBlobCountsBetweenPixelCentres) {
    // A blob of 30 × 20 pixels has a contour through its outer pixel centres: area 29 × 19.
    cv::Mat grey = cv::Mat::zeros(100, 100, CV_8UC1);
    grey(cv::Rect(10, 10, 30, 20)).setTo(255);
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(grey, contours, cv::RETR_LIST, cv::CHAIN_APPROX_SIMPLE);
    ASSERT_EQ(contours.size(), 1u);
    // The contour area 29 × 19 = 551 qualifies with a lower bound of 550 but not of 551, because
    // the lower bound is exclusive.
    EXPECT_EQ(ChooseBoxContour(contours, 29 * 19 - 1, 10000), 0);
    EXPECT_EQ(ChooseBoxContour(contours, 29 * 19, 10000), -1);
}

TEST(BoxContour, ChosenAmongBlobsFoundInAnImage) {
    // A blob above the upper bound, one below the lower bound, and two candidates.
    cv::Mat grey = cv::Mat::zeros(400, 600, CV_8UC1);
    // Areas through pixel centres: 299 × 199 = 59501 exceeds 20000, the 5 × 5 blob's 16 is under
    // 100, and 100 × 50 = 5000 beats 80 × 60 = 4800.
    grey(cv::Rect(0, 0, 300, 200)).setTo(255);
    grey(cv::Rect(350, 20, 5, 5)).setTo(255);
    grey(cv::Rect(350, 250, 101, 51)).setTo(255);
    grey(cv::Rect(20, 250, 81, 61)).setTo(255);
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(grey, contours, cv::RETR_LIST, cv::CHAIN_APPROX_SIMPLE);
    ASSERT_EQ(contours.size(), 4u);
    const int chosen = ChooseBoxContour(contours, 100, 20000);
    ASSERT_GE(chosen, 0);
    // The bounding rectangle of the chosen contour's pixel coordinates recovers the full 101 × 51
    // blob.
    EXPECT_EQ(cv::boundingRect(contours[chosen]), cv::Rect(350, 250, 101, 51));
}

TEST(Hands, BoundsFollowTheRegionInFloatPixels) {
    // xMin is half the image width, minus half the region width, plus the first offset: 640 −
    // 227.709 = 412.291. yMin adds the second offset: 360 − 181.333 + 40 = 218.667. For width 101
    // and region 11: 50.5 − 5.5 = 45.0.
    const HandsBounds bounds = RegionBoundsForHands(1280, 720, 455.4181, 362.6670, {0, 40});
    EXPECT_NEAR(bounds.xMin, 412.291, 1e-3);
    EXPECT_NEAR(bounds.xMax, 867.709, 1e-3);
    EXPECT_NEAR(bounds.yMin, 218.667, 1e-3);
    EXPECT_NEAR(bounds.yMax, 581.333, 1e-3);
    // The image centre is halved in float: an odd width puts it between two pixels.
    EXPECT_FLOAT_EQ(RegionBoundsForHands(101, 61, 11, 11, {0, 0}).xMin, 45.0f);
    // A region clipped to the image with no offset starts at column 0.
    EXPECT_FLOAT_EQ(RegionBoundsForHands(1280, 720, 1280, 720, {0, 0}).xMin, 0.0f);
}

TEST(Hands, DiagnosticLineShowsRegionPlusOffsetAsFloats) {
    // The first number is width plus offset.first and the second is height plus offset.second,
    // both printed to six significant digits (455.418, 402.667). off= shows offset.second. An
    // offset of −12 turns 1280 into 1268.
    EXPECT_EQ(HandsDiagnosticLine(455.4181087743545, 362.6670193680102, {0, 40}),
              "HANDS_CHECKING_TEST1: regionWidthInPx+configuration->GetRegionOffset().first=455.418"
              " regionHeightInPx+configuration->GetRegionOffset().second=402.667 off=40");
    EXPECT_EQ(HandsDiagnosticLine(1280, 720, {-12, 0}),
              "HANDS_CHECKING_TEST1: regionWidthInPx+configuration->GetRegionOffset().first=1268"
              " regionHeightInPx+configuration->GetRegionOffset().second=720 off=0");
}

TEST(Hands, AnyCornerNotStrictlyInsideIsHands) {
    using Corners = std::array<cv::Point2f, 4>;
    const Corners inside{{{20, 20}, {80, 20}, {80, 60}, {20, 60}}};
    struct Case {
        const char* name;
        Corners corners;
        bool hands;
    };
    const Case cases[] = {
        {"well inside", inside, false},
        {"on xMin", {{{10, 20}, {80, 20}, {80, 60}, {20, 60}}}, true},
        {"on xMax", {{{20, 20}, {90, 20}, {80, 60}, {20, 60}}}, true},
        {"on yMin", {{{20, 20}, {80, 20}, {80, 60}, {20, 5}}}, true},
        {"on yMax", {{{20, 20}, {80, 20}, {80, 70}, {20, 60}}}, true},
        {"just inside every bound",
         {{{10.001f, 5.001f}, {89.999f, 5.001f}, {89.999f, 69.999f}, {10.001f, 69.999f}}},
         false},
        {"two corners beyond", {{{20, 20}, {95, 20}, {80, 75}, {20, 60}}}, true},
    };
    for (const Case& c : cases) {
        testsupport::StdoutCapture out;
        // Bounds are passed as xMin, yMin, xMax, yMax (10, 5, 90, 70) but printed as xMin, xMax,
        // yMin, yMax. A corner equal to a bound counts as outside, so only corners strictly
        // between both pairs pass.
        EXPECT_EQ(CornersLeaveRegion(c.corners, 10, 5, 90, 70, "Vision: "), c.hands) << c.name;
        const std::string expected =
            c.hands
                ? "Vision: Hands detected! xMin=10 xMax=90 yMin=5 yMax=70Try to measure again.\n"
                : "";
        // Only the first corner outside is reported.
        EXPECT_EQ(out.Text(), expected) << c.name;
    }
    testsupport::StdoutCapture out;
    // Fractional bounds are printed unrounded (10.25, 70.5), and a corner exactly at 10.25 still
    // counts as outside.
    const Corners onFractionalBound{{{10.25f, 20}, {80, 20}, {80, 60}, {20, 60}}};
    EXPECT_TRUE(CornersLeaveRegion(onFractionalBound, 10.25f, 5, 90, 70.5f, "Vision: "));
    EXPECT_TRUE(out.WaitForText("Hands detected! xMin=10.25 xMax=90 yMin=5 yMax=70.5Try"));
}

// The region mask keeps whole pixels only, so the corners of a blob cut by it lie inside the
// float bounds (the cut itself is found by CutByRegion); a blob reaching the image edge past a
// clipped region has a corner on the bound.
TEST(Hands, BlobCutByTheMaskLiesInsideTheBounds) {
    cv::Mat image = White(1280, 720);
    // The mask keeps columns 413 to 867 and rows 219 to 581. The white block's contour area, 454 ×
    // 362 = 164348, fits under the upper bound of 2e5.
    const RegionInPx region = MaskOutsideRegion(image, 680, 550, 1500, kFow, {0, 40});
    cv::Mat grey;
    cv::cvtColor(image, grey, cv::COLOR_BGR2GRAY);
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(grey, contours, cv::RETR_LIST, cv::CHAIN_APPROX_SIMPLE);
    const int chosen = ChooseBoxContour(contours, 100, 2e5f);
    ASSERT_GE(chosen, 0);
    std::array<cv::Point2f, 4> corners;
    // The minAreaRect corners fall on pixel centres such as column 413, strictly inside the float
    // bound 412.29, so no hands are reported.
    cv::minAreaRect(contours[chosen]).points(corners.data());
    const HandsBounds bounds =
        RegionBoundsForHands(image.cols, image.rows, region.width, region.height, {0, 40});
    testsupport::StdoutCapture out;
    EXPECT_FALSE(CornersLeaveRegion(corners, bounds.xMin, bounds.yMin, bounds.xMax, bounds.yMax,
                                    "Vision: "));

    cv::Mat edge = cv::Mat::zeros(720, 1280, CV_8UC3);
    // Here the region is clipped to the whole image, so xMin is 0. The blob's corner at column 0
    // lies on that bound and is reported as hands.
    edge(cv::Rect(0, 300, 200, 100)).setTo(cv::Scalar::all(200));
    const RegionInPx whole = MaskOutsideRegion(edge, 1920, 1080, 500, kFow, {0, 0});
    cv::cvtColor(edge, grey, cv::COLOR_BGR2GRAY);
    // This findContours call replaces the contours found in the first half of the test.
    cv::findContours(grey, contours, cv::RETR_LIST, cv::CHAIN_APPROX_SIMPLE);
    ASSERT_EQ(contours.size(), 1u);
    cv::minAreaRect(contours[0]).points(corners.data());
    const HandsBounds clipped =
        RegionBoundsForHands(edge.cols, edge.rows, whole.width, whole.height, {0, 0});
    EXPECT_TRUE(CornersLeaveRegion(corners, clipped.xMin, clipped.yMin, clipped.xMax, clipped.yMax,
                                   "Vision: "));
}

// A 100 x 60 grey image whose region keeps columns 20 to 79 and rows 10 to 49; the chosen blob
// is the one that holds `inBlob` after masking.
bool CutCase(const std::vector<cv::Rect>& lit, cv::Point inBlob,
             const KeptPixels& kept = KeptPixels{20, 79, 10, 49}) {
    // The lit rectangles stay whole in `unmasked`. `masked` copies only the kept block, as the
    // region mask would leave it, and contours are found in `masked`.
    cv::Mat unmasked = cv::Mat::zeros(60, 100, CV_8UC1);
    for (const cv::Rect& rect : lit) {
        unmasked(rect).setTo(200);
    }
    cv::Mat masked = cv::Mat::zeros(unmasked.size(), CV_8UC1);
    const cv::Rect keptArea(kept.firstColumn, kept.firstRow, kept.lastColumn - kept.firstColumn + 1,
                            kept.lastRow - kept.firstRow + 1);
    unmasked(keptArea).copyTo(masked(keptArea));
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(masked, contours, cv::RETR_LIST, cv::CHAIN_APPROX_SIMPLE);
    for (size_t i = 0; i < contours.size(); ++i) {
        // With false, pointPolygonTest is ≥ 0 for a point inside or on the contour, which picks
        // the blob holding inBlob. CutByRegion then checks the unmasked image.
        if (cv::pointPolygonTest(contours[i], inBlob, false) >= 0) {
            return CutByRegion(unmasked, contours, static_cast<int>(i), kept);
        }
    }
    ADD_FAILURE() << "no blob at " << inBlob;
    return false;
}

TEST(RegionCut, BlobGoingOnBeyondAKeptEdgeIsCut) {
    struct Case {
        const char* name;
        std::vector<cv::Rect> lit;
        cv::Point inBlob;
        bool cut;
    };
    // Kept columns run 20 to 79 and rows 10 to 49. Each crossing case has lit pixels just past one
    // of these edges that join the chosen blob.
    const Case cases[] = {
        {"over the left edge", {{10, 20, 30, 10}}, {30, 25}, true},
        {"over the right edge", {{60, 20, 30, 10}}, {70, 25}, true},
        {"over the top edge", {{40, 2, 10, 20}}, {45, 15}, true},
        {"over the bottom edge", {{40, 40, 10, 15}}, {45, 45}, true},
        {"over a corner", {{70, 40, 25, 15}}, {75, 45}, true},
        {"ending on the outermost kept column", {{20, 20, 20, 10}}, {30, 25}, false},
        {"ending on the outermost kept row", {{40, 30, 10, 20}}, {45, 40}, false},
        {"well inside", {{30, 20, 20, 10}}, {40, 25}, false},
        {"beyond only diagonally, one row below its last",
         {{20, 20, 20, 10}, {5, 30, 15, 5}},
         {30, 25},
         true},
        {"something else beyond, two rows below its last",
         {{20, 20, 20, 10}, {5, 31, 15, 5}},
         {30, 25},
         false},
        {"another blob on the same column goes on beyond",
         {{20, 12, 20, 10}, {5, 35, 30, 10}},
         {30, 15},
         false},
    };
    // Neighbours count across corners: a lit pixel at column 19, row 30 touches the blob's pixel
    // at column 20, row 29, but moved to row 31 it touches nothing. Another blob crossing the same
    // column does not make the chosen one cut.
    for (const Case& c : cases) {
        EXPECT_EQ(CutCase(c.lit, c.inBlob), c.cut) << c.name;
    }
}

TEST(RegionCut, NoCutWhereTheRegionReachesTheImageEdge) {
    // Region clipped to the image on the left and at the bottom: columns 0 to 79, rows 10 to 59.
    const KeptPixels kept{0, 79, 10, 59};
    EXPECT_FALSE(CutCase({{0, 20, 20, 10}}, {10, 25}, kept));
    EXPECT_FALSE(CutCase({{30, 50, 20, 10}}, {40, 55}, kept));
    EXPECT_TRUE(CutCase({{70, 20, 20, 10}}, {75, 25}, kept));
}

// The region mask and the cut agree: what the mask of a real region cuts off is found.
TEST(RegionCut, FoundOnAnImageMaskedToTheRegion) {
    cv::Mat colour = cv::Mat::zeros(720, 1280, CV_8UC3);
    // The first block spans columns 380 to 479, across the first kept column 413. The second
    // starts on 413, touching the bound without crossing it.
    colour(cv::Rect(380, 300, 100, 80)).setTo(cv::Scalar::all(200));  // over the left bound 412.29
    colour(cv::Rect(413, 420, 100, 80)).setTo(cv::Scalar::all(200));  // from the first kept column
    cv::Mat unmasked;
    cv::cvtColor(colour, unmasked, cv::COLOR_BGR2GRAY);
    // `grey` is masked in place, while `unmasked` keeps the full blocks for CutByRegion.
    cv::Mat grey = unmasked.clone();
    const RegionInPx region = MaskOutsideRegion(grey, 680, 550, 1500, kFow, {0, 40});
    const KeptPixels kept = RegionKeptPixels(grey.size(), region, {0, 40});
    EXPECT_EQ(kept.firstColumn, 413);
    EXPECT_EQ(kept.lastColumn, 867);
    EXPECT_EQ(kept.firstRow, 219);
    EXPECT_EQ(kept.lastRow, 581);
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(grey, contours, cv::RETR_LIST, cv::CHAIN_APPROX_SIMPLE);
    ASSERT_EQ(contours.size(), 2u);
    for (size_t i = 0; i < contours.size(); ++i) {
        // The blocks start at rows 300 and 420, so the bounding rectangle's top row identifies the
        // crossing one.
        const bool crossing = cv::boundingRect(contours[i]).y == 300;
        EXPECT_EQ(CutByRegion(unmasked, contours, static_cast<int>(i), kept), crossing) << i;
    }
}

TEST(SizeLabels, TruncatedSizesAnchoredLeftOfAndAboveTheCentre) {
    // Texts truncate toward zero: 401.9 → 401 and −3.7 → −3. Anchors sit 50 pixels left of and
    // above the centre, rounded to the nearest pixel (550.4 → 550, 350.6 → 351), then step 10 rows
    // apart.
    const auto labels = SizeLabels({600.4f, 400.6f}, 401.9f, 299.2f, -3.7f);
    EXPECT_EQ(labels[0].text, "X=401");
    EXPECT_EQ(labels[1].text, "Y=299");
    EXPECT_EQ(labels[2].text, "Z=-3");
    EXPECT_EQ(labels[0].anchor, cv::Point(550, 351));
    EXPECT_EQ(labels[1].anchor, cv::Point(550, 361));
    EXPECT_EQ(labels[2].anchor, cv::Point(550, 371));
}

TEST(SizeLabels, DrawnAsSeparateLinesAtTheirAnchors) {
    cv::Mat picture = cv::Mat::zeros(720, 1280, CV_8UC3);
    const cv::Point2f center(640, 400);
    DrawSizeLabels(picture, center, 400, 300, 200);
    cv::Mat ink;
    cv::cvtColor(picture, ink, cv::COLOR_BGR2GRAY);
    // Ink only within a small band to the right of the anchors' column and above each anchor.
    const cv::Rect labelArea(588, 340, 60, 33);
    // With centre (640, 400) the anchors are (590, 350), (590, 360) and (590, 370). All ink must
    // fall within columns 588 to 647 and rows 340 to 372.
    EXPECT_EQ(cv::countNonZero(ink), cv::countNonZero(ink(labelArea)));
    for (const SizeLabel& label : SizeLabels(center, 400, 300, 200)) {
        // Each line has ink in the few rows just above its anchor, starting near its column.
        const cv::Rect line(label.anchor.x - 2, label.anchor.y - 8, 50, 8);
        EXPECT_GT(cv::countNonZero(ink(line)), 20) << label.text;
    }
}

// The same steps as the vision module's own operations, which read the region's field of view
// and offset from the measuring parameters.
TEST(VisionRegion, MaskReadsTheParametersAndSharesThePixels) {
    ConfigurationStruct parameters;
    parameters.MAX_AREA = 200000;
    // SetAll must succeed before Vision is constructed. Only MAX_AREA is changed from the struct's
    // defaults.
    ASSERT_TRUE(Configuration::getInstance()->SetAll(parameters));
    visionmod::Vision vision;
    EXPECT_NEAR(vision.GetPxmmWidth(1280, 1500, 65), 1.4931, 5e-5);
    EXPECT_NEAR(vision.GetPxmmHeight(720, 1500, 40), 1.5165, 5e-5);
    // The middle point is ((1 + 4) / 2, (2 + 7) / 2) = (2.5, 4.5).
    EXPECT_EQ(vision.GetMiddlePoint({1, 2}, {4, 7}), cv::Point2f(2.5f, 4.5f));

    cv::Mat image(720, 1280, CV_8UC3, cv::Scalar::all(255));
    const cv::Mat masked = vision.IgnoreNotRegionArea(680, 550, image, 1500);
    // The returned Mat has the same data pointer as the input, so the mask has blackened `image`
    // itself.
    EXPECT_EQ(masked.data, image.data);
    EXPECT_NEAR(vision.regionWidthInPx, 455.42, 0.005);
    EXPECT_NEAR(vision.regionHeightInPx, 362.67, 0.005);
    // The bounds are 412.29 and 218.67, as in the kFow, (0, 40) mask test above: column 412 and
    // row 218 are black, while 413 and 219 stay white.
    EXPECT_EQ(image.at<cv::Vec3b>(400, 412), cv::Vec3b(0, 0, 0));
    EXPECT_EQ(image.at<cv::Vec3b>(400, 413), cv::Vec3b(255, 255, 255));
    EXPECT_EQ(image.at<cv::Vec3b>(218, 640), cv::Vec3b(0, 0, 0));
    EXPECT_EQ(image.at<cv::Vec3b>(219, 640), cv::Vec3b(255, 255, 255));
}

}  // namespace
