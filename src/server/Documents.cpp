/*
 * Converts between the client's JSON documents and the server's configuration and measurement
 * records. ParseRequest reads text in two passes: a SAX scan with NestingCheck refuses deep
 * nesting before any value is built, then the full parse builds the value, and a trailing NUL byte
 * is refused. The Add functions copy atomic fields of a Measurement, or the fields of a
 * ConfigurationStruct, into a document that Serialise turns into one line. ReadParameters and
 * ReadParameterUpdate share NumberOf, IntOf and FloatOf, so a full request and a partial one give
 * a field the same value.
 */
#include "Documents.h"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <stdexcept>
#include <string>

#include "NumberConversion.h"

namespace servermod {

namespace {

// Any JSON number, or a boolean as 0 or 1; every other type is the library's type error.
double NumberOf(const json& value) {
    // A boolean counts as a number, so "DIGITAL_GAIN": true gives 1.
    if (value.is_boolean()) {
        return value.get<bool>() ? 1.0 : 0.0;
    }
    // get<double> throws the library's type_error for a string, null, array or object.
    return value.get<double>();
}

int IntOf(const json& value) {
    return TruncateToInt(NumberOf(value));
}

// A number beyond the float range becomes an infinity on purpose (never an out-of-range
// conversion), which every range check refuses.
float FloatOf(const json& value) {
    const double number = NumberOf(value);
    // For example, 1e39 exceeds the float maximum of about 3.4e38 and becomes +infinity, and -1e39
    // becomes -infinity. 0.1 is rounded to the nearest float.
    if (number > std::numeric_limits<float>::max()) {
        return std::numeric_limits<float>::infinity();
    }
    if (number < -std::numeric_limits<float>::max()) {
        return -std::numeric_limits<float>::infinity();
    }
    return static_cast<float>(number);
}

// A member name as the console shows it: quoted and escaped, and cut short, since a request may
// carry a name of any length.
std::string Excerpt(const std::string& name) {
    // For example, a 100-character name dumps to 102 bytes with its quotes and is shown as its
    // first 40 bytes plus "...". The name "a" is shown whole as "a" in quotes, 3 bytes.
    constexpr std::size_t kLongest = 40;
    const std::string quoted = json(name).dump();
    return quoted.size() <= kLongest ? quoted : quoted.substr(0, kLongest) + "...";
}

void SetParameter(ConfigurationUpdate& update, ConfigurationEnum parameter, const json& value) {
    // The switch has no default, so a value outside the enumerators leaves `update` unchanged.
    switch (parameter) {
        case VISUAL_PRESET:
            update.VISUAL_PRESET = IntOf(value);
            break;
        case DIGITAL_GAIN:
            update.DIGITAL_GAIN = IntOf(value);
            break;
        case MIN_DEPTH:
            update.MIN_DEPTH = FloatOf(value);
            break;
        case MAX_DEPTH:
            update.MAX_DEPTH = FloatOf(value);
            break;
        case MIN_AREA:
            update.MIN_AREA = FloatOf(value);
            break;
        case MAX_AREA:
            update.MAX_AREA = FloatOf(value);
            break;
        case FOW_WIDTH:
            update.FOW_WIDTH = FloatOf(value);
            break;
        case FOW_HEIGHT:
            update.FOW_HEIGHT = FloatOf(value);
            break;
        case REGION_WIDTH:
            update.REGION_WIDTH = FloatOf(value);
            break;
        case REGION_HEIGHT:
            update.REGION_HEIGHT = FloatOf(value);
            break;
        case REGION_OFFSET_X:
            update.REGION_OFFSET_X = IntOf(value);
            break;
        case REGION_OFFSET_Y:
            update.REGION_OFFSET_Y = IntOf(value);
            break;
        case DRAW_SIZE:
            // Only a JSON boolean is accepted here, because get<bool> throws on a number.
            // ReadParameterUpdate checks for this before calling.
            update.DRAW_SIZE = value.get<bool>();
            break;
    }
}

// Counts the nesting of arrays and objects as the library's parser (which keeps its own stack,
// no recursion) reports them, and stops it at the first level beyond the limit. Syntax errors
// stop it too; the parse that builds the value then reports them in the library's words.
class NestingCheck : public nlohmann::json_sax<json> {
  public:
    // Set by Enter and read by ParseRequest once sax_parse returns. Once true, the scan has
    // already stopped, so no later Enter can clear it.
    bool tooDeep = false;

    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool key(string_t&) override { return true; }
    bool start_object(std::size_t) override { return Enter(); }
    bool end_object() override { return Leave(); }
    bool start_array(std::size_t) override { return Enter(); }
    bool end_array() override { return Leave(); }
    // Returning false ends the scan. ParseRequest ignores sax_parse's result, and its second parse
    // reports the error.
    bool parse_error(std::size_t, const std::string&, const json::exception&) override {
        return false;
    }

