// The station's Ed25519 key that signs the results log, and the files it lives in.
//
// The key file holds the key's 32-byte seed as 64 hexadecimal digits and a line feed, mode 0600:
// only the user who made it (the service's user) can read it. Its public half is exported beside
// it, at the key's path with ".pub" appended, as 64 hexadecimal digits and a line feed, readable
// by all: copy it off the station to check the log against a key nobody on the station can change.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "CanonicalContent.h"

namespace stationresults {

using PublicKey = std::array<std::uint8_t, 32>;

class SigningKey {
  public:
    // A new random key.
    static SigningKey Generate();
    // The key grown from `seed` (32 bytes): the same seed gives the same key.
    static SigningKey FromSeed(const std::array<std::uint8_t, 32>& seed);

    ~SigningKey();
    SigningKey(const SigningKey& other) = default;
    SigningKey& operator=(const SigningKey& other) = default;

    const PublicKey& Public() const { return public_; }
    Signature Sign(const Bytes& message) const;

  private:
    SigningKey() = default;

    std::array<std::uint8_t, 64> secret_{};
    PublicKey public_{};
};

bool VerifySignature(const PublicKey& key, const Bytes& message, const Signature& signature);

// Where the public half of the key at `keyPath` is exported.
std::string PublicKeyPath(const std::string& keyPath);

struct LoadedKey {
    SigningKey key;
    // The key file did not exist and has just been made.
    bool created = false;
};

// The key at `path`. When there is no file there and `mayCreate`, a new key is made and stored
// (mode 0600, never replacing a file that appeared meanwhile); either way its public half is
// exported when that file is missing or says otherwise. A key file that others may read is
// refused. Throws ResultsError.
LoadedKey LoadOrCreateKey(const std::string& path, bool mayCreate);

// The public key stored in a ".pub" file. Throws ResultsError.
PublicKey ReadPublicKeyFile(const std::string& path);

}  // namespace stationresults
