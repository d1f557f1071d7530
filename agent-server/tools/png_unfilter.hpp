#pragma once

// Undoing PNG's per-row filters (None, Sub, Up, Average, Paeth). The arithmetic is exact integer
// arithmetic, so every version gives the same bytes; the vector versions are picked once per
// process from what the processor supports.

#include <cstddef>
#include <cstdint>

namespace vistrel::mcp {

// Reverses the filter of one row: `row` holds the filtered bytes and receives the pixels; `prior` is
// the previous row's pixels (all zero for the first row) and may not overlap `row`. `bpp` is the
// number of bytes per complete pixel, at least 1. False for a filter type above 4 (the row is then
// left as it was).
bool unfilter_row(std::uint8_t filter, std::uint8_t* row, const std::uint8_t* prior, std::size_t length,
                  std::size_t bpp);

// The portable version of the same, byte by byte.
bool unfilter_row_portable(std::uint8_t filter, std::uint8_t* row, const std::uint8_t* prior, std::size_t length,
                           std::size_t bpp);

}  // namespace vistrel::mcp
