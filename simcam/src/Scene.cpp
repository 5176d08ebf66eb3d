// Reads scene files: the camera's optics, what stands on the floor, and the faults to show.
#include <simcam/scene.h>

#include <toml.hpp>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <utility>

namespace simcam {
namespace {

using Value = toml::value;

// Pi, used to turn the field-of-view angles in degrees into radians for std::tan.
constexpr double kPi = 3.14159265358979323846;
// The largest value a 16-bit unsigned integer holds, used as the upper bound for floor_distance in
// millimetres.
constexpr double kMaxZ16 = 65535;
// Limit in degrees for each 'tilt' angle, of either sign.
constexpr double kMaxTilt = 30;
// Upper bound in pixels for the noise 'correlation'.
constexpr long long kMaxCorrelation = 64;

// toml11 explains errors over several lines; a scene error is one line.
std::string OneLine(const std::string& text) {
    std::string line;
    bool space = false;
    for (const char c : text) {
        if (c == '\n' || c == '\r' || c == '\t' || c == ' ') {
            space = !line.empty();
            continue;
        }
        if (space) {
            line += ' ';
            space = false;
        }
        line += c;
    }
    return line;
}

// Builds pinhole intrinsics from a field of view in degrees. The focal length in pixels is half
// the image size over the tangent of half the angle: width 640 at 90 degrees gives tan(45°) = 1,
// so fx = 320. The principal point sits at the image centre, and the value-initialised struct
// leaves every distortion coefficient at 0.
rs2_intrinsics FromFieldOfView(int width, int height, double horizontal, double vertical) {
    rs2_intrinsics intrinsics{};
    intrinsics.width = width;
    intrinsics.height = height;
    intrinsics.fx = static_cast<float>((width / 2.0) / std::tan(horizontal / 2 * kPi / 180));
    intrinsics.fy = static_cast<float>((height / 2.0) / std::tan(vertical / 2 * kPi / 180));
    intrinsics.ppx = static_cast<float>(width / 2.0);
    intrinsics.ppy = static_cast<float>(height / 2.0);
    // What the D400 depth stream reports: Brown-Conrady with all coefficients 0.
    intrinsics.model = RS2_DISTORTION_BROWN_CONRADY;
    return intrinsics;
}

// Wraps reads of a parsed TOML value so that each missing, mistyped or out-of-range entry throws a
// SceneError naming the origin and, when known, the line. Every check throws rather than returning
// a status, so callers read values one after another and use each result directly.
class Reader {
  public:
    explicit Reader(std::string origin) : origin_(std::move(origin)) {}

    // Builds "origin:line: message" and throws. A line of 0 means the value carries no location,
    // so only the origin is given.
    [[noreturn]] void Fail(const Value& at, const std::string& message) const {
        std::string where = origin_;
        const auto line = at.location().line();
        if (line > 0) {
            where += ":" + std::to_string(line);
        }
        throw SceneError(where + ": " + message);
    }

    // Rejects a table holding any key outside `keys`, so a misspelt key is reported instead of
    // ignored. All unknown keys are gathered and sorted before failing, which gives one message in
    // a stable order, e.g. "unknown key 'colour', 'hieght' in [[box]]".
    void OnlyKeys(const Value& table, const std::string& name,
                  std::initializer_list<const char*> keys) const {
        std::vector<std::string> unknown;
        for (const auto& [key, value] : table.as_table()) {
            if (std::none_of(keys.begin(), keys.end(),
                             [&key = key](const char* known) { return key == known; })) {
                unknown.push_back(key);
            }
        }
        if (!unknown.empty()) {
            std::sort(unknown.begin(), unknown.end());
            std::string list;
            for (const auto& key : unknown) {
                list += (list.empty() ? "'" : ", '") + key + "'";
            }
            Fail(table, "unknown key " + list + " in " + name);
        }
    }

    // Precondition: `key` exists in the parent, and callers check with Has or Require first. Fails
    // if the value is, for instance, an array of tables instead of a single table.
    const Value& Table(const Value& parent, const char* key) const {
        const Value& table = parent.as_table().at(key);
        if (!table.is_table()) {
            Fail(table, std::string("'") + key + "' must be a table ([" + key + "])");
        }
        return table;
    }

