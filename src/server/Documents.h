// The JSON documents exchanged with the client: parsing requests, building and serialising
// responses and automeasure results, and the thirteen measuring parameters as members.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>

#include "Configuration.h"
#include "Measurement.h"
#include "ParameterNames.h"

namespace servermod {

using json = nlohmann::json;

// Shared with the clients, which build requests without linking the server.
using ::kParameterNames;

// No request needs more than two levels; a value nested deeper than this is refused before it is
// built, since the library's serialiser and comparisons recurse once per level.
inline constexpr std::size_t kMaxRequestDepth = 64;

// The optional member by which a client ties a response to its request; the response carries it
// back unchanged.
inline constexpr const char* kRequestIdMember = "REQUEST_ID";

// Strict: no comments, nothing but white space after the document, every byte of `text` counts.
// Throws the library's parse_error otherwise, and std::length_error for a document nested
// deeper than kMaxRequestDepth.
json ParseRequest(const std::string& text);

// One compact line, members in ascending byte order, followed by a line feed.
std::string Serialise(const json& document);

// The seven error members, copied from the record now.
void AddErrorMembers(json& document, const Measurement& record);

// "X" the smaller of the two sides, "Y" the other, "Z" the height.
void AddDimensions(json& document, const Measurement& record);

// "REASON": the number of the measurement's reason not to bill the result, or of the weighing's
// when the measurement has none; 0 when neither has one.
void AddReason(json& document, const Measurement& record);

void AddParameters(json& document, const ConfigurationStruct& parameters);

// Copies the request's "REQUEST_ID" into `response`. False, and nothing copied, when the request
// carries one that is not a string; true when it carries a string or none (or is no object).
bool EchoRequestId(const json& request, json& response);

// Presence only; the types are judged by ReadParameters.
bool HasAllParameters(const json& request);

// Converts the thirteen members into `parameters`, in the order of kParameterNames. A member of
// the wrong JSON type throws the library's type_error and leaves the later fields unchanged.
void ReadParameters(const json& request, ConfigurationStruct& parameters);

// Converts the parameter members that an UPDATE_CONFIGURATION request names into `update`, by the
// rules of ReadParameters. Besides them the request may hold "COMMAND" and "REQUEST_ID" alone.
// Returns why the request cannot be taken as it stands (a member that is no parameter, a value of
// the wrong JSON type, no parameter at all), empty when it can; `update` is then complete.
std::string ReadParameterUpdate(const json& request, ConfigurationUpdate& update);

}  // namespace servermod
