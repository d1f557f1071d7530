#pragma once

// The server's JSON text rules, for reply lines (compact) and tool results (pretty).
//
// Objects are written in their members' order, which for generic values is ascending byte order of
// the keys; strings use the shared writer's escapes. Numbers keep their kind: unsigned and signed
// integers as plain digits; doubles as the shortest digits that read back to the same double, in plain
// notation with at least one digit after the point when the decimal exponent of the first significant
// digit is -5..15 (0.00001, 1.0, 1000000000000000.0), otherwise in exponent notation with the
// exponent's sign always written (1e-6, 1.5e-7, 1e+16). A 32-bit float is widened to a double first.
// A non-finite number is written null.

#include "json/value.hpp"
#include "json/write.hpp"

#include <string>

namespace vistrel::mcp {

// Doubles are written plainly for decimal exponents -5..15.
inline constexpr json::PlainExponents kReplyPlain{-5, 15};
void append_double(std::string& out, double value);

// No white space at all: one reply line's text.
[[nodiscard]] std::string compact_text(const json::Value& value);

// Two spaces of indentation a level, each member and element on its own line, "key": value, empty
// containers as {} and [], no line end after the last brace.
[[nodiscard]] std::string pretty_text(const json::Value& value);

}  // namespace vistrel::mcp
