/*
 * Decodes, checks, repairs, cuts and encodes UTF-8 text. Checking and repairing both walk a text
 * with decode_utf8 and advance by the size it returns, at least 1 even for bad bytes, so they
 * agree on which bytes are bad and their loops end. Cutting looks only at the bit pattern of
 * continuation bytes, and the Latin-1 conversion goes through the encoder.
 */
#include "platform/utf8.hpp"

#include <cstdint>

namespace vistrel::platform {

namespace {

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0U) == 0x80U; }

}  // namespace

Utf8Char decode_utf8(std::string_view text, std::size_t pos) {
    const auto lead = static_cast<unsigned char>(text[pos]);
    if (lead < 0x80) return {lead, 1, true};
    // The lead byte fixes the length and the range of the second byte; that range is what rules out
    // overlong forms (E0, F0), surrogates (ED) and values above U+10FFFF (F4).
    std::size_t len = 0;
    // These bounds hold for the second byte only; later ones may be 0x80 to 0xBF. E0 80 AF fails
    // at its second byte because E0 raises the lower bound to 0xA0.
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    char32_t cp = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        len = 2;
        cp = lead & 0x1FU;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        len = 3;
        cp = lead & 0x0FU;
        if (lead == 0xE0) lo = 0xA0;
        if (lead == 0xED) hi = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        len = 4;
        cp = lead & 0x07U;
        if (lead == 0xF0) lo = 0x90;
        if (lead == 0xF4) hi = 0x8F;
    } else {
        // 0x80 to 0xC1 and 0xF5 to 0xFF can start no character, so such a byte is bad on its own.
        return {U'\uFFFD', 1, false};
    }
    for (std::size_t k = 1; k < len; ++k) {
        if (pos + k >= text.size()) return {U'\uFFFD', k, false};
        const auto b = static_cast<unsigned char>(text[pos + k]);
        // The size k leaves out the offending byte, which may itself start a character: E2 28 A1
        // gives size 1, and the next call decodes 28 as "(".
        if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) return {U'\uFFFD', k, false};
        // Each continuation byte adds six bits: C3 A9 gives 0x03, then 0xC0 | 0x29 = 0xE9.
        cp = (cp << 6U) | (b & 0x3FU);
    }
    return {cp, len, true};
}

bool is_valid_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        const Utf8Char c = decode_utf8(text, i);
        if (!c.valid) return false;
        i += c.size;
    }
    return true;
}

std::string to_valid_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const Utf8Char c = decode_utf8(text, i);
        if (c.valid) {
            out.append(text.substr(i, c.size));
        } else {
            out.append(kUtf8Replacement);
        }
        i += c.size;
    }
    return out;
}

std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes) {
    // Past this check text[max_bytes] exists, and the loop below reads it first.
    if (text.size() <= max_bytes) return text;
    // The byte at `cut` is the first one dropped; while it continues a character, that character
    // would be split, so cut before the character's lead byte.
    std::size_t cut = max_bytes;
    while (cut > 0 && is_continuation(text[cut])) --cut;
    return text.substr(0, cut);
}

void append_utf8(std::string& out, char32_t code_point) {
    const auto cp = static_cast<std::uint32_t>(code_point);
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0U | (cp >> 6U)));
        out.push_back(static_cast<char>(0x80U | (cp & 0x3FU)));
    } else if (cp < 0x10000) {
        // Twelve bits follow in two continuation bytes: U+20AC becomes E2 82 AC.
        out.push_back(static_cast<char>(0xE0U | (cp >> 12U)));
        out.push_back(static_cast<char>(0x80U | ((cp >> 6U) & 0x3FU)));
        out.push_back(static_cast<char>(0x80U | (cp & 0x3FU)));
    } else {
        out.push_back(static_cast<char>(0xF0U | (cp >> 18U)));
        out.push_back(static_cast<char>(0x80U | ((cp >> 12U) & 0x3FU)));
        out.push_back(static_cast<char>(0x80U | ((cp >> 6U) & 0x3FU)));
        out.push_back(static_cast<char>(0x80U | (cp & 0x3FU)));
    }
}

std::string latin1_to_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    // Without the unsigned cast, a signed char 0xE9 would widen to a huge value instead of U+00E9.
    for (const char c : bytes) append_utf8(out, static_cast<unsigned char>(c));
    return out;
}

bool is_unicode_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace vistrel::platform
