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

// What stands in the region besides the box of the size class, or on it.
enum class Shape {
    kPlain,    // the box alone
    kStepped,  // a smaller item lying on it, turned and reaching over one end
    kFlap,     // a lid's flap standing up along one long edge
    kLip,      // a lip along part of one long edge, above the top and reaching beyond the edge
    kPair,     // a second, taller box beside it: must be flagged
};

std::string NameOf(Shape shape);

// The floor lies this far below the camera unless the grid says otherwise.
constexpr double kDefaultFloorMm = 1500;

struct GridOptions {
    double stepMm = 50;
    std::vector<SizeClass> sizes;
    std::vector<double> rotations;
    std::vector<CameraKind> cameras;
    std::vector<double> tilts;
    std::vector<double> floors;  // the floor's distance below the camera, mm
    std::vector<RegionChoice> regions;
    std::vector<std::string> surfaces;  // of the boxes' tops: matte, dark, shiny
    std::vector<Shape> shapes;
    // Depth frames per measurement, each rendered anew: the top-face method measures on the last
    // with the others as its earlier frames; the outline method on the last alone.
    int frames = 1;
};

// The full grid.
std::vector<SizeClass> AllSizes();
std::vector<RegionChoice> AllRegions();
std::vector<std::string> AllSurfaces();
std::vector<Shape> AllShapes();
GridOptions FullGrid();

// What one calibration serves: the camera, its tilt, its height and the region.
struct Condition {
    CameraKind camera;
    double tilt;  // degrees, about an axis between the image's two axes
    RegionChoice region;
    double floorMm = kDefaultFloorMm;
};

std::vector<Condition> Conditions(const GridOptions& options);

// One scene of a condition: a box of `size`, turned by `rotation` degrees from the region's x
// axis, its centre at `position` mm from the region's centre along the region's axes, with the
// tops of `surface` and what `shape` adds.
struct ScenePlan {
    Condition condition;
    SizeClass size;
    double rotation;
    cv::Point2d position;
    unsigned seed;  // of everything random in the scene
    std::string surface = "matte";
    Shape shape = Shape::kPlain;
};

// Every position of the grid inside the region, `stepMm` apart about its centre.
std::vector<ScenePlan> Plans(const GridOptions& options, const Condition& condition,
                             unsigned& nextSeed);

// One box of a scene, in the scene's floor coordinates.
struct PlacedBox {
    double length;
    double width;
    double height;
    double base;         // its bottom above the floor
    cv::Point2d centre;  // of its footprint
    double rotation;     // degrees
};

struct Truth {
    // The box that encloses everything in the scene that reaches into the region: the sides of
    // the smallest rectangle around those footprints, and the highest top. A pair's second box
    // wholly outside the region is not part of it.
    double longer;
    double shorter;
    double height;
    // Every footprint counted lies wholly inside the region and is in view. A method must
    // measure such a scene of one object unflagged, and must flag every other.
    bool inRegion;
    // A pair's second box reaches into the region.
    bool severalObjects;
    std::vector<PlacedBox> boxes;  // every box rendered, the plan's box first
};

// Where the plan's boxes stand in the scene's floor coordinates and whether they count as in
// the region: the region lies on the floor about the point seen at its offset pixel, along the
// image's axes turned into the floor, as the top-face method takes it.
Truth Place(const ScenePlan& plan, const simcam::Scene& floorScene);

// The scene file of a condition: the empty floor, or with the plan's boxes where `truth` puts
// them.
std::string SceneText(const Condition& condition, unsigned seed, const ScenePlan* plan = nullptr,
                      const Truth* truth = nullptr);

}  // namespace accuracymap
