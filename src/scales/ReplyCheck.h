// Whether a scales reply can come from the scales at all, and whether replies in a row show one
// load: random bytes on the line, or a device that is not our scales, pass neither.
#pragma once

#include <array>
#include <optional>
#include <string>

namespace scalesmod {

inline constexpr int kReplySize = 5;
using Reply = std::array<unsigned char, kReplySize>;

// A settled load shows the same count, give or take the odd division; settled replies in a row
// that differ by more than this show no one load.
inline constexpr int kAgreeingDivisions = 3;

// Why the reply alone cannot come from the scales, or nothing: its discreteness code is not one
// the scales define, its zero and weight indications contradict each other or its weight, or
// its weight lies beyond the capacity either way.
std::optional<std::string> ImplausibleReply(const Reply& reply, float capacityKg);

// Why `later` cannot be the reply that follows `earlier` on the same scales, or nothing. Both
// must count in the same division (a zero weight counts in any); when `earlier` is settled,
// their weights must also lie within kAgreeingDivisions of each other. A load that is still
// moving differs from one reply to the next by nature, and an unsettled reply is never weighed.
std::optional<std::string> Disagreement(const Reply& earlier, const Reply& later);

// The signed weight that a reply shows, settled or not, in kilograms.
float ShownKilograms(const Reply& reply);

// Lets a reply through only once the reply to the next request has confirmed it.
class ReplyFilter {
  public:
    explicit ReplyFilter(float capacityKg);

    // Takes the reply to the latest request and returns the one before it if this one confirms
    // it. `refusal` is set to why a reply was refused, and left empty when this one only waits
    // for the next.
    std::optional<Reply> take(const Reply& reply, std::string& refusal);
    // A request went without a whole reply: the reply before it has no next one to agree with.
    void forget();

  private:
    float capacityKg;
    std::optional<Reply> waiting;
};

}  // namespace scalesmod
