// Picture files: the bytes of cv::imwrite, each encoding done once, and every file put in place
// whole, never through a link.
#include "PictureFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "TestSupport.h"

namespace {

using visionmod::PictureFile;
using visionmod::WritePicture;
using visionmod::WritePictures;

// A picture that compresses as badly as a camera's: flat areas under sensor noise.
cv::Mat Textured(cv::Size size, int seed) {
    cv::Mat picture(size, CV_8UC3, cv::Scalar(118, 118, 118));
    cv::rectangle(picture,
                  cv::Rect(size.width / 4, size.height / 4, size.width / 2, size.height / 2),
                  cv::Scalar(108, 154, 196), cv::FILLED);
    cv::Mat noise(size, CV_8UC3);
    cv::theRNG().state = static_cast<uint64_t>(seed);
    cv::randn(noise, cv::Scalar::all(0), cv::Scalar::all(6));
    picture += noise;
    return picture;
}

std::string ImwriteBytes(const std::string& path, const cv::Mat& picture) {
    EXPECT_TRUE(cv::imwrite(path, picture)) << path;
    return testsupport::ReadFile(path);
}

std::vector<std::string> Entries(const std::string& directory) {
    std::vector<std::string> names;
    DIR* dir = opendir(directory.c_str());
    for (dirent* entry = readdir(dir); entry != nullptr; entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

TEST(PictureFiles, WrittenInTheFormatOfTheExtension) {
    testsupport::TempDir dir;
    cv::Mat picture = cv::Mat::zeros(40, 60, CV_8UC3);
    cv::rectangle(picture, cv::Rect(10, 10, 20, 15), cv::Scalar(0, 0, 255), cv::FILLED);
    for (const char* name : {"photo.png", "photo.bmp", "dir.with.dots/photo.png"}) {
        mkdir((dir / "dir.with.dots").c_str(), 0755);
        const std::string path = dir / name;
        ASSERT_TRUE(WritePicture(path, picture)) << name;
        const cv::Mat read = cv::imread(path, cv::IMREAD_UNCHANGED);
        ASSERT_FALSE(read.empty()) << name;
        EXPECT_EQ(cv::norm(read, picture, cv::NORM_INF), 0) << name;
    }
    EXPECT_EQ(testsupport::ReadFile(dir / "photo.bmp").substr(0, 2), "BM");
    struct stat status {};
    ASSERT_EQ(stat((dir / "photo.png").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0644u);
}

// The set of a measurement (one picture at two paths, another at a third) and the same picture in
// other formats: each file holds exactly what cv::imwrite writes for it.
TEST(PictureFiles, BytesAreThoseOfImwrite) {
    testsupport::TempDir dir;
    const cv::Mat color = Textured({320, 180}, 1);
    const cv::Mat depth = Textured({320, 180}, 2);
    const std::vector<PictureFile> files = {{dir / "ColorImage.png", &color},
                                            {dir / "DepthImage.png", &depth},
                                            {dir / "photo.png", &color},
                                            {dir / "photo.jpg", &color},
                                            {dir / "photo.bmp", &color}};
    EXPECT_EQ(WritePictures(files), std::vector<bool>(files.size(), true));
    for (const PictureFile& file : files) {
        EXPECT_EQ(testsupport::ReadFile(file.path),
                  ImwriteBytes(dir / ("imwrite-" + file.path.substr(dir.path().size() + 1)),
                               *file.picture))
            << file.path;
    }
    EXPECT_EQ(testsupport::ReadFile(dir / "ColorImage.png"),
              testsupport::ReadFile(dir / "photo.png"));
    EXPECT_NE(testsupport::ReadFile(dir / "ColorImage.png"),
              testsupport::ReadFile(dir / "DepthImage.png"));
}

TEST(PictureFiles, NeverWrittenThroughALink) {
    testsupport::TempDir dir;
    const std::string victim = dir / "victim";
    testsupport::WriteFile(victim, "precious");
    const std::string path = dir / "ColorImage.png";
    ASSERT_EQ(symlink(victim.c_str(), path.c_str()), 0);
    ASSERT_TRUE(WritePicture(path, cv::Mat::zeros(8, 8, CV_8UC3)));
    EXPECT_EQ(testsupport::ReadFile(victim), "precious");
    struct stat status {};
    ASSERT_EQ(lstat(path.c_str(), &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode));
    EXPECT_FALSE(cv::imread(path).empty());
}

// A failed write reports false and leaves nothing behind: no temporary file, and whatever stood
// at the path stays.
TEST(PictureFiles, FailureIsReportedAndLeavesNothingBehind) {
    testsupport::TempDir dir;
    const cv::Mat picture = cv::Mat::zeros(8, 8, CV_8UC3);
    EXPECT_FALSE(WritePicture(dir / "missing/photo.png", picture));
    // A non-empty directory at the path cannot be replaced by the rename.
    ASSERT_EQ(mkdir((dir / "photo.png").c_str(), 0755), 0);
    testsupport::WriteFile(dir / "photo.png/kept", "x");
    EXPECT_FALSE(WritePicture(dir / "photo.png", picture));
    EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"photo.png"});
    EXPECT_EQ(testsupport::ReadFile(dir / "photo.png/kept"), "x");
}

TEST(PictureFiles, PathWithoutAKnownExtensionThrowsAsTheImageLibraryDoes) {
    testsupport::TempDir dir;
    const cv::Mat picture = cv::Mat::zeros(8, 8, CV_8UC3);
    EXPECT_THROW(WritePicture(dir / "photo", picture), cv::Exception);
    EXPECT_THROW(WritePicture(dir / "photo.unknown", picture), cv::Exception);
    // In a set, the files before the unknown one are written and those after it are not.
    EXPECT_THROW(WritePictures({{dir / "first.png", &picture},
                                {dir / "photo.unknown", &picture},
                                {dir / "last.png", &picture}}),
                 cv::Exception);
    EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"first.png"});
}

// A client reading the picture while it is rewritten finds it every time, whole: the old picture
// or the new one, never a part of either.
TEST(PictureFiles, ReaderNeverSeesAPartialOrMissingPicture) {
    testsupport::TempDir dir;
    const std::string path = dir / "photo.png";
    const cv::Mat pictures[2] = {Textured({640, 360}, 3), Textured({640, 360}, 4)};
    std::vector<uchar> encoded[2];
    cv::imencode(".png", pictures[0], encoded[0]);
    cv::imencode(".png", pictures[1], encoded[1]);
    const std::string expected[2] = {std::string(encoded[0].begin(), encoded[0].end()),
                                     std::string(encoded[1].begin(), encoded[1].end())};
    ASSERT_TRUE(WritePicture(path, pictures[0]));

    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 1; i <= 60; ++i) {
            EXPECT_TRUE(WritePicture(path, pictures[i % 2]));
        }
        done = true;
    });
    int reads = 0;
    int missing = 0;
    int partial = 0;
    while (!done || reads < 100) {
        const int fd = open(path.c_str(), O_RDONLY);
        if (fd < 0) {
            ++missing;
            continue;
        }
        std::string content;
        char buffer[64 * 1024];
        for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) {
            content.append(buffer, static_cast<size_t>(n));
        }
        close(fd);
        ++reads;
        partial += content == expected[0] || content == expected[1] ? 0 : 1;
    }
    writer.join();
    EXPECT_EQ(missing, 0);
    EXPECT_EQ(partial, 0) << "of " << reads << " reads";
    EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"photo.png"});
}

}  // namespace
