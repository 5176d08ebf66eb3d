// Documents are put in place whole: a reader of the response file sees the previous document or
// the next one, never a part; something planted at the temporary path costs a document at most.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include "Documents.h"
#include "ExchangeFiles.h"
#include "TestSupport.h"

namespace {

using servermod::json;

TEST(ExchangeFiles, AReaderNeverSeesAPartialDocument) {
    testsupport::TempDir dir;
    const std::string path = dir / "response.json";
    const std::string temporary = dir / "response.json.tmp";
    constexpr int kDocuments = 400;

    std::atomic<bool> writing{true};
    int reads = 0;
    int partial = 0;
    int missing = 0;
    std::string example;
    std::thread reader([&] {
        bool seen = false;
        while (writing) {
            std::ifstream in(path, std::ios::binary);
            if (!in) {
                // Once there, the file must never be absent, not even for a moment.
                missing += seen ? 1 : 0;
                continue;
            }
            seen = true;
            std::ostringstream content;
            content << in.rdbuf();
            const std::string text = content.str();
            ++reads;
            const bool whole = !text.empty() && text.back() == '\n' &&
                               json::accept(text.substr(0, text.size() - 1));
            if (!whole) {
                ++partial;
                example = text.substr(0, 80);
            }
        }
    });

    for (int n = 0; n < kDocuments; ++n) {
        // Sizes vary from a few bytes to tens of kilobytes, so a torn write would show.
        json document = {{"N", n},
                         {"PAD", std::string(static_cast<size_t>(n * 7919 % 60000), 'p')}};
        ASSERT_EQ(servermod::PublishDocument(temporary, path, servermod::Serialise(document)),
                  servermod::Publication::Placed);
    }
    writing = false;
    reader.join();

    EXPECT_GT(reads, 0);
    EXPECT_EQ(partial, 0) << "for example: " << example;
    EXPECT_EQ(missing, 0);
    EXPECT_EQ(json::parse(testsupport::ReadFile(path)).at("N"), kDocuments - 1);
    EXPECT_FALSE(testsupport::FileExists(temporary));
}

// Another user of a shared exchange folder keeps planting a link at the temporary path, so that
// it is often there again between the removal and the exclusive creation. No document is ever
// written through it, and losing that race only ever costs the one document.
TEST(ExchangeFiles, ALinkPlantedOverAndOverAtTheTemporaryPathNeverEndsPublishing) {
    testsupport::TempDir dir;
    const std::string path = dir / "response.json";
    const std::string temporary = dir / "response.json.tmp";
    const std::string victim = dir / "victim";
    testsupport::WriteFile(victim, "precious");

    std::atomic<bool> planting{true};
    std::thread planter([&] {
        while (planting) {
            (void)symlink(victim.c_str(), temporary.c_str());
        }
    });
    int placed = 0;
    int notWritten = 0;
    for (int n = 0; n < 2000; ++n) {
        const std::string document = servermod::Serialise(json{{"N", n}});
        const servermod::Publication result = servermod::PublishDocument(temporary, path, document);
        if (result == servermod::Publication::Placed) {
            ++placed;
            // The planter may not touch the document itself, only the temporary path.
            EXPECT_EQ(testsupport::ReadFile(path), document);
            continue;
        }
        ASSERT_EQ(result, servermod::Publication::NotWritten) << "errno " << errno;
        EXPECT_EQ(errno, EEXIST);
        ++notWritten;
    }
    planting = false;
    planter.join();

    EXPECT_GT(placed, 0);
    EXPECT_EQ(testsupport::ReadFile(victim), "precious");
    std::cout << "planted link: " << placed << " documents placed, " << notWritten
              << " lost the race twice" << std::endl;
}

}  // namespace
