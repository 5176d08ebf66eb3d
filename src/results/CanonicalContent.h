// What exactly is hashed and signed: the canonical content of a record, the chain hash, and the
// messages that the station's Ed25519 key signs. Pure functions; anyone who wants to check the log
// without this library can rebuild these bytes from this description.
//
// Canonical content of a record (format 1): the 17 bytes "boxstation-result", a zero byte, the
// format byte 0x01, then each field below in this order, each as a type byte and its value:
//   'i' an integer: 8 bytes, two's complement, big-endian (booleans 0 or 1);
//   'f' a number: the 8 bytes of its IEEE-754 binary64 value, big-endian (-0 is stored as +0);
//   's' a text, 'b' a byte string: its length in 4 bytes big-endian, then its bytes;
//   'n' no value (a NULL column).
//  1 id i               12 empty_y i            23 detail s
//  2 utc_ms i           13 empty_z i            24 settings_sha256 b (32 bytes)
//  3 monotonic_ns i     14 empty_w i            25 software_version s
//  4 kind s             15 no_lidar i           26 camera_serial s
//  5 status i or n      16 no_scales i          27 measurements i
//  6 x f or n           17 reason i             28 calibrations i
//  7 y f or n           18 weight_reason i      29 configuration_changes i
//  8 z f or n           19 method s             30 picture_format s
//  9 w f or n           20 frames i             31 picture_sha256 b (32 bytes) or n
// 10 hands_detected i   21 parameters s         32 picture_bytes i
// 11 empty_x i          22 changes s
// The names are the columns of the table "records" (ResultsSchema.cpp), which hold the same values.
//
// The chain: chain_hash(record) = SHA-256(chain_hash(previous record) || canonical content).
// The first record's "previous" is the genesis hash, SHA-256("boxstation-genesis" || 0x00 ||
// database_id), database_id being the 16 random bytes the log was created with; after pruning it
// is the chain hash of the last pruned record, kept in the signed anchor.
//
// Signatures (Ed25519, detached, over the message):
//   a record: "boxstation-record" || 0x00 || chain_hash;
//   the anchor: "boxstation-anchor" || 0x00 || database_id || 'i' record_id || 'b' chain_hash ||
//               'i' picture_id || 'i' utc_ms, encoded as above.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ResultRecord.h"

namespace stationresults {

inline constexpr std::uint8_t kContentFormat = 1;

using Bytes = std::vector<std::uint8_t>;

// What the log keeps to verify its oldest record after pruning: the last pruned record's ID and
// chain hash, and the highest ID whose picture has been pruned (every older one is gone too).
struct Anchor {
    std::int64_t recordId = 0;
    Digest chainHash{};
    std::int64_t pictureId = 0;
    std::int64_t utcMs = 0;
    Signature signature{};
};

// The canonical content of `record` (its chain hash and signature are not part of it).
Bytes CanonicalContent(const Record& record);

Digest Sha256(const std::uint8_t* data, std::size_t size);
Digest Sha256(const Bytes& bytes);

Digest GenesisHash(const Bytes& databaseId);
Digest ChainHash(const Digest& previous, const Bytes& canonicalContent);

Bytes RecordSignedMessage(const Digest& chainHash);
Bytes AnchorSignedMessage(const Bytes& databaseId, const Anchor& anchor);

// Lower-case hexadecimal, and back (nothing when the text is not exactly that many bytes' hex).
std::string Hex(const std::uint8_t* data, std::size_t size);
template <std::size_t N>
std::string Hex(const std::array<std::uint8_t, N>& bytes) {
    return Hex(bytes.data(), N);
}
bool FromHex(const std::string& text, std::uint8_t* out, std::size_t size);

}  // namespace stationresults
