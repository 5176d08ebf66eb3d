/*
 * Produces the exact bytes that are hashed and signed for the result log. A private Encoder
 * accumulates a byte vector that begins with a domain string and a zero byte, then appends values
 * tagged 'i', 'f', 's', 'b' or 'n'. CanonicalContent walks a record's fields in a fixed order.
 * ChainHash links each record's content to the previous digest, with the genesis hash derived from
 * the database ID as the first link. The signed messages and the anchor use their own domain
 * strings, and Hex/FromHex convert digests to and from text.
 */
#include "CanonicalContent.h"

#include <sodium.h>

#include <cstring>
#include <stdexcept>

namespace stationresults {

namespace {

// Appends values in the encoding described in the header.
class Encoder {
  public:
    // Each message kind starts with a different domain string and a zero byte, so bytes built for
    // one kind cannot equal those of another kind.
    explicit Encoder(const char* domain) {
        Raw(reinterpret_cast<const std::uint8_t*>(domain), std::strlen(domain));
        bytes_.push_back(0);
    }

    void Byte(std::uint8_t value) { bytes_.push_back(value); }
    void Integer(std::int64_t value) {
        Byte('i');
        // The cast keeps the two's-complement bits: -1 becomes 'i' followed by eight 0xFF bytes.
        BigEndian(static_cast<std::uint64_t>(value), 8);
    }
    void Number(std::optional<double> value) {
        if (!value) {
            Byte('n');
            return;
        }
        // +0 and -0 are the same size; the database keeps an integral value as an integer and
        // would hand -0 back as +0.
        const double number = *value == 0 ? 0.0 : *value;
        std::uint64_t bits = 0;
        // memcpy copies the bit pattern without aliasing issues; 1.0 gives 0x3FF0000000000000,
        // written as 3F F0 00 00 00 00 00 00.
        std::memcpy(&bits, &number, sizeof bits);
        Byte('f');
        BigEndian(bits, 8);
    }
    void Text(const std::string& text) {
        Byte('s');
        Sized(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    }
    void Blob(const std::uint8_t* data, std::size_t size) {
        Byte('b');
        Sized(data, size);
    }
    void Null() { Byte('n'); }
    void Raw(const std::uint8_t* data, std::size_t size) {
        bytes_.insert(bytes_.end(), data, data + size);
    }

    // Moves the buffer out, so each encoder yields one message.
    Bytes Take() { return std::move(bytes_); }

  private:
    void BigEndian(std::uint64_t value, int width) {
        // Most significant byte first: for width 4 and value 5, the shifts 24, 16, 8 and 0 give 00
        // 00 00 05.
        for (int shift = (width - 1) * 8; shift >= 0; shift -= 8) {
            bytes_.push_back(static_cast<std::uint8_t>(value >> shift));
        }
    }
    void Sized(const std::uint8_t* data, std::size_t size) {
        // The length prefix has four bytes, so a longer field cannot be encoded and is refused.
        if (size > 0xFFFFFFFFu) {
            throw std::length_error("a record field longer than 4 GB");
        }
        BigEndian(size, 4);
        Raw(data, size);
    }

    Bytes bytes_;
};

}  // namespace

// The order below must match the header's table; changing it or any encoding changes every
// record's content and so every chain hash after it.
Bytes CanonicalContent(const Record& record) {
    const RecordContent& c = record.content;
    Encoder out("boxstation-result");
    out.Byte(kContentFormat);
    out.Integer(record.id);
    out.Integer(c.utcMs);
    out.Integer(c.monotonicNs);
    out.Text(KindName(c.kind));
    if (c.status) {
        // A known status is encoded as the integer 1 or 0, and an unknown one as 'n', matching a
        // NULL column.
        out.Integer(*c.status ? 1 : 0);
    } else {
        out.Null();
    }
    out.Number(c.x);
    out.Number(c.y);
    out.Number(c.z);
    out.Number(c.w);
    // The seven flags in table order, fields 10 to 16.
    for (const bool flag : {c.flags.handsDetected, c.flags.emptyX, c.flags.emptyY, c.flags.emptyZ,
                            c.flags.emptyW, c.flags.noLidar, c.flags.noScales}) {
        out.Integer(flag ? 1 : 0);
    }
    out.Integer(c.reason);
    out.Integer(c.weightReason);
    out.Text(c.method);
    out.Integer(c.frames);
    out.Text(c.parameters);
    out.Text(c.changes);
    out.Text(c.detail);
    out.Blob(c.settingsSha256.data(), c.settingsSha256.size());
    out.Text(c.softwareVersion);
    out.Text(c.cameraSerial);
    out.Integer(record.counters.measurements);
    out.Integer(record.counters.calibrations);
    out.Integer(record.counters.configurationChanges);
    out.Text(PictureFormatName(record.picture.format));
    // A record without a picture digest stores 'n' here instead of a 32-byte blob.
    if (record.picture.sha256) {
        out.Blob(record.picture.sha256->data(), record.picture.sha256->size());
    } else {
        out.Null();
    }
    out.Integer(record.picture.bytes);
    return out.Take();
}

Digest Sha256(const std::uint8_t* data, std::size_t size) {
    Digest digest{};
    crypto_hash_sha256(digest.data(), data, size);
    return digest;
}

Digest Sha256(const Bytes& bytes) {
    return Sha256(bytes.data(), bytes.size());
}

Digest GenesisHash(const Bytes& databaseId) {
    Encoder out("boxstation-genesis");
    // The database ID is appended raw with no length prefix, so the message is just the domain, a
    // zero byte and the ID.
    out.Raw(databaseId.data(), databaseId.size());
    return Sha256(out.Take());
}

// Feeding previous and content into one SHA-256 state equals hashing their concatenation without
// copying them into one buffer.
Digest ChainHash(const Digest& previous, const Bytes& canonicalContent) {
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    crypto_hash_sha256_update(&state, previous.data(), previous.size());
    crypto_hash_sha256_update(&state, canonicalContent.data(), canonicalContent.size());
    Digest digest{};
    crypto_hash_sha256_final(&state, digest.data());
    return digest;
}

Bytes RecordSignedMessage(const Digest& chainHash) {
    Encoder out("boxstation-record");
    out.Raw(chainHash.data(), chainHash.size());
    return out.Take();
}

Bytes AnchorSignedMessage(const Bytes& databaseId, const Anchor& anchor) {
    Encoder out("boxstation-anchor");
    out.Raw(databaseId.data(), databaseId.size());
    out.Integer(anchor.recordId);
    // The anchor's signature field is not part of its own message.
    out.Blob(anchor.chainHash.data(), anchor.chainHash.size());
    out.Integer(anchor.pictureId);
    out.Integer(anchor.utcMs);
    return out.Take();
}

std::string Hex(const std::uint8_t* data, std::size_t size) {
    // sodium_bin2hex writes a terminating NUL, so the buffer has one extra byte, which pop_back
    // removes: 2 bytes give a 5-character buffer and 4 hex digits.
    std::string text(size * 2 + 1, '\0');
    sodium_bin2hex(text.data(), text.size(), data, size);
    text.pop_back();
    return text;
}

bool FromHex(const std::string& text, std::uint8_t* out, std::size_t size) {
    std::size_t length = 0;
    const char* end = nullptr;
    // Succeeds only when the text is exactly 2*size hex digits; no separators are allowed because
    // the ignore set is null, and the whole text must have been consumed.
    return text.size() == size * 2 &&
           sodium_hex2bin(out, size, text.data(), text.size(), nullptr, &length, &end) == 0 &&
           length == size && end == text.data() + text.size();
}

}  // namespace stationresults
