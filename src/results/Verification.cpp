/*
 * Checks a log that has already been read against a trusted public key, as pure functions with no
 * I/O. CheckLog tests the log's named key and the anchor's signature, ChainWalk takes the records
 * in order and hands each one to CheckRecord, and CheckPicture tests each stored picture against
 * its record. Each check returns nothing on success, or the failing record's ID with a sentence;
 * log-wide failures use ID 0. ChainWalk's state is the next expected ID and the chain hash before
 * it, seeded from the anchor.
 */
#include "Verification.h"

#include <string>

namespace stationresults {

namespace {

VerifyFailure Failure(std::int64_t id, const std::string& what) {
    return {id, what};
}

}  // namespace

std::optional<VerifyFailure> CheckLog(const LogIdentity& identity, const Anchor& anchor,
                                      const PublicKey& key) {
    // The key is compared first, so a log made with another key reports that instead of a bad
    // anchor signature.
    if (identity.publicKey != key) {
        return Failure(0, "the log names the key " + Hex(identity.publicKey) + ", not " + Hex(key));
    }
    if (!VerifySignature(key, AnchorSignedMessage(identity.databaseId, anchor), anchor.signature)) {
        return Failure(0, "the anchor (records pruned up to " + std::to_string(anchor.recordId) +
                              ") is not signed by the key");
    }
    return std::nullopt;
}

std::optional<VerifyFailure> CheckRecord(const Digest& previous, const Record& record,
                                         const PublicKey& key) {
    // The hash is recomputed from the previous hash and this record's canonical content, so a
    // change to either record shows here.
    if (ChainHash(previous, CanonicalContent(record)) != record.chainHash) {
        return Failure(record.id,
                       "its content, or the record before it, does not give its chain hash");
    }
    // Only the chain hash is signed, so the content is covered through the hash checked just
    // above.
    if (!VerifySignature(key, RecordSignedMessage(record.chainHash), record.signature)) {
        return Failure(record.id, "its signature does not verify with the key");
    }
    return std::nullopt;
}

std::optional<VerifyFailure> CheckPicture(const Record& record, const Anchor& anchor,
                                          const std::uint8_t* data, std::size_t size,
                                          PictureCheck& outcome) {
    outcome = PictureCheck::kNone;
    if (record.picture.format == PictureFormat::kNone) {
        // A record without a picture must have no stored data.
        if (data != nullptr) {
            return Failure(record.id, "a picture is stored for a record without one");
        }
        return std::nullopt;
    }
    if (data == nullptr) {
        // Missing pictures are allowed up to the anchor's picture ID: with pictureId 40, a missing
        // picture for record 38 is kPruned and one for record 41 is a failure.
        if (record.id <= anchor.pictureId) {
            outcome = PictureCheck::kPruned;
            return std::nullopt;
        }
        return Failure(record.id, "its picture is missing");
    }
    // Set before comparing, so a mismatch is still reported as checked.
    outcome = PictureCheck::kChecked;
    // A size mismatch or missing digest short-circuits before hashing.
    if (static_cast<std::int64_t>(size) != record.picture.bytes || !record.picture.sha256 ||
        Sha256(data, size) != *record.picture.sha256) {
        return Failure(record.id, "its picture does not match its digest");
    }
    return std::nullopt;
}

// With the anchor at record 100, the first record must be 101 and must link to the anchor's chain
// hash.
ChainWalk::ChainWalk(const Anchor& anchor, const PublicKey& key)
    : key_(key), expectedId_(anchor.recordId + 1), previous_(anchor.chainHash) {}

std::optional<VerifyFailure> ChainWalk::Next(const Record& record) {
    if (record.id != expectedId_) {
        // A lower ID is a repeat or out of order. A higher ID is a gap, reported at the expected
        // ID: expecting 101 and reading 103 fails at 101. The walk does not advance on any
        // failure.
        if (record.id < expectedId_) {
            return Failure(record.id,
                           "it stands where record " + std::to_string(expectedId_) + " should");
        }
        return Failure(expectedId_,
                       "it is missing (the next record is " + std::to_string(record.id) + ")");
    }
    if (std::optional<VerifyFailure> failure = CheckRecord(previous_, record, key_)) {
        return failure;
    }
    // Advances only after the record passed, so the next record links to this one.
    previous_ = record.chainHash;
    ++expectedId_;
    return std::nullopt;
}

}  // namespace stationresults
