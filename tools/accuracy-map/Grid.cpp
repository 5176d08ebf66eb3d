#include "Grid.h"

#include <array>
#include <cmath>
#include <sstream>

namespace accuracymap {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kFloorMm = 1500;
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

}  // namespace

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
    options.regions = AllRegions();
    return options;
}

std::vector<Condition> Conditions(const GridOptions& options) {
    std::vector<Condition> conditions;
    for (const RegionChoice& region : options.regions) {
        for (const CameraKind camera : options.cameras) {
            for (const double tilt : options.tilts) {
                conditions.push_back(Condition{camera, tilt, region});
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
    for (const SizeClass& size : options.sizes) {
        for (const double rotation : options.rotations) {
            for (int row = -rows; row <= rows; ++row) {
                for (int column = -columns; column <= columns; ++column) {
                    plans.push_back(ScenePlan{
                        condition, size, rotation,
                        cv::Point2d(column * options.stepMm, row * options.stepMm), nextSeed++});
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
    // The region's centre: where the ray of its offset pixel meets the floor.
    const int column = in.width / 2 + region.offsetX;
    const int row = in.height / 2 + region.offsetY;
    const cv::Vec3d ray = Turn(axes, cv::Vec3d((static_cast<float>(column) - in.ppx) / in.fx,
                                               (static_cast<float>(row) - in.ppy) / in.fy, 1));
    const cv::Point2d centre(ray[0] * kFloorMm / ray[2], ray[1] * kFloorMm / ray[2]);
    // Its axes: the image's right turned into the floor, and the floor's turn of that by 90.
    const cv::Point2d xAxis = [&] {
        const cv::Point2d right(axes[0][0], axes[1][0]);
        return right / cv::norm(right);
    }();
    const cv::Point2d yAxis(-xAxis.y, xAxis.x);

    Truth truth;
    truth.longer = std::max(plan.size.length, plan.size.width);
    truth.shorter = std::min(plan.size.length, plan.size.width);
    truth.height = plan.size.height;
    truth.floorCentre = centre + xAxis * plan.position.x + yAxis * plan.position.y;
    truth.floorRotation = plan.rotation + std::atan2(xAxis.y, xAxis.x) * 180 / kPi;

    const double turn = plan.rotation * kPi / 180;
    const cv::Point2d along(std::cos(turn), std::sin(turn));
    const cv::Point2d across(-along.y, along.x);
    bool inside = true;
    for (const double l : {-0.5, 0.5}) {
        for (const double w : {-0.5, 0.5}) {
            // In region coordinates, then the floor's.
            const cv::Point2d corner =
                plan.position + along * (l * plan.size.length) + across * (w * plan.size.width);
            inside = inside && std::abs(corner.x) < region.width / 2 &&
                     std::abs(corner.y) < region.height / 2;
            const cv::Point2d onFloor = centre + xAxis * corner.x + yAxis * corner.y;
            for (const double z : {kFloorMm, kFloorMm - plan.size.height}) {
                const cv::Vec3d camera = TurnBack(axes, cv::Vec3d(onFloor.x, onFloor.y, z));
                const double u = in.ppx + in.fx * camera[0] / camera[2];
                const double v = in.ppy + in.fy * camera[1] / camera[2];
                inside = inside && camera[2] > 0 && u >= kViewMarginPx && v >= kViewMarginPx &&
                         u <= in.width - 1 - kViewMarginPx && v <= in.height - 1 - kViewMarginPx;
            }
        }
    }
    truth.inRegion = inside;
    return truth;
}

std::string SceneText(const Condition& condition, const std::string& surface, unsigned seed,
                      const ScenePlan* plan, const Truth* truth) {
    std::ostringstream toml;
    toml.precision(10);
    toml << "[camera]\nfloor_distance = " << kFloorMm << "\ntilt = ["
         << condition.tilt * kTiltAboutX << ", " << condition.tilt * kTiltAboutY << "]\n";
    if (plan != nullptr && truth != nullptr) {
        toml << "\n[[box]]\nlength = " << plan->size.length << "\nwidth = " << plan->size.width
             << "\nheight = " << plan->size.height << "\nx = " << truth->floorCentre.x
             << "\ny = " << truth->floorCentre.y << "\nrotation = " << truth->floorRotation
             << "\nsurface = \"" << surface << "\"\n";
    }
    toml << "\n[noise]\nseed = " << seed << "\n";
    if (condition.camera == CameraKind::kRealistic) {
        // The camera of simcam/scenes/realistic.toml.
        toml << "sigma_at_1m = 1.45\ncorrelation = 4\nflying_pixels = true\nshadows = true\n";
    }
    return toml.str();
}

}  // namespace accuracymap
