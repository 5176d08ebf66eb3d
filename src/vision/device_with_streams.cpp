/*
 * Looks through the connected RealSense devices for one that offers every requested stream type.
 * Each device is checked in turn by scanning every profile of every sensor for each requested
 * type, and the first device that has them all ends the search with true. A list of types that no
 * device has offered shrinks across all devices. After a failed search only the types still in it
 * are reported, so types spread over several devices draw no line at all.
 */
#include "device_with_streams.h"

#include <algorithm>
#include <map>
#include <stdexcept>

#include "ConsoleLine.h"

namespace visionmod {

bool device_with_streams(const std::vector<rs2_stream>& stream_requests, std::string& out_serial) {
    rs2::context ctx;
    rs2::device_list devices = ctx.query_devices();
    std::vector<rs2_stream> unavailable_streams = stream_requests;
    for (rs2::device device : devices) {
        // One entry per distinct requested type, so duplicates in the request collapse. An empty
        // request leaves the map empty; all_of is then true, and the first device returns true
        // without writing a serial. With no device connected the loops do nothing and the function
        // returns false.
        std::map<rs2_stream, bool> found_streams;
        for (rs2_stream type : stream_requests) {
            found_streams[type] = false;
            for (const rs2::sensor& sensor : device.query_sensors()) {
                for (const rs2::stream_profile& profile : sensor.get_stream_profiles()) {
                    if (profile.stream_type() != type) {
                        continue;
                    }
                    found_streams[type] = true;
                    unavailable_streams.erase(
                        std::remove(unavailable_streams.begin(), unavailable_streams.end(), type),
                        unavailable_streams.end());
                    // Written for every matching profile of any device, so out_serial can change
                    // even when the search ends false.
                    if (device.supports(RS2_CAMERA_INFO_SERIAL_NUMBER)) {
                        out_serial = device.get_info(RS2_CAMERA_INFO_SERIAL_NUMBER);
                    }
                }
            }
        }
        const bool all_found = std::all_of(found_streams.begin(), found_streams.end(),
                                           [](const auto& entry) { return entry.second; });
        if (all_found) {
            return true;
        }
    }

    for (rs2_stream type : unavailable_streams) {
        switch (type) {
            case RS2_STREAM_DEPTH:
                PrintErrorLine("The demo requires Realsense camera with DEPTH sensor");
                break;
            case RS2_STREAM_COLOR:
                PrintErrorLine("The demo requires Realsense camera with RGB sensor");
                break;
            case RS2_STREAM_FISHEYE:
            case RS2_STREAM_POSE:
                PrintErrorLine("Connect T26X and rerun the demo");
                break;
            default:
                // Reached only after the lines for any earlier types in the list have been
                // printed.
                throw std::runtime_error(
                    "The requested stream: " + std::to_string(static_cast<int>(type)) +
                    ", for the demo is not supported by connected devices!");
        }
    }
    return false;
}

}  // namespace visionmod
