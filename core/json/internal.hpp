#pragma once

// Shared by the parser, the readers and the writers of this folder only; not for other modules.

#include "json/value.hpp"
#include "json/write.hpp"

#include <cstddef>
#include <limits>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace vistrel::json::detail {

// Generic: objects hold each key once, in byte order, the last of a repeated key kept.
// Document: objects keep input order and repeated keys.
enum class Mode : std::uint8_t { Generic, Document };

// A syntax error: the JSON reader's own text and the number of bytes consumed when it stopped.
struct SyntaxError {
    std::string_view message;
    std::size_t offset;
};

struct Parsed {
    Value root;
    // Text after the top-level value, when the caller asked to be told instead of failing: a streaming
    // reader only looks there once the value itself has been read without error.
    std::optional<SyntaxError> trailing;
};

// Nesting deeper than this fails with "recursion limit exceeded".
inline constexpr std::size_t max_depth = 128;

[[nodiscard]] std::expected<Parsed, SyntaxError> parse_text(std::string_view text, Mode mode, bool defer_trailing,
                                                           std::size_t depth_limit = max_depth);

// " at line {L} column {C}": lines from 1, the column counting the bytes consumed on that line.
[[nodiscard]] std::string position_suffix(std::string_view text, std::size_t offset);

// Lays out a float's shortest digits in scientific form ("-1.5e-07", as std::to_chars writes them):
// plain ("0.000015", "1500.0") for decimal exponents in `plain` (kAlwaysPlain: every one), otherwise
// "1.5e-7" / "1e+13"; with `decimal_point`, a whole number in plain form ends in ".0".
inline constexpr PlainExponents kAlwaysPlain{std::numeric_limits<int>::min(), std::numeric_limits<int>::max()};
void layout_digits(std::string& out, std::string_view sci, PlainExponents plain, bool decimal_point);

// A 64-bit float as Rust's Display writes it: shortest round-trip digits, never an exponent; with
// `decimal_point`, ".0" is added to a whole number ("floating point `7.0`").
void append_f64_display(std::string& out, double value, bool decimal_point);

}  // namespace vistrel::json::detail
