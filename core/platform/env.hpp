#pragma once

// Environment lookup as a value, so code that reads variables can be driven by tables in tests.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vistrel::platform {

// Answers the value of a variable, or nothing when it is not set. A variable set to the empty text
// answers an empty string, which is not the same as unset.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The process environment (getenv).
[[nodiscard]] EnvLookup process_env();

}  // namespace vistrel::platform
