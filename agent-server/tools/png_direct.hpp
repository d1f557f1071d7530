#pragma once

// PNG decoding without libpng for the layouts photographs and screenshots come in: 8-bit grey, grey
// with alpha, RGB and RGBA, not interlaced. The image data is inflated in one pass (libdeflate) and
// its rows unfiltered with vector code, about twice as fast as libpng's zlib stream.
//
// The chunk checksums of the header and of the image data are checked, and so are the zlib stream's
// own checksum and its exact length. Anything else (other layouts, a palette, chunks libpng would
// treat specially) and any file in which this finds a fault is left to libpng: the caller then
// decodes with libpng, so the files accepted, their pixels and the messages for damaged files are
// exactly libpng's.

#include "tools/image_decode.hpp"

#include <cstdint>
#include <optional>
#include <span>

namespace vistrel::mcp {

// The image when this decoder takes the file and finds nothing wrong with it; nothing otherwise.
[[nodiscard]] std::optional<RgbImage> decode_png_direct(std::span<const std::uint8_t> data,
                                                        const ImageLimits& limits);

}  // namespace vistrel::mcp
