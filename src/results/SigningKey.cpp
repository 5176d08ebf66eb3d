/*
 * Keeps the station's Ed25519 key with libsodium: derives keys from 32-byte seeds, signs and
 * verifies detached signatures, and stores the seed as hexadecimal in a file with a public copy
 * beside it. LoadOrCreateKey is the path in: it reads the seed file, or creates it exclusively,
 * refuses it if group or others have any permission, parses it, derives the key and exports the
 * public half. Seeds, seed text and secret keys are wiped with sodium_memzero once they are no
 * longer needed.
 */
#include "SigningKey.h"

#include <sodium.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "DurableFiles.h"
#include "ResultsError.h"

namespace stationresults {

namespace {

void InitSodium() {
    // The local static runs sodium_init once; its result is kept, so a failed start throws on
    // every later call. sodium_init returns 1 when already started, hence >= 0.
    static const bool ready = sodium_init() >= 0;
    if (!ready) {
        throw ResultsError("the cryptography library cannot start");
    }
}

// 64 hexadecimal digits, optionally followed by one line feed.
std::optional<std::array<std::uint8_t, 32>> ParseKeyText(std::string text) {
    // Only one line feed is dropped; a second one is left for FromHex to judge.
    if (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    std::array<std::uint8_t, 32> bytes{};
    if (!FromHex(text, bytes.data(), bytes.size())) {
        return std::nullopt;
    }
    return bytes;
}

void ExportPublicKey(const std::string& keyPath, const PublicKey& key) {
    const std::string path = PublicKeyPath(keyPath);
    const std::string text = Hex(key) + "\n";
    const std::optional<std::string> current = ReadSmallFile(path);
    // The public file is rewritten only when it is missing or its text differs, so a correct one
    // is left untouched.
    if (!current || *current != text) {
        ReplaceFile(path, text, 0644, true);
    }
}

}  // namespace

SigningKey SigningKey::Generate() {
    InitSodium();
    std::array<std::uint8_t, 32> seed{};
    randombytes_buf(seed.data(), seed.size());
    SigningKey key = FromSeed(seed);
    sodium_memzero(seed.data(), seed.size());
    return key;
}

SigningKey SigningKey::FromSeed(const std::array<std::uint8_t, 32>& seed) {
    InitSodium();
    SigningKey key;
    // Deterministic: the same seed always yields the same 64-byte secret and public key.
    crypto_sign_ed25519_seed_keypair(key.public_.data(), key.secret_.data(), seed.data());
    return key;
}

SigningKey::~SigningKey() {
    // Each copy made by the defaulted copy constructor wipes its own secret when destroyed.
    sodium_memzero(secret_.data(), secret_.size());
}

Signature SigningKey::Sign(const Bytes& message) const {
    Signature signature{};
    // Sign does not call InitSodium: the constructor is private, so every key comes from Generate
    // or FromSeed, which already did. A null length pointer is passed because Ed25519 signatures
    // have a fixed size.
    crypto_sign_ed25519_detached(signature.data(), nullptr, message.data(), message.size(),
                                 secret_.data());
    return signature;
}

bool VerifySignature(const PublicKey& key, const Bytes& message, const Signature& signature) {
    InitSodium();
    return crypto_sign_ed25519_verify_detached(signature.data(), message.data(), message.size(),
                                               key.data()) == 0;
}

std::string PublicKeyPath(const std::string& keyPath) {
    return keyPath + ".pub";
}

LoadedKey LoadOrCreateKey(const std::string& path, bool mayCreate) {
    std::optional<std::string> text = ReadSmallFile(path);
    bool created = false;
    if (!text) {
        if (!mayCreate) {
            throw ResultsError("no signing key at " + path);
        }
        InitSodium();
        std::array<std::uint8_t, 32> seed{};
        randombytes_buf(seed.data(), seed.size());
        std::string seedText = Hex(seed) + "\n";
        sodium_memzero(seed.data(), seed.size());
        // created is true only if this call made the file; the text is wiped right after being
        // handed over.
        created = CreateFileExclusively(path, seedText, 0600);
        sodium_memzero(seedText.data(), seedText.size());
        // Another process may have made one at the same moment: that one is the key.
        text = ReadSmallFile(path);
        if (!text) {
            throw ResultsError("the signing key " + path + " vanished as it was made");
        }
    }
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        throw ResultsError("cannot examine " + path + ": " + std::strerror(errno));
    }
    // Any group or other bit refuses the key, whether it was just made or already there: 0640 is
    // refused, 0600 and 0400 pass.
    if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        throw ResultsError("the signing key " + path +
                           " may be read by others; it signs nothing until only its owner can "
                           "(chmod 600)");
    }
    std::optional<std::array<std::uint8_t, 32>> seed = ParseKeyText(*text);
    if (!seed) {
        throw ResultsError("the signing key " + path + " is not 64 hexadecimal digits");
    }
    // The key keeps its own secret, so the parsed seed is wiped once FromSeed returns.
    LoadedKey loaded{SigningKey::FromSeed(*seed), created};
    sodium_memzero(seed->data(), seed->size());
    // Runs on every load, so a deleted or altered ".pub" file is rebuilt from the secret key.
    ExportPublicKey(path, loaded.key.Public());
    return loaded;
}

PublicKey ReadPublicKeyFile(const std::string& path) {
    const std::optional<std::string> text = ReadSmallFile(path);
    if (!text) {
        throw ResultsError("no public key at " + path);
    }
    // Uses the same parser as the key file: 64 hexadecimal digits and an optional line feed.
    const std::optional<std::array<std::uint8_t, 32>> key = ParseKeyText(*text);
    if (!key) {
        throw ResultsError("the public key " + path + " is not 64 hexadecimal digits");
    }
    return *key;
}

}  // namespace stationresults
