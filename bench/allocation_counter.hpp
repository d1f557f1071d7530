#pragma once

// A program that links allocation_counter.cpp has the global allocation functions replaced by
// counting ones over malloc and free, so a benchmark can report what its loop allocates.

#include <cstdint>

namespace vistrel::bench {

// Calls of operator new since the program started, and the bytes they asked for.
[[nodiscard]] std::uint64_t allocation_count();
[[nodiscard]] std::uint64_t allocated_bytes();

}  // namespace vistrel::bench
