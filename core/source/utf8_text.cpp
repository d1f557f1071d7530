/*
 * Produces valid UTF-8 from bytes of uncertain encoding. The lossy conversion moves front to back,
 * has a validator judge the remaining bytes at each position, then copies one character or writes
 * one replacement. The Latin-1 conversion needs no validation, because each byte is itself a code
 * point.
 */
#include "source/utf8_text.hpp"

#include <cstdint>

namespace vistrel {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The length of the valid UTF-8 character at the start of `s`, or 0 when it is invalid; `bad` is
// then the length of the maximal invalid subpart to replace (at least 1).
std::size_t valid_char(std::string_view s, std::size_t& bad) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
    // Reads without a size check, so `s` must not be empty; the loop in utf8_lossy ensures that.
    const std::uint8_t b0 = byte(0);
    bad = 1;
    if (b0 < 0x80) return 1;
    std::size_t need = 0;
    std::uint8_t lo = 0x80;
    std::uint8_t hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        if (b0 == 0xE0) lo = 0xA0;  // overlong
        if (b0 == 0xED) hi = 0x9F;  // surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        if (b0 == 0xF0) lo = 0x90;  // overlong
        if (b0 == 0xF4) hi = 0x8F;  // above U+10FFFF
    } else {
        return 0;
    }
    for (std::size_t i = 1; i <= need; ++i) {
        if (i >= s.size()) return 0;
        const std::uint8_t b = byte(i);
        const std::uint8_t first_lo = i == 1 ? lo : std::uint8_t{0x80};
        const std::uint8_t first_hi = i == 1 ? hi : std::uint8_t{0xBF};
        if (b < first_lo || b > first_hi) return 0;
        // The failing byte is left out of the bad part and gets examined again as a possible
        // start: E2 82 41 returns 0 with bad = 2, and the 41 is then copied as "A".
        bad = i + 1;
    }
    return need + 1;
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        std::size_t bad = 1;
        const std::size_t len = valid_char(bytes.substr(pos), bad);
        if (len == 0) {
            out += kReplacement;
            pos += bad;
        } else {
            out.append(bytes.substr(pos, len));
            pos += len;
        }
    }
    return out;
}

std::string latin1_to_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (const char c : bytes) {
        const auto b = static_cast<std::uint8_t>(c);
        if (b < 0x80) {
            out += c;
        } else {
            // Two bytes cover everything up to 0xFF: 0xE9 gives 0xC0 | 3 = 0xC3, then 0x80 | 0x29
            // = 0xA9.
            out += static_cast<char>(0xC0 | (b >> 6));
            out += static_cast<char>(0x80 | (b & 0x3F));
        }
    }
    return out;
}

}  // namespace vistrel