    // An empty array passes, since all_of is true over no elements. A single non-table element
    // rejects the whole array.
    const toml::array& TableArray(const Value& parent, const char* key) const {
        const Value& array = parent.as_table().at(key);
        if (!array.is_array() || !std::all_of(array.as_array().begin(), array.as_array().end(),
                                              [](const Value& item) { return item.is_table(); })) {
            Fail(array, std::string("'") + key + "' must be an array of tables ([[" + key + "]])");
        }
        return array.as_array();
    }

    static bool Has(const Value& table, const char* key) { return table.contains(key); }

    // Required number. Integers are accepted and widened to double by AsNumber.
    double Number(const Value& table, const char* key) const {
        if (!Has(table, key)) {
            Fail(table, std::string("'") + key + "' is missing");
        }
        return AsNumber(table.as_table().at(key), key);
    }
    // The fallback applies only when the key is absent. A present but invalid value still fails
    // rather than falling back.
    double Number(const Value& table, const char* key, double fallback) const {
        return Has(table, key) ? Number(table, key) : fallback;
    }

    // Accepts only TOML integers, so 3.0 is rejected even though it is whole.
    long long Integer(const Value& table, const char* key) const {
        if (!Has(table, key)) {
            Fail(table, std::string("'") + key + "' is missing");
        }
        const Value& value = table.as_table().at(key);
        if (!value.is_integer()) {
            Fail(value, std::string("'") + key + "' must be a whole number");
        }
        return value.as_integer();
    }

    // An absent key gives `fallback`. A present value that is not a boolean fails.
    bool Boolean(const Value& table, const char* key, bool fallback) const {
        if (!Has(table, key)) {
            return fallback;
        }
        const Value& value = table.as_table().at(key);
        if (!value.is_boolean()) {
            Fail(value, std::string("'") + key + "' must be true or false");
        }
        return value.as_boolean();
    }

    std::string String(const Value& table, const char* key) const {
        if (!Has(table, key)) {
            Fail(table, std::string("'") + key + "' is missing");
        }
        const Value& value = table.as_table().at(key);
        if (!value.is_string()) {
            Fail(value, std::string("'") + key + "' must be a string");
        }
        return value.as_string().str;
    }

    // Precondition: the key exists, since nothing here checks for it. Each of the two elements
    // goes through AsNumber, so [1, 2.5] is accepted.
    std::pair<double, double> Pair(const Value& table, const char* key) const {
        const Value& value = table.as_table().at(key);
        if (!value.is_array() || value.as_array().size() != 2) {
            Fail(value, std::string("'") + key + "' must be an array of two numbers");
        }
        return {AsNumber(value.as_array()[0], key), AsNumber(value.as_array()[1], key)};
    }

    // An absent key returns `fallback`, which callers pass as the field's current value. Each
    // channel must be an integer from 0 to 255, and a bad channel is reported at the whole array's
    // location.
    Rgb Color(const Value& table, const char* key, Rgb fallback) const {
        if (!Has(table, key)) {
            return fallback;
        }
        const Value& value = table.as_table().at(key);
        const std::string message =
            std::string("'") + key + "' must be an array of three whole numbers 0 to 255";
        if (!value.is_array() || value.as_array().size() != 3) {
            Fail(value, message);
        }
        std::uint8_t channels[3];
        for (int i = 0; i < 3; ++i) {
            const Value& channel = value.as_array()[static_cast<size_t>(i)];
            if (!channel.is_integer() || channel.as_integer() < 0 || channel.as_integer() > 255) {
                Fail(value, message);
            }
            // Reached only after the range check, so the narrowing cast keeps the value.
            channels[i] = static_cast<std::uint8_t>(channel.as_integer());
        }
        return Rgb{channels[0], channels[1], channels[2]};
    }

    void Require(bool condition, const Value& at, const std::string& message) const {
        if (!condition) {
            Fail(at, message);
        }
    }

  private:
    // TOML allows nan and inf as floats, and isfinite rejects them, so every number returned is
    // finite. Strings, booleans and other types fail.
    double AsNumber(const Value& value, const char* key) const {
        if (value.is_integer()) {
            return static_cast<double>(value.as_integer());
        }
        if (!value.is_floating() || !std::isfinite(value.as_floating())) {
            Fail(value, std::string("'") + key + "' must be a number");
        }
        return value.as_floating();
    }

