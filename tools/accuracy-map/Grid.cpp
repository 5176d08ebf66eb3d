#include "Grid.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <sstream>

#include <opencv2/imgproc.hpp>

namespace accuracymap {

namespace {

constexpr double kPi = 3.14159265358979323846;
// A tilt of t degrees turns the camera by 0.8 t about the image's x axis and then by -0.6 t
// about its y axis: t degrees in all, about an axis between the two.
constexpr double kTiltAboutX = 0.8;
constexpr double kTiltAboutY = -0.6;
// A box counts as in view when all its corners are inside the image, at least half a pixel from
// its edge.
constexpr double kViewMarginPx = 0.5;

cv::Vec3d Turn(const simcam::Axes& axes, const cv::Vec3d& v) {
    cv::Vec3d out;
    for (size_t r = 0; r < 3; ++r) {
        out[static_cast<int>(r)] = axes[r][0] * v[0] + axes[r][1] * v[1] + axes[r][2] * v[2];
    }
    return out;
}

cv::Vec3d TurnBack(const simcam::Axes& axes, const cv::Vec3d& v) {
    cv::Vec3d out;
    for (size_t c = 0; c < 3; ++c) {
        out[static_cast<int>(c)] = axes[0][c] * v[0] + axes[1][c] * v[1] + axes[2][c] * v[2];
    }
    return out;
}

// A box of a shape, in the plan's box's own coordinates: its centre `along` its length and
// `across` it from the box's centre, turned by `turn` degrees more.
struct LocalBox {
    double length;
    double width;
    double height;
    double base;
    double along;
    double across;
    double turn;
};

// Flaps are cardboard: this thick.
constexpr double kFlapMm = 5;
// A lip reaches this far beyond its edge, rests this far on the top, and stands this high.
constexpr double kLipReachMm = 20;
constexpr double kLipRestMm = 5;
constexpr double kLipMm = 10;
// The second box of a pair stands this far from the first.
constexpr double kPairGapMm = 60;

std::vector<LocalBox> BoxesOf(Shape shape, const SizeClass& size) {
    const double l = size.length;
    const double w = size.width;
    const double h = size.height;
    std::vector<LocalBox> boxes{{l, w, h, 0, 0, 0, 0}};
    switch (shape) {
        case Shape::kPlain:
            break;
        case Shape::kStepped:
            boxes.push_back({0.5 * l, 0.5 * w, std::max(0.3 * h, 20.0), h, 0.35 * l, 0, 20});
            break;
        case Shape::kFlap:
            boxes.push_back({l, kFlapMm, std::min(w / 2, 150.0), h, 0, (w - kFlapMm) / 2, 0});
            break;
        case Shape::kLip:
            boxes.push_back({0.6 * l, kLipReachMm + kLipRestMm, kLipMm, h, 0,
                             w / 2 + (kLipReachMm - kLipRestMm) / 2, 0});
            break;
        case Shape::kPair:
            boxes.push_back({0.6 * l, 0.6 * w, 1.4 * h, 0, 0, w / 2 + kPairGapMm + 0.3 * w, 0});
            break;
    }
    return boxes;
}

}  // namespace

std::string NameOf(Shape shape) {
    switch (shape) {
        case Shape::kPlain:
            return "plain";
        case Shape::kStepped:
            return "stepped";
        case Shape::kFlap:
            return "flap";
        case Shape::kLip:
            return "lip";
        case Shape::kPair:
            return "pair";
    }
    return "plain";
}

std::vector<std::string> AllSurfaces() {
    return {"matte", "dark", "shiny"};
}

std::vector<Shape> AllShapes() {
    return {Shape::kPlain, Shape::kStepped, Shape::kFlap, Shape::kLip, Shape::kPair};
}

std::string NameOf(CameraKind camera) {
    return camera == CameraKind::kIdeal ? "ideal" : "realistic";
}

std::vector<SizeClass> AllSizes() {
    return {{"flat", 400, 300, 50},
            {"cube", 300, 300, 300},
            {"tall", 200, 200, 600},
            {"small", 100, 80, 60},
            {"large", 600, 450, 400}};
}

std::vector<RegionChoice> AllRegions() {
    // The board's region, and the largest the parameters allow, centred: wider than the view.
    return {{"default", 680, 550, 0, 40}, {"full", 1920, 1080, 0, 0}};
}

GridOptions FullGrid() {
    GridOptions options;
    options.sizes = AllSizes();
    options.rotations = {0, 15, 30, 45};
    options.cameras = {CameraKind::kIdeal, CameraKind::kRealistic};
    options.tilts = {0, 2, 5};
    options.floors = {kDefaultFloorMm};
    options.regions = AllRegions();
    options.surfaces = AllSurfaces();
    options.shapes = AllShapes();
    return options;
}

std::vector<Condition> Conditions(const GridOptions& options) {
    std::vector<Condition> conditions;
    for (const RegionChoice& region : options.regions) {
        for (const CameraKind camera : options.cameras) {
            for (const double tilt : options.tilts) {
                for (const double floor : options.floors) {
                    conditions.push_back(Condition{camera, tilt, region, floor});
                }
            }
        }
    }
    return conditions;
}

std::vector<ScenePlan> Plans(const GridOptions& options, const Condition& condition,
                             unsigned& nextSeed) {
    const int columns = static_cast<int>(std::floor(condition.region.width / 2 / options.stepMm));
    const int rows = static_cast<int>(std::floor(condition.region.height / 2 / options.stepMm));
    std::vector<ScenePlan> plans;
    for (const std::string& surface : options.surfaces) {
        for (const Shape shape : options.shapes) {
            for (const SizeClass& size : options.sizes) {
                for (const double rotation : options.rotations) {
                    for (int row = -rows; row <= rows; ++row) {
                        for (int column = -columns; column <= columns; ++column) {
                            plans.push_back(ScenePlan{
                                condition, size, rotation,
                                cv::Point2d(column * options.stepMm, row * options.stepMm),
                                nextSeed++, surface, shape});
                        }
                    }
                }
            }
        }
    }
    return plans;
}

Truth Place(const ScenePlan& plan, const simcam::Scene& floorScene) {
    const simcam::Axes axes = simcam::CameraAxes(floorScene);
    const rs2_intrinsics& in = floorScene.depth;
    const RegionChoice& region = plan.condition.region;
    const double floorMm = plan.condition.floorMm;
    // The region's centre: where the ray of its offset pixel meets the floor.
    const int column = in.width / 2 + region.offsetX;
    const int row = in.height / 2 + region.offsetY;
    const cv::Vec3d ray = Turn(axes, cv::Vec3d((static_cast<float>(column) - in.ppx) / in.fx,
                                               (static_cast<float>(row) - in.ppy) / in.fy, 1));
    const cv::Point2d regionCentre(ray[0] * floorMm / ray[2], ray[1] * floorMm / ray[2]);
    // Its axes: the image's right turned into the floor, and the floor's turn of that by 90.
    const cv::Point2d xAxis = [&] {
        const cv::Point2d right(axes[0][0], axes[1][0]);
        return right / cv::norm(right);
    }();
    const cv::Point2d yAxis(-xAxis.y, xAxis.x);

    Truth truth{0, 0, 0, true, false, {}};
    const double turn = plan.rotation * kPi / 180;
    const cv::Point2d along(std::cos(turn), std::sin(turn));
    const cv::Point2d across(-along.y, along.x);
    const std::vector<cv::Point2f> regionCorners{{-region.width / 2, -region.height / 2},
                                                 {region.width / 2, -region.height / 2},
                                                 {region.width / 2, region.height / 2},
                                                 {-region.width / 2, region.height / 2}};
    std::vector<cv::Point2f> footprints;
    const std::vector<LocalBox> locals = BoxesOf(plan.shape, plan.size);
    for (size_t index = 0; index < locals.size(); ++index) {
        const LocalBox& local = locals[index];
        // In region coordinates, then the floor's.
        const cv::Point2d centre = plan.position + along * local.along + across * local.across;
        const double boxTurn = turn + local.turn * kPi / 180;
        const cv::Point2d boxAlong(std::cos(boxTurn), std::sin(boxTurn));
        const cv::Point2d boxAcross(-boxAlong.y, boxAlong.x);
        truth.boxes.push_back(
            {local.length, local.width, local.height, local.base,
             regionCentre + xAxis * centre.x + yAxis * centre.y,
             plan.rotation + local.turn + std::atan2(xAxis.y, xAxis.x) * 180 / kPi});
        std::vector<cv::Point2f> footprint;
        for (const double l : {-0.5, 0.5}) {
            for (const double w : {-0.5, 0.5}) {
                footprint.emplace_back(centre + boxAlong * (l * local.length) +
                                       boxAcross * (w * local.width));
            }
        }
        std::swap(footprint[2], footprint[3]);
        // A second box wholly outside the region is no part of what the station measures: the
        // region is what it looks at, so the scene is the first box alone.
        std::vector<cv::Point2f> overlap;
        if (plan.shape == Shape::kPair && index > 0) {
            if (cv::intersectConvexConvex(footprint, regionCorners, overlap) <= 0) {
                continue;
            }
            truth.severalObjects = true;
        }
        truth.height = std::max(truth.height, local.base + local.height);
        for (const cv::Point2f& corner : footprint) {
            footprints.push_back(corner);
            truth.inRegion = truth.inRegion && std::abs(corner.x) < region.width / 2 &&
                             std::abs(corner.y) < region.height / 2;
            const cv::Point2d onFloor = regionCentre + xAxis * corner.x + yAxis * corner.y;
            for (const double z : {floorMm - local.base, floorMm - local.base - local.height}) {
                const cv::Vec3d camera = TurnBack(axes, cv::Vec3d(onFloor.x, onFloor.y, z));
                const double u = in.ppx + in.fx * camera[0] / camera[2];
                const double v = in.ppy + in.fy * camera[1] / camera[2];
                truth.inRegion = truth.inRegion && camera[2] > 0 && u >= kViewMarginPx &&
                                 v >= kViewMarginPx && u <= in.width - 1 - kViewMarginPx &&
                                 v <= in.height - 1 - kViewMarginPx;
            }
        }
    }
    const cv::RotatedRect enclosing = cv::minAreaRect(footprints);
    truth.longer = std::max(enclosing.size.width, enclosing.size.height);
    truth.shorter = std::min(enclosing.size.width, enclosing.size.height);
    return truth;
}

std::string SceneText(const Condition& condition, unsigned seed, const ScenePlan* plan,
                      const Truth* truth) {
    std::ostringstream toml;
    toml.precision(10);
    toml << "[camera]\nfloor_distance = " << condition.floorMm << "\ntilt = ["
         << condition.tilt * kTiltAboutX << ", " << condition.tilt * kTiltAboutY << "]\n";
    if (plan != nullptr && truth != nullptr) {
        for (const PlacedBox& box : truth->boxes) {
            toml << "\n[[box]]\nlength = " << box.length << "\nwidth = " << box.width
                 << "\nheight = " << box.height << "\nbase = " << box.base
                 << "\nx = " << box.centre.x << "\ny = " << box.centre.y
                 << "\nrotation = " << box.rotation << "\nsurface = \"" << plan->surface << "\"\n";
        }
    }
    toml << "\n[noise]\nseed = " << seed << "\n";
    if (condition.camera == CameraKind::kRealistic) {
        // The camera of simcam/scenes/realistic.toml.
        toml << "sigma_at_1m = 1.45\ncorrelation = 4\nflying_pixels = true\nshadows = true\n";
    }
    return toml.str();
}

}  // namespace accuracymap
