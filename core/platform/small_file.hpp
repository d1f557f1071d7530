#pragma once

// Reading a small file whole when its name comes from outside the program (a client's image path, a
// policy file in the user's config folder, a file another run left behind). Opening never blocks: a
// FIFO or device of that name is refused instead of waited on, and the size is capped before and
// while reading, so a file that grows as it is read cannot exhaust memory.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "platform/error.hpp"

namespace vistrel::platform {

// The fixed texts of the refusals; other failures carry the system's text ("No such file or directory").
inline constexpr const char* kNotARegularFile = "not a regular file";

// The whole content of a regular file of at most `max_bytes` bytes. Errors: the system's text, "not a
// regular file" (a folder, FIFO, socket or device), or "the file is too large (more than {max_bytes}
// bytes)".
[[nodiscard]] std::expected<std::string, Error> read_small_file(const std::filesystem::path& path,
                                                                std::uint64_t max_bytes);

}  // namespace vistrel::platform
