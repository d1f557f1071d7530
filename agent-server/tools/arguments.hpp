#pragma once

// Reading tool arguments. Every argument has a kind; a value of another kind, or null, counts as not
// given, exactly as if the key were absent, and so does every key when the arguments are not an
// object. Keys are compared exactly.

#include "json/value.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vistrel::mcp {

// An integer literal from 0 to 2^64 - 1 (5.0, 5e0, "5" and true are not integers).
[[nodiscard]] std::optional<std::uint64_t> arg_unsigned(const json::Value& arguments, std::string_view key);
// An integer literal from -2^63 to 2^63 - 1.
[[nodiscard]] std::optional<std::int64_t> arg_signed(const json::Value& arguments, std::string_view key);
// Any number, as a double.
[[nodiscard]] std::optional<double> arg_number(const json::Value& arguments, std::string_view key);
// A string, unchanged (an empty string is a given value).
[[nodiscard]] const std::string* arg_text(const json::Value& arguments, std::string_view key);

}  // namespace vistrel::mcp
