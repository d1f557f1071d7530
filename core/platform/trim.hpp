#pragma once

// Trimming ASCII white space (space, tab, line feed, carriage return, vertical tab, form feed) from
// both ends of a text, as the files and tool lines read by this system are trimmed. Other bytes,
// UTF-8 spaces included, are text.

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

}  // namespace vistrel::platform
