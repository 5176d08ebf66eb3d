/*
 * Turns a result's picture file into the format the log keeps. FormatOfBytes tells PNG from JPEG
 * by the leading signature bytes alone. Transcode uses it to pass bytes already in the wanted
 * format through untouched, and otherwise decodes and re-encodes them with OpenCV. Every failure
 * ends in an empty kNone picture with a reason in `why`, never an exception.
 */
#include "PictureTranscode.h"

#include <opencv2/imgcodecs.hpp>

namespace stationresults {

std::optional<PictureFormat> FormatOfBytes(const std::vector<std::uint8_t>& bytes) {
    // This is the eight-byte PNG file signature, and a buffer shorter than it cannot match.
    static const std::uint8_t kPng[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (bytes.size() >= sizeof kPng &&
        std::equal(std::begin(kPng), std::end(kPng), bytes.begin())) {
        return PictureFormat::kPng;
    }
    // This is the JPEG start-of-image marker followed by the 0xFF that opens the next marker.
    if (bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF) {
        return PictureFormat::kJpeg;
    }
    return std::nullopt;
}

Picture Transcode(const std::vector<std::uint8_t>& source, PictureFormat wanted, int jpegQuality,
                  std::string& why) {
    // `why` is left untouched here, so a kNone result with no reason means no picture was wanted.
    if (wanted == PictureFormat::kNone) {
        return {};
    }
    const std::optional<PictureFormat> format = FormatOfBytes(source);
    if (!format) {
        why = "the picture file is neither PNG nor JPEG";
        return {};
    }
    // Matching bytes are returned as they are, so jpegQuality only takes effect when a PNG is
    // converted to JPEG.
    if (*format == wanted) {
        return Picture{wanted, source};
    }
    // The image library throws for what it cannot handle; a result is recorded without its
    // picture rather than not at all.
    try {
        const cv::Mat picture = cv::imdecode(source, cv::IMREAD_UNCHANGED);
        if (picture.empty()) {
            why = "the picture file cannot be decoded";
            return {};
        }
        std::vector<uchar> encoded;
        const bool jpeg = wanted == PictureFormat::kJpeg;
        const std::vector<int> parameters =
            jpeg ? std::vector<int>{cv::IMWRITE_JPEG_QUALITY, jpegQuality} : std::vector<int>{};
        if (!cv::imencode(jpeg ? ".jpg" : ".png", picture, encoded, parameters)) {
            why = "the picture cannot be encoded";
            return {};
        }
        return Picture{wanted, std::vector<std::uint8_t>(encoded.begin(), encoded.end())};
    } catch (const cv::Exception& error) {
        why = std::string("the picture cannot be converted: ") + error.what();
        return {};
    }
}

}  // namespace stationresults
