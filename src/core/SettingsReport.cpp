/*
 * Builds escaped, quoted excerpts of settings text for report lines.
 */
#include "SettingsReport.h"

#include <cstdio>

namespace {

constexpr std::size_t kExcerptBytes = 40;

bool ContinuesSequence(char byte) {
    return (static_cast<unsigned char>(byte) & 0xC0U) == 0x80U;
}

}  // namespace

std::string QuotedExcerpt(const std::string& text) {
    std::size_t shown = text.size();
    if (shown > kExcerptBytes) {
        shown = kExcerptBytes;
        // Backs off continuation bytes so the cut falls before a whole UTF-8 sequence: a two-byte
        // character at bytes 39 and 40 is left out, showing 39 bytes.
        while (shown > 0 && ContinuesSequence(text[shown])) {
            --shown;
        }
    }
    std::string quoted = "\"";
    for (std::size_t i = 0; i < shown; ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte == '"' || byte == '\\') {
            quoted += '\\';
            quoted += static_cast<char>(byte);
        } else if (byte < 0x20U || byte == 0x7FU) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04X", byte);
            quoted += escaped;
        } else {
            quoted += static_cast<char>(byte);
        }
    }
    quoted += '"';
    if (shown < text.size()) {
        quoted += "...";
    }
    return quoted;
}
