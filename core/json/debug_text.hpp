#pragma once

// Texts quoted the way Rust's Debug writes a str, the form the reader errors, the source status and
// the kind texts show: between double quotes, with \" \\ \t \n \r \0 escaped, characters that are
// Grapheme_Extend or not printable written as \u{hex}, everything else as is. Bytes that are not
// UTF-8 show as U+FFFD, one for each byte.

#include <string>
#include <string_view>

namespace vistrel::json {

void append_debug_quoted(std::string& out, std::string_view text);

[[nodiscard]] std::string debug_quoted(std::string_view text);

}  // namespace vistrel::json
