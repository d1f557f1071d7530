#pragma once

// ASCII-only case folding. Protocol words, tool messages and class names compare case-insensitively
// for the letters A to Z only: locale-free, and every other byte (UTF-8 included) stays as it is.

#include <algorithm>
#include <string>
#include <string_view>

namespace vistrel::platform {

[[nodiscard]] constexpr char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

[[nodiscard]] inline std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

// Equal when they differ at most in the case of ASCII letters.
[[nodiscard]] constexpr bool ascii_iequals(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

}  // namespace vistrel::platform
