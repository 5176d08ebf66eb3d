// Picture files: encoded as cv::imwrite encodes them (no encoder parameters) and put in place
// whole, so that a reader of the path always finds a complete picture, the old or the new.
#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace visionmod {

// Writes `bytes` to a fresh temporary file in the directory of `path` (created exclusively, so
// never through a link) and renames it onto `path`, replacing whatever stood there, a link
// included. False when it could not, with errno set; no temporary file is left behind then.
bool PublishFile(const std::string& path, const std::vector<uchar>& bytes);

// Encodes `picture` in the format named by the path's extension and publishes it. False when
// the file could not be written; an extension without an encoder throws, as the image library
// does.
bool WritePicture(const std::string& path, const cv::Mat& picture);

// One file of a set written together.
struct PictureFile {
    std::string path;
    const cv::Mat* picture;
};

// Writes every file of the set, in order, each as WritePicture does. A picture is encoded once
// per format however many files show it, and the distinct encodings run at the same time on
// separate threads. The result tells, per file, whether it was written. An extension without
// an encoder throws when its file's turn comes, the files before it being written.
std::vector<bool> WritePictures(const std::vector<PictureFile>& files);

}  // namespace visionmod
