/*
 * Writes text as a double-quoted literal in which quotes, backslashes, control characters and
 * other code points that would not show clearly are escaped. The text is decoded one code point at
 * a time, and two range tables decide which of them appear as they are.
 */
#include "json/debug_text.hpp"

#include "json/unicode_tables.hpp"
#include "platform/utf8.hpp"

#include <algorithm>
#include <cstdint>

namespace vistrel::json {

namespace detail {

namespace {

// Needs ranges sorted by first and not overlapping. The search finds the first range starting
// beyond cp, so only the one before it can contain cp; when there is none before it, the answer is
// false.
bool in_ranges(const CodeRange* ranges, std::size_t count, std::uint32_t cp) {
    const CodeRange* end = ranges + count;
    const CodeRange* it =
        std::upper_bound(ranges, end, cp, [](std::uint32_t v, const CodeRange& r) { return v < r.first; });
    return it != ranges && cp <= (it - 1)->last;
}

}  // namespace

bool is_printable(std::uint32_t cp) { return !in_ranges(kUnprintable, kUnprintableCount, cp); }
bool is_grapheme_extend(std::uint32_t cp) { return in_ranges(kGraphemeExtend, kGraphemeExtendCount, cp); }

}  // namespace detail

namespace {

void append_unicode_escape(std::string& out, std::uint32_t cp) {
    static constexpr std::string_view hex = "0123456789abcdef";
    out += "\\u{";
    int shift = 20;
    while (shift > 0 && ((cp >> static_cast<unsigned>(shift)) & 0xFU) == 0) {
        shift -= 4;
    }
    for (; shift >= 0; shift -= 4) {
        out += hex[(cp >> static_cast<unsigned>(shift)) & 0xFU];
    }
    out += '}';
}

}  // namespace

void append_debug_quoted(std::string& out, std::string_view text) {
    out += '"';
    std::size_t i = 0;
    while (i < text.size()) {
        const platform::Utf8Char c = platform::decode_utf8(text, i);
        // A malformed byte reads as U+FFFD on its own, so the next byte gets its own look.
        i += c.valid ? c.size : 1;
        const auto cp = static_cast<std::uint32_t>(c.code_point);
        switch (cp) {
            case '\\': out += "\\\\"; break;
            case '"': out += "\\\""; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case 0: out += "\\0"; break;
            default:
                // Combining marks are escaped even when printable, since they would otherwise
                // attach to the character before them.
                if (detail::is_grapheme_extend(cp) || !detail::is_printable(cp)) {
                    append_unicode_escape(out, cp);
                } else {
                    platform::append_utf8(out, c.code_point);
                }
        }
    }
    out += '"';
}

std::string debug_quoted(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    append_debug_quoted(out, text);
    return out;
}

}  // namespace vistrel::json
