#pragma once

// UTF-8 as the Unicode standard defines it: no overlong forms, no surrogates, nothing above
// U+10FFFF. Every module that checks, repairs, decodes or cuts text from outside uses these, so all
// of them agree on what well-formed means and on how bad bytes are replaced.

#include <cstddef>
#include <string>
#include <string_view>

namespace vistrel::platform {

// U+FFFD, the character that stands for bytes that are not UTF-8.
inline constexpr std::string_view kUtf8Replacement = "\xEF\xBF\xBD";

// One step through a text: a well-formed character, or the bytes one U+FFFD stands for.
struct Utf8Char {
    char32_t code_point = 0;  // U+FFFD when not valid
    std::size_t size = 0;     // 1 to 4 bytes; when not valid, the maximal ill-formed subpart (at least 1)
    bool valid = false;
};

// The character starting at text[pos]; `pos` must be inside the text. The ill-formed subparts are
// the ones Rust's from_utf8_lossy and the WHATWG decoder replace one by one.
[[nodiscard]] Utf8Char decode_utf8(std::string_view text, std::size_t pos);

[[nodiscard]] bool is_valid_utf8(std::string_view text);

// The text with every maximal ill-formed subpart replaced by one U+FFFD.
[[nodiscard]] std::string to_valid_utf8(std::string_view text);

// At most `max_bytes` of the text, cut before a character the limit would split. Only looks at lead
// and continuation bytes, so bytes that are not UTF-8 are cut wherever they fall.
[[nodiscard]] std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes);

// Appends the encoding of a code point (at most U+10FFFF).
void append_utf8(std::string& out, char32_t code_point);

// ISO 8859-1 bytes (X11's STRING type) as UTF-8.
[[nodiscard]] std::string latin1_to_utf8(std::string_view bytes);

// Whether the character has the Unicode White_Space property.
[[nodiscard]] bool is_unicode_white_space(char32_t c);

}  // namespace vistrel::platform