  private:
    bool Enter() {
        // With a limit of 64, the 65th nested opening bracket makes depth_ 65, sets tooDeep and
        // stops the scan. A depth of exactly 64 passes.
        tooDeep = ++depth_ > kMaxRequestDepth;
        return !tooDeep;
    }
    bool Leave() {
        // The parser reports an end only after its matching start, so depth_ never drops below
        // zero.
        --depth_;
        return true;
    }

    std::size_t depth_ = 0;
};

}  // namespace

json ParseRequest(const std::string& text) {
    NestingCheck nesting;
    // The result is ignored. A syntax error leaves tooDeep false and falls through to the parse
    // below, which throws with the library's message.
    json::sax_parse(text, &nesting, json::input_format_t::json, /*strict=*/true,
                    /*ignore_comments=*/false);
    if (nesting.tooDeep) {
        throw std::length_error("request nested deeper than " + std::to_string(kMaxRequestDepth) +
                                " levels");
    }
    // Runs only after the scan has passed, so the value built here is at most kMaxRequestDepth
    // levels deep.
    json request = json::parse(text, nullptr, /*allow_exceptions=*/true, /*ignore_comments=*/false);
    // The library's lexer takes a NUL byte for the end of the input, so whatever follows one would
    // go unseen. Anywhere else a NUL is a syntax error that the parse has already reported, so one
    // found now lies after the document.
    const std::size_t nul = text.find('\0');
    if (nul != std::string::npos) {
        // The library counts positions from 1, so a NUL at index 2 is reported at byte 3. 101 is
        // the library's id for a syntax error.
        throw json::parse_error::create(
            101, nul + 1,
            "syntax error while parsing value - unexpected NUL byte; expected end of input",
            nullptr);
    }
    return request;
}

std::string Serialise(const json& document) {
    // dump() escapes every control character inside strings, so the appended line feed is the only
    // one in the result.
    return document.dump() + "\n";
}

void AddErrorMembers(json& document, const Measurement& record) {
    // Each load is separate, so if the record changes meanwhile, the seven values can come from
    // different moments.
    document["MEASURE_ERROR_HANDS_DETECTED"] = record.MEASURE_ERROR_HANDS_DETECTED.load();
    document["MEASURE_ERROR_EMPTY_X"] = record.MEASURE_ERROR_EMPTY_X.load();
    document["MEASURE_ERROR_EMPTY_Y"] = record.MEASURE_ERROR_EMPTY_Y.load();
    document["MEASURE_ERROR_EMPTY_Z"] = record.MEASURE_ERROR_EMPTY_Z.load();
    document["MEASURE_ERROR_EMPTY_W"] = record.MEASURE_ERROR_EMPTY_W.load();
    document["SERVER_ERROR_NO_LIDAR"] = record.SERVER_ERROR_NO_LIDAR.load();
    document["SERVER_ERROR_NO_SCALES"] = record.SERVER_ERROR_NO_SCALES.load();
}

void AddDimensions(json& document, const Measurement& record) {
    // Each side is loaded once, so both comparisons see the same pair. For example, x 30 and y 20
    // give X 20 and Y 30.
    const float x = record.x.load();
    const float y = record.y.load();
    document["X"] = y < x ? y : x;
    document["Y"] = y < x ? x : y;
    document["Z"] = record.z.load();
}

void AddReason(json& document, const Measurement& record) {
    // The measurement's reason takes precedence. The weighing's reason is used only when the
    // measurement's is kNone.
    const Reason vision = record.reason.load();
    const Reason reason = vision != Reason::kNone ? vision : record.weightReason.load();
    document["REASON"] = static_cast<int>(reason);
}

void AddParameters(json& document, const ConfigurationStruct& parameters) {
    document["VISUAL_PRESET"] = parameters.VISUAL_PRESET;
    document["DIGITAL_GAIN"] = parameters.DIGITAL_GAIN;
    document["MIN_DEPTH"] = parameters.MIN_DEPTH;
    document["MAX_DEPTH"] = parameters.MAX_DEPTH;
    document["MIN_AREA"] = parameters.MIN_AREA;
    document["MAX_AREA"] = parameters.MAX_AREA;
    document["FOW_WIDTH"] = parameters.FOW_WIDTH;
    document["FOW_HEIGHT"] = parameters.FOW_HEIGHT;
    document["REGION_WIDTH"] = parameters.REGION_WIDTH;
    document["REGION_HEIGHT"] = parameters.REGION_HEIGHT;
    document["REGION_OFFSET_X"] = parameters.REGION_OFFSET_X;
    document["REGION_OFFSET_Y"] = parameters.REGION_OFFSET_Y;
    document["DRAW_SIZE"] = parameters.DRAW_SIZE;
}

bool HasAllParameters(const json& request) {
    // Members beyond the thirteen names are not examined. contains() is false on a non-object, so
    // such a request has none of them.
    return std::all_of(kParameterNames.begin(), kParameterNames.end(),
                       [&](const char* name) { return request.contains(name); });
}

void ReadParameters(const json& request, ConfigurationStruct& parameters) {
    // at() throws out_of_range for a missing member.
    parameters.VISUAL_PRESET = IntOf(request.at("VISUAL_PRESET"));
    parameters.DIGITAL_GAIN = IntOf(request.at("DIGITAL_GAIN"));
    parameters.MIN_DEPTH = FloatOf(request.at("MIN_DEPTH"));
    parameters.MAX_DEPTH = FloatOf(request.at("MAX_DEPTH"));
    parameters.MIN_AREA = FloatOf(request.at("MIN_AREA"));
    parameters.MAX_AREA = FloatOf(request.at("MAX_AREA"));
    parameters.FOW_WIDTH = FloatOf(request.at("FOW_WIDTH"));
    parameters.FOW_HEIGHT = FloatOf(request.at("FOW_HEIGHT"));
    parameters.REGION_WIDTH = FloatOf(request.at("REGION_WIDTH"));
    parameters.REGION_HEIGHT = FloatOf(request.at("REGION_HEIGHT"));
    parameters.REGION_OFFSET_X = IntOf(request.at("REGION_OFFSET_X"));
    parameters.REGION_OFFSET_Y = IntOf(request.at("REGION_OFFSET_Y"));
    parameters.DRAW_SIZE = request.at("DRAW_SIZE").get<bool>();
}

bool EchoRequestId(const json& request, json& response) {
    // An array or a scalar has no members, so it counts as carrying no id.
    if (!request.is_object()) {
        return true;
    }
    const auto id = request.find(kRequestIdMember);
    if (id == request.end()) {
        return true;
    }
    // The response is left without the member.
    if (!id->is_string()) {
        return false;
    }
    response[kRequestIdMember] = *id;
    return true;
}

std::string ReadParameterUpdate(const json& request, ConfigurationUpdate& update) {
    bool named = false;
    // Members come in ascending key order, so the first offending member in that order is the one
    // reported. Fields set before it stay in `update`.
    for (const auto& member : request.items()) {
        const std::string& name = member.key();
        if (name == "COMMAND" || name == kRequestIdMember) {
            continue;
        }
        const auto* const known = std::find(kParameterNames.begin(), kParameterNames.end(), name);
        if (known == kParameterNames.end()) {
            return "unknown member " + Excerpt(name);
        }
        // The position in kParameterNames becomes the enumerator, so the names must stand in the
        // enum's order.
        const auto parameter = static_cast<ConfigurationEnum>(known - kParameterNames.begin());
        const json& value = member.value();
        // The types that ReadParameters converts; any other would be its type error.
        if (parameter == DRAW_SIZE && !value.is_boolean()) {
            return name + " must be true or false";
        }
        if (!value.is_boolean() && !value.is_number()) {
            return name + " must be a number";
        }
        SetParameter(update, parameter, value);
        named = true;
    }
    // A request holding only COMMAND and REQUEST_ID names no parameter and is refused.
    return named ? "" : "no parameter named";
}

}  // namespace servermod
