#pragma once

#include <cstddef>
#include <string_view>

namespace vistrel::telemetry {

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
[[nodiscard]] bool valid_utf8(std::string_view text);

}  // namespace vistrel::telemetry
