#pragma once

// Trimming white space from both ends of a text, in two strengths:
// - ASCII white space (space, tab, line feed, carriage return, vertical tab, form feed), as the files
//   and tool lines read by this system are trimmed. Other bytes, UTF-8 spaces included, are text.
// - Unicode White_Space (the ASCII ones, no-break space, ideographic space, ...), as names and folders
//   typed by the user are trimmed. Bytes that are not UTF-8 are text.

#include <string_view>

namespace vistrel::platform {

[[nodiscard]] constexpr bool is_ascii_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

[[nodiscard]] constexpr std::string_view trim_ascii_space(std::string_view text) {
    while (!text.empty() && is_ascii_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_ascii_space(text.back())) text.remove_suffix(1);
    return text;
}

// The text without leading and trailing Unicode White_Space characters. A zero-width space is not
// White_Space; an ill-formed byte ends the trimming on its side.
[[nodiscard]] std::string_view trim_unicode_space(std::string_view text);

}  // namespace vistrel::platform
