// The top-face method as a pure function on rendered frames of scenes whose true sizes are known:
// the floor fitted on the empty scene, then each box measured on one frame set.
#include <simcam/frames.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <sstream>
#include <string>

#include "Configuration.h"
#include "FloorGeometry.h"
#include "MeasuringMethod.h"
#include "TopFaceMethod.h"

namespace {

using visionmod::FloorModel;
using visionmod::MeasureOutcome;
using visionmod::MeasureResult;

constexpr double kFloorMm = 1500;

// The camera of a scene: exact or realistic depth, and its tilt about the image's x and y axes.
struct CameraCase {
    const char* name;
    bool realistic;
    double tiltX;
    double tiltY;
};

struct Box {
    double length;
    double width;
    double height;
    double x;
    double y;
    double rotation;
};

std::string SceneText(const CameraCase& camera, const std::optional<Box>& box, unsigned seed) {
    std::ostringstream toml;
    toml << "[camera]\nfloor_distance = " << kFloorMm << "\ntilt = [" << camera.tiltX << ", "
         << camera.tiltY << "]\n";
    if (box) {
        toml << "\n[[box]]\nlength = " << box->length << "\nwidth = " << box->width
             << "\nheight = " << box->height << "\nx = " << box->x << "\ny = " << box->y
             << "\nrotation = " << box->rotation << "\n";
    }
    toml << "\n[noise]\nseed = " << seed << "\n";
    if (camera.realistic) {
        toml << "sigma_at_1m = 1.45\ncorrelation = 4\nflying_pixels = true\nshadows = true\n";
    }
    return toml.str();
}

rs2::depth_frame Render(const std::string& toml) {
    const simcam::FrameSource source(simcam::ParseScene(toml, "test scene"), false);
    return source.Render(1).get_depth_frame();
}

// The method as the service loop runs it: the floor fitted on the empty scene through the open
// filter, then every frame through the filter whose far limit lets that floor through.
class TopFace {
  public:
    TopFace(const CameraCase& camera, const ConfigurationStruct& region)
        : camera_(camera), parameters_(region) {
        const rs2::threshold_filter open(parameters_.MIN_DEPTH, 16.0f);
        const rs2::depth_frame empty =
            open.process(Render(SceneText(camera, std::nullopt, 1))).as<rs2::depth_frame>();
        const std::optional<FloorModel> plane = visionmod::FitFloorPlane(empty, parameters_);
        if (!plane) {
            ADD_FAILURE() << camera.name << ": no floor fitted";
            return;
        }
        floor_ = *plane;
        parameters_.MAX_DEPTH = plane->distanceMm;
        farLimit_ = visionmod::FloorFarLimit(
            floor_, empty.get_profile().as<rs2::video_stream_profile>().get_intrinsics());
    }

    MeasureResult Measure(const std::optional<Box>& box) const {
        const rs2::threshold_filter filter(parameters_.MIN_DEPTH, farLimit_);
        const rs2::depth_frame depth =
            filter.process(Render(SceneText(camera_, box, 2))).as<rs2::depth_frame>();
        const rs2::video_frame none{rs2::frame()};
        return visionmod::MeasureByTopFace({depth, none, none}, parameters_, floor_,
                                           visionmod::MethodSwitches{true, false});
    }

