/*
 * Reads the access token from a file other users cannot read, and checks what clients show against
 * it. ReadTokenFile accepts only a regular file without other-read permission. It reads a bounded
 * prefix and keeps the trimmed first line if its length and characters pass. FromHeaders pulls a
 * candidate from a Bearer header or the token cookie, and Matches compares its hash with the
 * token's in constant time.
 */
#include "AccessToken.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "UniqueFd.h"

namespace stationweb {

namespace {

bool TokenCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           std::strchr("._~+/=-", c) != nullptr;
}

using Hash = std::array<unsigned char, crypto_generichash_BYTES>;

Hash HashOf(const std::string& text) {
    Hash hash{};
    crypto_generichash(hash.data(), hash.size(),
                       reinterpret_cast<const unsigned char*>(text.data()), text.size(), nullptr,
                       0);
    return hash;
}

// Strips only spaces and tabs at both ends: "  ab \t" becomes "ab", and all-blank text becomes "".
std::string Trimmed(const std::string& text) {
    const size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos) {
        return "";
    }
    return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

}  // namespace

std::optional<std::string> ReadTokenFile(const std::string& path, std::string& error) {
    // O_CLOEXEC keeps the descriptor from child processes, and O_NOCTTY keeps a terminal device
    // from becoming the controlling terminal. fstat runs on this same descriptor, so the checks
    // apply to the very file that is read.
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    struct stat info {};
    if (!fd.valid() || ::fstat(fd.get(), &info) != 0) {
        error = "cannot read the token file " + path + ": " + std::strerror(errno);
        return std::nullopt;
    }
    if (!S_ISREG(info.st_mode)) {
        error = "the token file " + path + " is not a file";
        return std::nullopt;
    }
    if ((info.st_mode & S_IROTH) != 0) {
        error = "the token file " + path + " is readable by every user (chmod o-r it)";
        return std::nullopt;
    }
    std::string content;
    char buffer[512];
    ssize_t n = 0;
    // Reading stops once more than kMaxTokenLength + 2 bytes are held (the longest token plus CR
    // LF), so a large file is never read whole; a longer first line then fails the length check.
    while (content.size() <= kMaxTokenLength + 2 &&
           (n = ::read(fd.get(), buffer, sizeof buffer)) != 0) {
        // A read interrupted by a signal is retried; any other failure ends with errno's message.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            error = "cannot read the token file " + path + ": " + std::strerror(errno);
            return std::nullopt;
        }
        content.append(buffer, static_cast<size_t>(n));
    }
    // Only the first line counts, and with no newline the whole content is that line; a CR before
    // the LF is dropped, so "TOKEN\r\n" gives "TOKEN".
    std::string token = content.substr(0, content.find('\n'));
    if (!token.empty() && token.back() == '\r') {
        token.pop_back();
    }
    token = Trimmed(token);
    bool valid = token.size() >= kMinTokenLength && token.size() <= kMaxTokenLength;
    for (const char c : token) {
        valid = valid && TokenCharacter(c);
    }
    if (!valid) {
        error = "the token file " + path + " must begin with a line of " +
                std::to_string(kMinTokenLength) + " to " + std::to_string(kMaxTokenLength) +
                " characters of A-Z a-z 0-9 . _ ~ + / = -";
        return std::nullopt;
    }
    return token;
}

bool AccessToken::Matches(const std::string& given) const {
    // Hashed first, so that the comparison takes as long whatever the lengths.
    const Hash expected = HashOf(token_);
    // crypto_generichash gives a fixed-size digest, so both sides compared have the same length
    // whatever was given.
    const Hash shown = HashOf(given);
    return sodium_memcmp(expected.data(), shown.data(), expected.size()) == 0;
}

std::string AccessToken::FromHeaders(const std::string& authorization, const std::string& cookie) {
    const std::string bearer = "Bearer ";
    // The prefix must be exactly "Bearer ", case included, and when it is present the cookie is
    // not looked at.
    if (authorization.compare(0, bearer.size(), bearer) == 0) {
        return Trimmed(authorization.substr(bearer.size()));
    }
    const std::string name = std::string(kTokenCookie) + "=";
    size_t start = 0;
    while (start < cookie.size()) {
        size_t end = cookie.find(';', start);
        if (end == std::string::npos) {
            end = cookie.size();
        }
        const std::string pair = Trimmed(cookie.substr(start, end - start));
        // Matching "station_token=" with its '=' keeps a cookie such as station_tokens=... from
        // being taken; "a=1; station_token=XYZ" gives "XYZ".
        if (pair.compare(0, name.size(), name) == 0) {
            return pair.substr(name.size());
        }
        start = end + 1;
    }
    return "";
}

}  // namespace stationweb
