// Which scales replies count: plausible alone, and confirmed by the reply that follows.
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "ReplyCheck.h"

namespace {

using scalesmod::Reply;
using scalesmod::ReplyFilter;

constexpr float kCapacity = 300;

TEST(ReplyCheck, OnlyRepliesTheScalesCanSendArePlausible) {
    const struct {
        Reply reply;
        const char* refusal;  // nullptr when plausible
    } cases[] = {
        {{0xA0, 0x00, 0xE2, 0x04, 0x00}, nullptr},  // 1.25 kg in grams
        {{0xA0, 0x01, 0x7D, 0x00, 0x00}, nullptr},
        {{0xA0, 0x04, 0x10, 0x27, 0x80}, nullptr},  // -100 kg
        {{0x20, 0x05, 0x05, 0x00, 0x00}, nullptr},  // unsettled
        {{0x80, 0x06, 0x05, 0x00, 0x00}, nullptr},  // neither indication
        // A zero weight carries no meaningful code.
        {{0xC0, 0x13, 0x00, 0x00, 0x00}, nullptr},
        {{0xA0, 0x02, 0x05, 0x00, 0x00}, "discreteness code 2 is not one the scales define"},
        {{0xA0, 0x07, 0x05, 0x00, 0x00}, "discreteness code 7 is not one the scales define"},
        // The simulator's garbage, as much of it as a reply holds.
        {{0xFF, 0x13, 0x37, 0xFF, 0xFF}, "discreteness code 19 is not one the scales define"},
        {{0xE0, 0x00, 0x00, 0x00, 0x00}, "zero and weight indication both set"},
        {{0xC0, 0x00, 0xE8, 0x03, 0x00}, "zero indication with a weight of 1 kg"},
        // The capacity holds either way; exactly at it is still plausible.
        {{0xA0, 0x00, 0xE0, 0x93, 0x04}, nullptr},  // 300 kg
        {{0xA0, 0x00, 0xE1, 0x93, 0x04}, "300.001 kg is beyond the capacity of 300 kg"},
        {{0xA0, 0x04, 0xA0, 0x86, 0x81}, "-1000 kg is beyond the capacity of 300 kg"},
    };
    for (const auto& c : cases) {
        const auto refusal = scalesmod::ImplausibleReply(c.reply, kCapacity);
        const std::string bytes = testing::PrintToString(c.reply);
        if (c.refusal == nullptr) {
            EXPECT_FALSE(refusal) << bytes << ": " << *refusal;
        } else {
            EXPECT_EQ(refusal.value_or("plausible"), c.refusal) << bytes;
        }
    }
}

// Replies go in one per request; what comes out is the reply before, once the next confirms it.
TEST(ReplyCheck, AReplyCountsOnlyWhenTheNextConfirmsIt) {
    const Reply settled1000 = {0xA0, 0x00, 0xE8, 0x03, 0x00};
    const Reply settled1003 = {0xA0, 0x00, 0xEB, 0x03, 0x00};
    const Reply settled1004 = {0xA0, 0x00, 0xEC, 0x03, 0x00};
    const Reply moving2000 = {0x20, 0x00, 0xD0, 0x07, 0x00};
    const Reply moving1000 = {0x20, 0x00, 0xE8, 0x03, 0x00};
    const Reply settledIn10g = {0xA0, 0x04, 0x64, 0x00, 0x00};  // 1 kg in tens of grams
    const Reply zero = {0xC0, 0x13, 0x00, 0x00, 0x00};
    const Reply settled3g = {0xA0, 0x00, 0x03, 0x00, 0x00};
    const Reply garbage = {0xFF, 0x13, 0x37, 0xFF, 0xFF};
    const std::nullopt_t none = std::nullopt;
    const struct {
        const char* name;
        std::vector<Reply> replies;
        std::vector<std::optional<Reply>> out;
        const char* lastRefusal;  // "" when the last reply refused nothing
    } cases[] = {
        {"settled, within three divisions",
         {settled1000, settled1003, settled1000},
         {none, settled1000, settled1003},
         ""},
        {"settled, four divisions apart",
         {settled1000, settled1004},
         {none, none},
         "a settled 1 kg followed by 1.004 kg"},
        {"the later of a disagreeing pair waits for its own next",
         {settled1000, settled1004, settled1004},
         {none, none, settled1004},
         ""},
        {"a load still moving is confirmed by any plausible next",
         {moving2000, moving1000, settled1000},
         {none, moving2000, moving1000},
         ""},
        {"a settled load that starts to move is not",
         {settled1000, moving2000},
         {none, none},
         "a settled 1 kg followed by 2 kg"},
        {"another division",
         {moving1000, settledIn10g},
         {none, none},
         "discreteness code 0 followed by 4"},
        {"a zero weight counts in any division",
         {zero, settled3g, zero},
         {none, zero, settled3g},
         ""},
        {"an implausible reply confirms nothing and is confirmed by nothing",
         {settled1000, garbage, settled1000, settled1000},
         {none, none, none, settled1000},
         ""},
    };
    for (const auto& c : cases) {
        ReplyFilter filter(kCapacity);
        std::string refusal;
        for (size_t i = 0; i < c.replies.size(); ++i) {
            EXPECT_EQ(filter.take(c.replies[i], refusal), c.out[i]) << c.name << ", reply " << i;
        }
        EXPECT_EQ(refusal, c.lastRefusal) << c.name;
    }

    // A request without a whole reply leaves the reply before it unconfirmed.
    ReplyFilter filter(kCapacity);
    std::string refusal;
    EXPECT_FALSE(filter.take(settled1000, refusal));
    filter.forget();
    EXPECT_FALSE(filter.take(settled1000, refusal));
    EXPECT_EQ(filter.take(settled1000, refusal), settled1000);
}

// What the attack on the station fed it: random bytes, read five at a time, billed in tonnes.
TEST(ReplyCheck, RandomBytesNeverCount) {
    std::mt19937 random(17);
    std::uniform_int_distribution<int> byte(0, 255);
    ReplyFilter filter(kCapacity);
    std::string refusal;
    int plausible = 0;
    int confirmed = 0;
    for (int reply = 0; reply < 200000; ++reply) {
        Reply bytes;
        for (unsigned char& value : bytes) {
            value = static_cast<unsigned char>(byte(random));
        }
        plausible += scalesmod::ImplausibleReply(bytes, kCapacity) ? 0 : 1;
        confirmed += filter.take(bytes, refusal) ? 1 : 0;
    }
    EXPECT_EQ(confirmed, 0);
    // A few pass alone: the pairing is what keeps them out.
    EXPECT_GT(plausible, 0);
}

}  // namespace
