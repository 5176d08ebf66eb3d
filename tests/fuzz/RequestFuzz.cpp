// Fuzz target: a request file's bytes handled as the server handles them, up to the measuring
// parameters' range checks. Every error the server turns into an error of the request is a
// std::exception; anything else would end the core.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "Configuration.h"
#include "Documents.h"

using servermod::json;

namespace {

void Handle(const json& request) {
    if (!request.is_object() || !request.contains("COMMAND")) {
        return;
    }
    json response;
    if (!servermod::EchoRequestId(request, response)) {
        return;
    }
    const json& command = request.at("COMMAND");
    Configuration& configuration = *Configuration::getInstance();
    if (command == "GET_CONFIGURATION") {
        servermod::AddParameters(response, configuration.GetAll());
    } else if (command == "SET_CONFIGURATION" && servermod::HasAllParameters(request)) {
        // The server prints each member as it came before converting it.
        std::string lines;
        for (const char* name : servermod::kParameterNames) {
            lines += std::string("Test: ") + name + " = " + request.at(name).dump() + "\n";
        }
        ConfigurationStruct parameters;
        servermod::ReadParameters(request, parameters);
        response["STATUS"] = configuration.SetAll(parameters);
    } else if (command == "UPDATE_CONFIGURATION") {
        ConfigurationUpdate update;
        ConfigurationEnum refused = VISUAL_PRESET;
        response["STATUS"] = servermod::ReadParameterUpdate(request, update).empty() &&
                             configuration.Update(update, refused);
    }
    servermod::Serialise(response);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        Handle(servermod::ParseRequest(std::string(reinterpret_cast<const char*>(data), size)));
    } catch (const std::exception&) {
    }
    return 0;
}
