#pragma once

#include <cstddef>
#include <string>

namespace vistrel::telemetry {

// `bytes` bytes from the operating system's random source, each as two lower-case hexadecimal digits.
[[nodiscard]] std::string random_hex(std::size_t bytes);

}  // namespace vistrel::telemetry