  private:
    CameraCase camera_;
    ConfigurationStruct parameters_;
    FloorModel floor_;
    float farLimit_ = 0;
};

// The board's region: 680 x 550 mm about the floor point seen 40 rows below the image centre
// (some 60 mm down the floor from the point below the camera).
ConfigurationStruct BoardRegion() {
    ConfigurationStruct region;
    region.REGION_WIDTH = 680;
    region.REGION_HEIGHT = 550;
    region.REGION_OFFSET_X = 0;
    region.REGION_OFFSET_Y = 40;
    return region;
}

// A region larger than the view: every box in view lies in it, wherever a tilt puts it.
ConfigurationStruct FullViewRegion() {
    ConfigurationStruct region = BoardRegion();
    region.REGION_WIDTH = 1920;
    region.REGION_HEIGHT = 1080;
    region.REGION_OFFSET_Y = 0;
    return region;
}

const CameraCase kIdeal{"exact depth", false, 0, 0};
const CameraCase kRealistic{"realistic camera", true, 0, 0};
// 5 degrees in all, about an axis between the image's two axes.
const CameraCase kTilted{"realistic camera tilted 5 degrees", true, 4, -3};

void ExpectSizes(const MeasureResult& result, const Box& box, double sideBound, double heightBound,
                 const std::string& what) {
    ASSERT_EQ(result.outcome, MeasureOutcome::kMeasured) << what << ": " << result.reason;
    EXPECT_NEAR(std::max(result.x, result.y), std::max(box.length, box.width), sideBound) << what;
    EXPECT_NEAR(std::min(result.x, result.y), std::min(box.length, box.width), sideBound) << what;
    EXPECT_NEAR(result.z, box.height, heightBound) << what;
}

// The bounds: the edges are fitted on the top's plane to sub-pixel accuracy and the height is a
// median over the top, so exact depth gives the sizes to about a millimetre; the realistic
// camera's noise, flying pixels and shadows, with or without tilt, stay within 2 mm.
TEST(TopFaceMethod, KnownBoxesGiveTheirTrueSizes) {
    const Box boxes[] = {
        {400, 300, 50, 0, 0, 0},         // flat
        {300, 300, 300, 150, -100, 30},  // cube
        {200, 200, 600, -100, 50, 45},   // tall
        {100, 80, 60, 200, 150, 15},     // small
        {600, 450, 400, 0, 0, 10},       // large
    };
    const struct {
        CameraCase camera;
        double sideBound;
        double heightBound;
    } cameras[] = {{kIdeal, 1.5, 0.5}, {kRealistic, 2, 1}, {kTilted, 2, 1}};
    for (const auto& camera : cameras) {
        const TopFace method(camera.camera, FullViewRegion());
        for (const Box& box : boxes) {
            std::ostringstream what;
            what << camera.camera.name << ", box " << box.length << " x " << box.width << " x "
                 << box.height << " at " << box.x << ", " << box.y << " turned " << box.rotation;
            const MeasureResult result = method.Measure(box);
            ExpectSizes(result, box, camera.sideBound, camera.heightBound, what.str());
            EXPECT_FALSE(result.handsDetected) << what.str();
            EXPECT_FALSE(result.outline.empty()) << what.str();
        }
    }
}

TEST(TopFaceMethod, EmptyFloorGivesNothing) {
    for (const CameraCase& camera : {kIdeal, kTilted}) {
        const MeasureResult result = TopFace(camera, BoardRegion()).Measure(std::nullopt);
        EXPECT_EQ(result.outcome, MeasureOutcome::kNothingFound) << camera.name;
        EXPECT_EQ(result.x, 0) << camera.name;
        EXPECT_EQ(result.y, 0) << camera.name;
        EXPECT_EQ(result.z, 0) << camera.name;
        EXPECT_FALSE(result.handsDetected) << camera.name;
    }
}

// The region's right border lies 340 mm right of its centre. A box reaching 160 mm over it is
// flagged and still measured; a tall box whose footprint ends 20 mm inside it is measured
// unflagged, though its top, 600 mm nearer the camera, appears some 130 pixels beyond the
// border's place on the floor in the image.
TEST(TopFaceMethod, RegionHoldsABoxByItsFootprint) {
    const struct {
        const char* name;
        Box box;
        bool flagged;
    } cases[] = {
        {"footprint over the border", {400, 300, 100, 300, 60, 0}, true},
        {"tall box, footprint inside", {200, 200, 600, 220, 60, 0}, false},
    };
    for (const CameraCase& camera : {kIdeal, kRealistic}) {
        const TopFace method(camera, BoardRegion());
        for (const auto& scene : cases) {
            const std::string what = std::string(camera.name) + ", " + scene.name;
            const MeasureResult result = method.Measure(scene.box);
            ExpectSizes(result, scene.box, 2, 1, what);
            EXPECT_EQ(result.handsDetected, scene.flagged) << what;
        }
    }
}

}  // namespace