    // Prefixed to every error message.
    std::string origin_;
};

// Depth optics come either from a field-of-view pair under fov_key or from explicit focal lengths
// under fx_key and fy_key, never both. In either case ppx and ppy may override the principal
// point.
rs2_intrinsics ReadOptics(const Reader& reader, const Value& camera, int width, int height,
                          const char* fov_key, const char* fx_key, const char* fy_key,
                          const char* ppx_key, const char* ppy_key, double default_horizontal,
                          double default_vertical) {
    // Giving just one of fx and fy still picks this path, and Number then fails on the other as
    // missing.
    const bool direct = Reader::Has(camera, fx_key) || Reader::Has(camera, fy_key);
    if (direct && Reader::Has(camera, fov_key)) {
        reader.Fail(camera, std::string("give either '") + fov_key + "' or '" + fx_key + "' and '" +
                                fy_key + "', not both");
    }
    rs2_intrinsics intrinsics;
    if (direct) {
        // Only width, height, principal point and model are taken from here, because fx and fy are
        // overwritten just below.
        intrinsics = FromFieldOfView(width, height, default_horizontal, default_vertical);
        intrinsics.fx = static_cast<float>(reader.Number(camera, fx_key));
        intrinsics.fy = static_cast<float>(reader.Number(camera, fy_key));
        reader.Require(intrinsics.fx > 0 && intrinsics.fy > 0, camera,
                       std::string("'") + fx_key + "' and '" + fy_key + "' must be more than 0");
    } else {
        // Without fov_key the model's default angles are used, and they go through the same range
        // check as values from the file.
        auto [horizontal, vertical] = std::pair(default_horizontal, default_vertical);
        if (Reader::Has(camera, fov_key)) {
            std::tie(horizontal, vertical) = reader.Pair(camera, fov_key);
        }
        // These bounds keep the half-angle strictly between 0 and 90 degrees, where the tangent in
        // FromFieldOfView is positive and finite.
        reader.Require(horizontal > 0 && horizontal < 180 && vertical > 0 && vertical < 180, camera,
                       std::string("'") + fov_key + "' angles must lie between 0 and 180 degrees");
        intrinsics = FromFieldOfView(width, height, horizontal, vertical);
    }
    // The fallback is the centre already set, so an absent key leaves it unchanged.
    intrinsics.ppx = static_cast<float>(reader.Number(camera, ppx_key, intrinsics.ppx));
    intrinsics.ppy = static_cast<float>(reader.Number(camera, ppy_key, intrinsics.ppy));
    return intrinsics;
}

// Picks one of `choices` by its name in the file; `what` lists the names for the message.
template <class T, size_t N>
T Choice(const Reader& reader, const Value& table, const char* key,
         const std::pair<const char*, T> (&choices)[N], const std::string& what) {
    // String fails when the key is missing or not a string. Matching uses exact string comparison,
    // so case matters.
    const std::string name = reader.String(table, key);
    const auto* found = std::find_if(std::begin(choices), std::end(choices),
                                     [&](const auto& entry) { return name == entry.first; });
    // Require throws when nothing matched, so `found` is dereferenced only when it points at an
    // entry.
    reader.Require(found != std::end(choices), table, std::string("'") + key + "' must be " + what);
    return found->second;
}

// Reads [camera] into the scene. The model must be read before the depth optics, because its value
// picks the default angles: D435 gives 87 x 58, and any other model gives 65 x 40.
void ReadCamera(const Reader& reader, const Value& camera, Scene& scene) {
    reader.OnlyKeys(camera, "[camera]",
                    {"floor_distance", "model", "fov", "fx", "fy", "ppx", "ppy", "color_fov",
                     "color_format", "tilt", "texture", "serial_number", "floor_color"});
    // Required, at least 1. Boxes and arms are later checked against this value.
    scene.floor_distance = reader.Number(camera, "floor_distance");
    reader.Require(scene.floor_distance >= 1 && scene.floor_distance <= kMaxZ16, camera,
                   "'floor_distance' must lie between 1 and 65535 mm");
    if (Reader::Has(camera, "model")) {
        const std::pair<const char*, CameraModel> models[] = {{"D415", CameraModel::D415},
                                                              {"D435", CameraModel::D435}};
        scene.model = Choice(reader, camera, "model", models, "\"D415\" or \"D435\"");
    }
    // Each model's own depth field of view; both see colour at 69 x 42 degrees.
    const bool wide = scene.model == CameraModel::D435;
    // For instance, a D435 file with no 'fov', 'fx' or 'fy' gets depth intrinsics from 87 x 58
    // degrees at the depth resolution.
    scene.depth = ReadOptics(reader, camera, kDepthWidth, kDepthHeight, "fov", "fx", "fy", "ppx",
                             "ppy", wide ? 87 : 65, wide ? 58 : 40);
    // Colour optics have no fx/fy form, so only 'color_fov' can change this default.
    scene.color = FromFieldOfView(kColorWidth, kColorHeight, 69, 42);
    if (Reader::Has(camera, "color_fov")) {
        const auto [horizontal, vertical] = reader.Pair(camera, "color_fov");
        reader.Require(horizontal > 0 && horizontal < 180 && vertical > 0 && vertical < 180, camera,
                       "'color_fov' angles must lie between 0 and 180 degrees");
        scene.color = FromFieldOfView(kColorWidth, kColorHeight, horizontal, vertical);
    }
    if (Reader::Has(camera, "color_format")) {
        const std::pair<const char*, rs2_format> formats[] = {
            {"RGB8", RS2_FORMAT_RGB8}, {"BGR8", RS2_FORMAT_BGR8}, {"YUYV", RS2_FORMAT_YUYV}};
        scene.color_format =
            Choice(reader, camera, "color_format", formats, "\"RGB8\", \"BGR8\" or \"YUYV\"");
    }
    // Both angles are read first, and then each is checked against ±30 degrees.
    if (Reader::Has(camera, "tilt")) {
        std::tie(scene.tilt_x, scene.tilt_y) = reader.Pair(camera, "tilt");
        reader.Require(std::abs(scene.tilt_x) <= kMaxTilt && std::abs(scene.tilt_y) <= kMaxTilt,
                       camera, "'tilt' angles must lie between -30 and 30 degrees");
    }
    scene.texture = reader.Boolean(camera, "texture", false);
    // An empty string is rejected, so a serial given in the file has at least one character.
    if (Reader::Has(camera, "serial_number")) {
        scene.serial_number = reader.String(camera, "serial_number");
        reader.Require(!scene.serial_number.empty(), camera, "'serial_number' must not be empty");
    }
    // The scene's existing floor_color is the fallback, so an absent key keeps it.
    scene.floor_color = reader.Color(camera, "floor_color", scene.floor_color);
}

// Reads one [[box]]. floor_distance bounds its extent: base plus height must stay strictly below
// it. With a floor at 1000, base 200 and height 800 sum to 1000 and are rejected, while height 799
// passes.
Box ReadBox(const Reader& reader, const Value& table, double floor_distance) {
    reader.OnlyKeys(
        table, "[[box]]",
        {"length", "width", "height", "x", "y", "rotation", "color", "surface", "base"});
    Box box;
    box.length = reader.Number(table, "length");
    box.width = reader.Number(table, "width");
    box.height = reader.Number(table, "height");
    reader.Require(box.length > 0 && box.width > 0, table,
                   "box 'length' and 'width' must be more than 0");
    // Defaults to 0. It must be read before the height check, which adds it.
    box.base = reader.Number(table, "base", 0);
    reader.Require(box.base >= 0, table, "box 'base' must not be negative");
    reader.Require(box.height > 0 && box.base + box.height < floor_distance, table,
                   "box 'height' must be more than 0 and, with its 'base', less than the floor "
                   "distance");
    // x, y and rotation default to 0 when absent.
    box.x = reader.Number(table, "x", 0);
    box.y = reader.Number(table, "y", 0);
    box.rotation = reader.Number(table, "rotation", 0);
    box.color = reader.Color(table, "color", box.color);
    // Without 'surface', the Box's own default stays.
    if (Reader::Has(table, "surface")) {
        const std::pair<const char*, Surface> surfaces[] = {
            {"matte", Surface::Matte}, {"dark", Surface::Dark}, {"shiny", Surface::Shiny}};
        box.surface =
            Choice(reader, table, "surface", surfaces, "\"matte\", \"dark\" or \"shiny\"");
    }
    return box;
}

// Reads one [[arm]]. 'from' is required, because Choice reads it with String, which fails when the
// key is absent.
Arm ReadArm(const Reader& reader, const Value& table, double floor_distance) {
    reader.OnlyKeys(table, "[[arm]]", {"from", "tip", "width", "thickness", "height", "color"});
    Arm arm;
    const std::pair<const char*, Border> borders[] = {{"left", Border::Left},
                                                      {"right", Border::Right},
                                                      {"top", Border::Top},
                                                      {"bottom", Border::Bottom}};
    arm.from = Choice(reader, table, "from", borders, "\"left\", \"right\", \"top\" or \"bottom\"");
    // Pair does not check presence, so 'tip' needs its own check first.
    reader.Require(Reader::Has(table, "tip"), table, "'tip' is missing");
    std::tie(arm.tip_x, arm.tip_y) = reader.Pair(table, "tip");
    // width, thickness and height keep the Arm's defaults when absent, but those defaults still
    // pass through the range checks below.
    arm.width = reader.Number(table, "width", arm.width);
    arm.thickness = reader.Number(table, "thickness", arm.thickness);
    arm.height = reader.Number(table, "height", arm.height);
    reader.Require(arm.width > 0 && arm.thickness > 0, table,
                   "arm 'width' and 'thickness' must be more than 0");
    reader.Require(arm.height > 0 && arm.height < floor_distance, table,
                   "arm 'height' must be more than 0 and less than the floor distance");
    arm.color = reader.Color(table, "color", arm.color);
    return arm;
}

// Reads one [[no_depth]] patch, in which all four keys are required whole numbers.
NoDepthPatch ReadNoDepth(const Reader& reader, const Value& table) {
    reader.OnlyKeys(table, "[[no_depth]]", {"x", "y", "width", "height"});
    NoDepthPatch patch;
    // A braced initialiser evaluates in order, so when several keys are missing, 'x' is reported
    // first.
    const long long values[] = {reader.Integer(table, "x"), reader.Integer(table, "y"),
                                reader.Integer(table, "width"), reader.Integer(table, "height")};
    // The range is checked on the long long values before narrowing, so each cast below fits in
    // int.
    reader.Require(std::all_of(std::begin(values), std::end(values),
                               [](long long v) { return v >= 0 && v <= 100000; }),
                   table, "no_depth 'x', 'y', 'width' and 'height' must lie between 0 and 100000");
    patch.x = static_cast<int>(values[0]);
    patch.y = static_cast<int>(values[1]);
    patch.width = static_cast<int>(values[2]);
    patch.height = static_cast<int>(values[3]);
    return patch;
}

// Reads [noise], where every key is optional. sigma_at_1m defaults to 0, and flying_pixels and
// shadows default to false. An absent correlation or seed leaves the scene's value unchanged.
void ReadNoise(const Reader& reader, const Value& table, Scene& scene) {
    reader.OnlyKeys(table, "[noise]",
                    {"sigma_at_1m", "correlation", "flying_pixels", "shadows", "seed"});
    scene.noise_at_1m = reader.Number(table, "sigma_at_1m", 0);
    reader.Require(scene.noise_at_1m >= 0, table, "'sigma_at_1m' must not be negative");
    if (Reader::Has(table, "correlation")) {
        const long long pixels = reader.Integer(table, "correlation");
        reader.Require(pixels >= 0 && pixels <= kMaxCorrelation, table,
                       "'correlation' must lie between 0 and 64 pixels");
        scene.noise_correlation = static_cast<int>(pixels);
    }
    scene.flying_pixels = reader.Boolean(table, "flying_pixels", false);
    scene.shadows = reader.Boolean(table, "shadows", false);
    if (Reader::Has(table, "seed")) {
        const long long seed = reader.Integer(table, "seed");
        reader.Require(seed >= 0, table, "'seed' must not be negative");
        // The seed is checked to be non-negative first, so the conversion to unsigned keeps its
        // value.
        scene.noise_seed = static_cast<std::uint64_t>(seed);
    }
}

// Reads [faults]. serial and advanced_mode default to true when absent. devices,
// stop_after_framesets and refuse_option keep the Faults values when absent.
void ReadFaults(const Reader& reader, const Value& table, Faults& faults) {
    reader.OnlyKeys(
        table, "[faults]",
        {"devices", "serial", "advanced_mode", "stop_after_framesets", "refuse_option"});
    if (Reader::Has(table, "devices")) {
        const std::pair<const char*, DeviceSetup> setups[] = {
            {"d400", DeviceSetup::D400},
            {"none", DeviceSetup::None},
            {"depth-only", DeviceSetup::DepthOnly},
            {"split", DeviceSetup::Split}};
        faults.devices = Choice(reader, table, "devices", setups,
                                "\"d400\", \"none\", \"depth-only\" or \"split\"");
    }
    faults.serial = reader.Boolean(table, "serial", true);
    faults.advanced_mode = reader.Boolean(table, "advanced_mode", true);
    if (Reader::Has(table, "stop_after_framesets")) {
        const long long count = reader.Integer(table, "stop_after_framesets");
        reader.Require(count >= 0, table, "'stop_after_framesets' must not be negative");
        // Negative counts are rejected before this conversion, so the unsigned value equals the
        // one in the file.
        faults.stop_after_framesets = static_cast<unsigned long long>(count);
    }
    if (Reader::Has(table, "refuse_option")) {
        const std::string option = reader.String(table, "refuse_option");
        // Only one option name is accepted, and it maps to RS2_OPTION_VISUAL_PRESET.
        reader.Require(option == "VISUAL_PRESET", table,
                       "'refuse_option' must be \"VISUAL_PRESET\"");
        faults.refuse_option = RS2_OPTION_VISUAL_PRESET;
    }
}

}  // namespace

// Parses TOML text into a Scene, with origin labelling every error. Parse failures from toml11 are
// rethrown as a one-line SceneError.
Scene ParseScene(const std::string& text, const std::string& origin) {
    Value document;
    try {
        std::istringstream stream(text);
        document = toml::parse(stream, origin);
    } catch (const std::exception& e) {
        // toml11 messages may begin with "[error] ". rfind at position 0 tests for that prefix,
        // which is removed so the result reads "origin: reason".
        std::string reason = OneLine(e.what());
        const std::string tag = "[error] ";
        if (reason.rfind(tag, 0) == 0) {
            reason.erase(0, tag.size());
        }
        throw SceneError(origin + ": " + reason);
    }
    const Reader reader(origin);
    // Top-level keys are checked against this list, and [camera] is required, before any value is
    // read.
    reader.OnlyKeys(document, "the scene", {"camera", "box", "arm", "no_depth", "noise", "faults"});
    reader.Require(Reader::Has(document, "camera"), document, "the [camera] table is missing");

    Scene scene;
    // Camera comes first because boxes and arms are checked against its floor_distance, whatever
    // order the tables appear in the file.
    ReadCamera(reader, reader.Table(document, "camera"), scene);
    // Each array of tables is optional. When present, its elements are read in file order and
    // appended.
    if (Reader::Has(document, "box")) {
        for (const Value& table : reader.TableArray(document, "box")) {
            scene.boxes.push_back(ReadBox(reader, table, scene.floor_distance));
        }
    }
    if (Reader::Has(document, "arm")) {
        for (const Value& table : reader.TableArray(document, "arm")) {
            scene.arms.push_back(ReadArm(reader, table, scene.floor_distance));
        }
    }
    if (Reader::Has(document, "no_depth")) {
        for (const Value& table : reader.TableArray(document, "no_depth")) {
            scene.no_depth.push_back(ReadNoDepth(reader, table));
        }
    }
    if (Reader::Has(document, "noise")) {
        ReadNoise(reader, reader.Table(document, "noise"), scene);
    }
    if (Reader::Has(document, "faults")) {
        ReadFaults(reader, reader.Table(document, "faults"), scene.faults);
    }
    return scene;
}

// Reads the whole file, then parses it with the path as the origin of every message.
Scene LoadScene(const std::string& path) {
    // Binary mode hands the bytes to the parser without newline conversion.
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        // errno, left by the failed open, gives the cause through strerror.
        throw SceneError(path + ": cannot open: " + std::strerror(errno));
    }
    std::ostringstream text;
    // Copies the whole stream buffer into the string.
    text << file.rdbuf();
    // bad() signals a read error, while reaching end of file does not set it.
    if (file.bad()) {
        throw SceneError(path + ": cannot read: " + std::strerror(errno));
    }
    return ParseScene(text.str(), path);
}

}  // namespace simcam
