// The window of depth frames behind one measurement: which frames count, when they agree, what
// it answers, and when it gives up.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "FrameWindow.h"

namespace {

using visionmod::FrameSizes;
using visionmod::FrameWindow;
using visionmod::WindowSettings;
using visionmod::WindowState;

// A depth frame as the pipeline's frame sets carry it: its number, its time stamp (6 a second)
// and what the method measured on it.
struct Shot {
    unsigned long long number;
    FrameSizes sizes;
};

double StampOf(unsigned long long number) {
    return 1000.0 + static_cast<double>(number - 1) * 1000.0 / 6;
}

FrameSizes Box(float x, float y, float z) {
    FrameSizes sizes;
    sizes.x = x;
    sizes.y = y;
    sizes.z = z;
    return sizes;
}

// Feeds the frame sets in order, as the service loop does: a set whose depth frame the window
// holds already is skipped. Returns the state after the last frame that counted and how many
// counted.
struct Fed {
    WindowState state = WindowState::kCollecting;
    int counted = 0;
};

Fed Feed(FrameWindow& window, const std::vector<Shot>& shots) {
    Fed fed;
    for (const Shot& shot : shots) {
        if (window.State() != WindowState::kCollecting) {
            break;
        }
        if (!window.Counts(shot.number)) {
            continue;
        }
        fed.state = window.Add(shot.number, StampOf(shot.number), shot.sizes);
        ++fed.counted;
    }
    return fed;
}

WindowSettings Frames(int frames) {
    WindowSettings settings;
    settings.frames = frames;
    return settings;
}

// One frame: answered exactly as it came, whatever it holds, with no reason added.
TEST(FrameWindow, OneFrameIsAnsweredAsItCame) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (const FrameSizes& sizes :
         {Box(400.25f, 299.5f, 200), Box(299.5f, 400.25f, 200), Box(0, 0, 1500), Box(nan, 3, 4)}) {
        FrameWindow window(Frames(1));
        FrameSizes flagged = sizes;
        flagged.handsDetected = true;
        ASSERT_EQ(window.Add(7, StampOf(7), flagged), WindowState::kAgreed);
        const FrameSizes answer = window.Answer();
        EXPECT_EQ(std::memcmp(&answer.x, &flagged.x, sizeof(float) * 3), 0);
        EXPECT_TRUE(answer.handsDetected);
        EXPECT_EQ(answer.reason, Reason::kNone);
    }
}

// The sets between two depth frames repeat the earlier one; the window counts each depth frame
// once, so three frames need three distinct numbers however many sets carry them.
TEST(FrameWindow, RepeatedDepthFramesCountOnce) {
    FrameWindow window(Frames(3));
    std::vector<Shot> sets;
    for (unsigned long long colour = 1; colour <= 15; ++colour) {
        const unsigned long long depth = (colour - 1) * 6 / 30 + 1;
        // Each repeat measured again would give other sizes; only the first of each counts.
        sets.push_back({depth, Box(400 + static_cast<float>(colour % 5) * 10, 300, 200)});
    }
    const Fed fed = Feed(window, sets);
    EXPECT_EQ(fed.state, WindowState::kAgreed);
    EXPECT_EQ(fed.counted, 3);
    EXPECT_EQ(window.Answer().x, 410);
    EXPECT_FALSE(window.Counts(3));
    EXPECT_TRUE(window.Counts(4));
}

// The median of each size, compared side by side whatever order each frame gave them in; the
// sides of the answer in the newest frame's order.
TEST(FrameWindow, AgreeingFramesAnswerTheMedianOfEachSize) {
    struct Case {
        const char* name;
        int frames;
        std::vector<FrameSizes> sizes;
        float x;
        float y;
        float z;
    };
    const Case cases[] = {
        {"three in order",
         3,
         {Box(401, 300, 200), Box(399, 302, 201), Box(403, 299, 199)},
         401,
         300,
         200},
        {"sides swapped between frames",
         3,
         {Box(300, 401, 200), Box(399, 302, 201), Box(299, 403, 199)},
         300,
         401,
         200},
        {"even count takes the middle two",
         4,
         {Box(400, 300, 200), Box(402, 301, 201), Box(404, 302, 202), Box(401, 303, 203)},
         401.5f,
         301.5f,
         201.5f},
        {"exactly the agreement apart",
         2,
         {Box(400, 300, 200), Box(405, 305, 205)},
         402.5f,
         302.5f,
         202.5f},
        {"nothing found in all", 3, {Box(0, 0, 0), Box(0, 0, 0), Box(0, 0, 0)}, 0, 0, 0},
    };
    for (const Case& c : cases) {
        FrameWindow window(Frames(c.frames));
        std::vector<Shot> shots;
        for (size_t i = 0; i < c.sizes.size(); ++i) {
            shots.push_back({i + 1, c.sizes[i]});
        }
        const Fed fed = Feed(window, shots);
        ASSERT_EQ(fed.state, WindowState::kAgreed) << c.name;
        const FrameSizes answer = window.Answer();
        EXPECT_EQ(answer.x, c.x) << c.name;
        EXPECT_EQ(answer.y, c.y) << c.name;
        EXPECT_EQ(answer.z, c.z) << c.name;
        EXPECT_EQ(answer.reason, Reason::kNone) << c.name;
    }
}

