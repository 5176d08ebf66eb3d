// Controls of the simulated camera, for tools and tests: the scene it looks at, read from a TOML
// file, and the renderer that turns a scene into depth and colour pictures.
#pragma once

#include <librealsense2/rs.h>

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace simcam {

// Names the scene file. Unset or empty: no camera is connected.
inline constexpr const char* kSceneVariable = "SIMCAM_SCENE";

inline constexpr int kDepthWidth = 1280;
inline constexpr int kDepthHeight = 720;
// The colour optics a scene gives are those of the wide (16:9) mode.
inline constexpr int kColorWidth = 1280;
inline constexpr int kColorHeight = 720;
inline constexpr int kFramesPerSecond = 6;
inline constexpr int kColorFramesPerSecond = 30;

struct Rgb {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
};

// How a box top returns the projector's pattern: matte tops everywhere, dark and shiny ones not
// in patches (shiny ones also not where they mirror the projector back into the camera).
enum class Surface { Matte, Dark, Shiny };

// Lengths are millimetres. Positions on the floor are relative to the point straight below the
// camera, x towards the right of the image and y towards its bottom. The camera is at the
// origin, `floor_distance` above the floor, and looks down (straight down unless tilted); depth
// is the distance along its axis.
struct Box {
    double length = 0;  // along the box's own x axis
    double width = 0;
    double height = 0;
    double x = 0;  // centre of the box's footprint
    double y = 0;
    double rotation = 0;  // degrees, turning the length axis from the image's x axis towards y
    Rgb color{196, 154, 108};
    Surface surface = Surface::Matte;
    // Of its bottom above the floor: a box lying on another, a lid's flap standing on a box, a
    // lip along its edge. Nothing holds it up; it stands where it is put.
    double base = 0;
};

enum class Border { Left, Right, Top, Bottom };

// A forearm held level, reaching in over an image border: a cuboid from the border to `tip`.
struct Arm {
    Border from = Border::Right;
    double tip_x = 0;
    double tip_y = 0;
    double width = 90;
    double thickness = 70;
    double height = 300;  // of its upper surface above the floor
    Rgb color{224, 172, 140};
};

// Depth-image pixels [x, x + width) x [y, y + height) that carry no depth.
struct NoDepthPatch {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

enum class DeviceSetup {
    D400,       // one camera with depth and colour
    None,       // nothing connected
    DepthOnly,  // one camera without colour
    Split,      // one camera with depth only, another with colour only
};

struct Faults {
    DeviceSetup devices = DeviceSetup::D400;
    bool serial = true;
    // Off: the camera left the factory without advanced mode, so its depth sensor does not offer
    // the visual preset.
    bool advanced_mode = true;
    std::optional<unsigned long long> stop_after_framesets;
    std::optional<rs2_option> refuse_option;
};

// The camera models a scene can choose: their visual presets, default colour mode, default
// fields of view and stereo baseline differ.
enum class CameraModel { D415, D435 };

struct Scene {
    double floor_distance = 0;
    CameraModel model = CameraModel::D415;
    rs2_intrinsics depth{};
    rs2_intrinsics color{};                     // of the 1280 x 720 colour mode
    rs2_format color_format = RS2_FORMAT_RGB8;  // of the default colour profile
    // The camera's pose: turned by tilt_x degrees about the image's x axis, then by tilt_y about
    // its y axis. A positive tilt_x turns the view towards the image's top, a positive tilt_y
    // towards its right.
    double tilt_x = 0;
    double tilt_y = 0;
    bool texture = false;  // patterned floor, labels and tape on boxes, sensor noise in colour
    std::string serial_number = "SIMCAM000001";
    Rgb floor_color{118, 118, 118};
    std::vector<Box> boxes;
    std::vector<Arm> arms;
    std::vector<NoDepthPatch> no_depth;
    double noise_at_1m = 0;      // standard deviation in mm at 1 m; grows with the square of depth
    int noise_correlation = 0;   // pixels over which the depth noise is correlated (0, 1: none)
    bool flying_pixels = false;  // depths between the two surfaces along occlusion edges
    bool shadows = false;        // no depth where the second imager cannot see the surface
    std::uint64_t noise_seed = 1;
    Faults faults;
};

// Millimetres between the depth camera's two imagers; the second sits to the image's right.
double StereoBaseline(CameraModel model);

// The camera's pose in floor coordinates (x to the right of the untilted image, y to its bottom,
// z down from the camera): axes[r][c] is coordinate r of camera axis c (x: the image's right,
// y: its bottom, z: the optical axis). A pixel's ray is cast along this turn of its ray in
// camera space.
using Axes = std::array<std::array<double, 3>, 3>;
Axes CameraAxes(const Scene& scene);

// Whether two frame sets of an unchanged scene can differ (random depth or colour).
bool DepthVaries(const Scene& scene);
bool ColorVaries(const Scene& scene);

// A scene file that cannot be read or does not describe a valid scene; the message is one line.
class SceneError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// `origin` names the text's source in messages.
Scene ParseScene(const std::string& text, const std::string& origin);
Scene LoadScene(const std::string& path);

// Renderers split a picture in two: what the camera's optics see in the scene, worked out once
// on construction, and what differs from frame set to frame set (depth noise, flying pixels,
// the colour sensor's noise), added by each Render. The camera keeps a renderer while its scene
// stays the same.
class DepthRenderer {
  public:
    DepthRenderer(const Scene& scene, const rs2_intrinsics& intrinsics);

    // Z16 depth (1 mm per unit) of `intrinsics.width` x `intrinsics.height` pixels, as the
    // camera delivers it in frame set `frame_number`.
    void Render(unsigned long long frame_number, std::uint16_t* depth) const;

  private:
    // A pixel that sees the top of a dark or shiny box, which may lose its depth.
    struct TopPoint {
        size_t index;
        Surface surface;
        double along, across;  // mm from the top's centre, along its length and across
        double specular;       // mm from the point straight below the camera
        std::uint64_t seed;
    };

    Scene scene_;
    rs2_intrinsics intrinsics_;
    std::vector<double> depth_;  // mm along the camera axis; 0: no depth
    std::vector<int> objects_;   // what each pixel sees, for the edges between objects
    std::vector<TopPoint> tops_;
};

class ColorRenderer {
  public:
    ColorRenderer(const Scene& scene, const rs2_intrinsics& intrinsics);

    // Three bytes per pixel in RS2_FORMAT_RGB8 or RS2_FORMAT_BGR8, or two in RS2_FORMAT_YUYV
    // (BT.601, video range), as the camera delivers frame set `frame_number`.
    void Render(rs2_format format, unsigned long long frame_number, std::uint8_t* pixels) const;

  private:
    bool sensor_noise_;
    std::uint64_t seed_;
    std::vector<Rgb> picture_;
};

void RenderDepth(const Scene& scene, const rs2_intrinsics& intrinsics,
                 unsigned long long frame_number, std::uint16_t* depth);
void RenderColor(const Scene& scene, const rs2_intrinsics& intrinsics, rs2_format format,
                 unsigned long long frame_number, std::uint8_t* pixels);
int BytesPerPixel(rs2_format format);

}  // namespace simcam
