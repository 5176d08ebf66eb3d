// The checks behind ResultsReader::VerifyAll and VerifyRecord, as pure functions of what was read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "CanonicalContent.h"
#include "ResultsReader.h"

namespace stationresults {

// The log as a whole: it names the trusted key, and its anchor is signed by it.
std::optional<VerifyFailure> CheckLog(const LogIdentity& identity, const Anchor& anchor,
                                      const PublicKey& key);

// One record: its content and `previous` (the chain hash before it) give its chain hash, and its
// signature verifies with `key`.
std::optional<VerifyFailure> CheckRecord(const Digest& previous, const Record& record,
                                         const PublicKey& key);

enum class PictureCheck { kNone, kChecked, kPruned };

// The record's picture: `data` (null when no picture is stored for it) matches its digest and
// size; a picture may be missing only when the anchor says it was pruned.
std::optional<VerifyFailure> CheckPicture(const Record& record, const Anchor& anchor,
                                          const std::uint8_t* data, std::size_t size,
                                          PictureCheck& outcome);

// Walks the records in ascending ID order from the anchor.
class ChainWalk {
  public:
    ChainWalk(const Anchor& anchor, const PublicKey& key);
    // The next record as read; `expected` ID order, link and signature.
    std::optional<VerifyFailure> Next(const Record& record);

  private:
    PublicKey key_;
    std::int64_t expectedId_;
    Digest previous_;
};

}  // namespace stationresults
