#pragma once

// The four decoders behind decode_image, each from encoded bytes to 8-bit RGB.

#include "tools/image_decode.hpp"

namespace vistrel::mcp {

// Refuses an empty image, and one of more pixels than the limit, before anything is allocated for it.
[[nodiscard]] std::expected<void, std::string> check_image_size(std::uint64_t width, std::uint64_t height,
                                                                const ImageLimits& limits);

[[nodiscard]] std::expected<RgbImage, std::string> decode_png(std::span<const std::uint8_t> data,
                                                             const ImageLimits& limits);
[[nodiscard]] std::expected<RgbImage, std::string> decode_jpeg(std::span<const std::uint8_t> data,
                                                              const ImageLimits& limits);
[[nodiscard]] std::expected<RgbImage, std::string> decode_webp(std::span<const std::uint8_t> data,
                                                              const ImageLimits& limits);
[[nodiscard]] std::expected<RgbImage, std::string> decode_bmp(std::span<const std::uint8_t> data,
                                                             const ImageLimits& limits);

}  // namespace vistrel::mcp
