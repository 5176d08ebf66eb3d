// The grid of simulated scenes the accuracy map measures: box sizes, turns and positions across
// the measuring region, under each camera condition, and the truth of each scene.
#pragma once

#include <simcam/scene.h>

#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace accuracymap {

struct SizeClass {
    std::string name;
    double length;
    double width;
    double height;
};

// The measuring region as the settings give it: millimetres on the floor, offset in pixels.
struct RegionChoice {
    std::string name;
    float width;
    float height;
    int offsetX;
    int offsetY;
};

enum class CameraKind {
    kIdeal,      // depth exact to the millimetre
    kRealistic,  // correlated noise, flying pixels along edges, occlusion shadows
};

std::string NameOf(CameraKind camera);

struct GridOptions {
    double stepMm = 50;
    std::vector<SizeClass> sizes;
    std::vector<double> rotations;
    std::vector<CameraKind> cameras;
    std::vector<double> tilts;
    std::vector<RegionChoice> regions;
    std::string surface = "matte";  // of the boxes' tops
};

// The full grid.
std::vector<SizeClass> AllSizes();
std::vector<RegionChoice> AllRegions();
GridOptions FullGrid();

// What one calibration serves: the camera, its tilt and the region.
struct Condition {
    CameraKind camera;
    double tilt;  // degrees, about an axis between the image's two axes
    RegionChoice region;
};

std::vector<Condition> Conditions(const GridOptions& options);

// One scene of a condition: a box of `size`, turned by `rotation` degrees from the region's x
// axis, its centre at `position` mm from the region's centre along the region's axes.
struct ScenePlan {
    Condition condition;
    SizeClass size;
    double rotation;
    cv::Point2d position;
    unsigned seed;  // of everything random in the scene
};

// Every position of the grid inside the region, `stepMm` apart about its centre.
std::vector<ScenePlan> Plans(const GridOptions& options, const Condition& condition,
                             unsigned& nextSeed);

struct Truth {
    double longer;
    double shorter;
    double height;
    // The footprint lies wholly inside the region and the whole box in view: a method must
    // measure it unflagged. Otherwise it must be flagged.
    bool inRegion;
    cv::Point2d floorCentre;  // in the scene's floor coordinates
    double floorRotation;     // degrees, in the scene's floor coordinates
};

// Where the plan's box stands in the scene's floor coordinates and whether it counts as in the
// region: the region lies on the floor about the point seen at its offset pixel, along the
// image's axes turned into the floor, as the top-face method takes it.
Truth Place(const ScenePlan& plan, const simcam::Scene& floorScene);

// The scene file of a condition: the empty floor, or with the plan's box where `truth` puts it.
std::string SceneText(const Condition& condition, const std::string& surface, unsigned seed,
                      const ScenePlan* plan = nullptr, const Truth* truth = nullptr);

}  // namespace accuracymap