// A frame that disagrees keeps the window sliding: the answer comes from the newest frames that
// agree, never from a mix with the one that did not.
TEST(FrameWindow, DisagreementSlidesOnToFramesThatAgree) {
    FrameWindow window(Frames(3));
    const Fed fed = Feed(window, {{1, Box(400, 300, 200)},
                                  {2, Box(400, 300, 200)},
                                  {3, Box(400, 300, 260)},  // a hand over the box
                                  {4, Box(401, 300, 200)},
                                  {5, Box(402, 301, 201)},
                                  {6, Box(403, 302, 202)}});
    EXPECT_EQ(fed.state, WindowState::kAgreed);
    EXPECT_EQ(fed.counted, 6);
    EXPECT_EQ(window.Size(), 3u);
    EXPECT_EQ(window.Answer().x, 402);
    EXPECT_EQ(window.Answer().z, 201);
}

// Past the time limit without agreement: the newest frame as it was, flagged; no median of
// frames that disagree.
TEST(FrameWindow, SceneThatKeepsChangingGivesTheNewestFrameFlagged) {
    WindowSettings settings = Frames(3);
    settings.timeLimitMs = 1000;
    FrameWindow window(settings);
    std::vector<Shot> shots;
    for (unsigned long long n = 1; n <= 20; ++n) {
        shots.push_back({n, n % 2 == 0 ? Box(400, 300, 200) : Box(400, 300, 300)});
    }
    const Fed fed = Feed(window, shots);
    ASSERT_EQ(fed.state, WindowState::kGaveUp);
    // Frame 8 is the first more than 1000 ms after frame 1.
    EXPECT_EQ(fed.counted, 8);
    const FrameSizes answer = window.Answer();
    EXPECT_EQ(answer.z, 200);
    EXPECT_EQ(answer.x, 400);
    EXPECT_TRUE(answer.handsDetected);
    EXPECT_EQ(answer.reason, Reason::kSceneKeepsChanging);
}

// Sizes that are not numbers never agree.
TEST(FrameWindow, SizesThatAreNotNumbersNeverAgree) {
    WindowSettings settings = Frames(2);
    settings.timeLimitMs = 200;
    FrameWindow window(settings);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Fed fed =
        Feed(window, {{1, Box(nan, 300, 200)}, {2, Box(nan, 300, 200)}, {3, Box(nan, 300, 200)}});
    EXPECT_EQ(fed.state, WindowState::kGaveUp);
}

// A camera whose time stamps stand still cannot keep the window open for ever: it takes no more
// frames than could come at the fastest depth rate within the limit.
TEST(FrameWindow, StandingTimeStampsStillEndTheWindow) {
    WindowSettings settings = Frames(3);
    settings.timeLimitMs = 1000;
    FrameWindow window(settings);
    WindowState state = WindowState::kCollecting;
    int counted = 0;
    for (unsigned long long n = 1; n <= 1000 && state == WindowState::kCollecting; ++n) {
        state = window.Add(n, 5000, n % 2 == 0 ? Box(400, 300, 200) : Box(400, 300, 300));
        ++counted;
    }
    EXPECT_EQ(state, WindowState::kGaveUp);
    EXPECT_EQ(counted, 3 + 30 + 1);
}

// The hands flag of any frame stays on the answer, and so does a reason a frame gave.
TEST(FrameWindow, FlagsOfAnyAgreeingFrameStay) {
    FrameWindow window(Frames(3));
    FrameSizes handsInFirst = Box(400, 300, 200);
    handsInFirst.handsDetected = true;
    FrameSizes reasonInSecond = Box(400, 300, 200);
    reasonInSecond.reason = Reason::kTooLittleDepth;
    Feed(window, {{1, handsInFirst}, {2, reasonInSecond}, {3, Box(400, 300, 200)}});
    ASSERT_EQ(window.State(), WindowState::kAgreed);
    EXPECT_TRUE(window.Answer().handsDetected);
    EXPECT_EQ(window.Answer().reason, Reason::kTooLittleDepth);
}

}  // namespace
