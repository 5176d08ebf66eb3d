// The picture of a result in the format the log keeps: the core's picture file (PhotoPath, as the
// vision module wrote it) as it is when it is already in that format, otherwise decoded and
// encoded again.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ResultRecord.h"

namespace stationresults {

// The format of encoded picture bytes, by their signature; nothing for anything else.
std::optional<PictureFormat> FormatOfBytes(const std::vector<std::uint8_t>& bytes);

// `source` (a PNG or JPEG file's bytes) as `wanted`; JPEG at `jpegQuality` (1 to 100). A picture
// of format kNone when `wanted` is kNone, or `why` says why it could not be made (bytes that are
// no picture).
Picture Transcode(const std::vector<std::uint8_t>& source, PictureFormat wanted, int jpegQuality,
                  std::string& why);

}  // namespace stationresults
