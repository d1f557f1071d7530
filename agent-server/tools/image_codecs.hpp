#pragma once

// The four decoders behind decode_image, each from encoded bytes to 8-bit RGB.

#include "tools/image_decode.hpp"

#include <turbojpeg.h>

namespace vistrel::mcp {

// Refuses an empty image, and one with a longer side or more pixels than the limits allow, before anything is allocated for it.
[[nodiscard]] std::expected<void, std::string> check_image_size(std::uint64_t width, std::uint64_t height,
                                                                const ImageLimits& limits);

// PNG: the common layouts by decode_png_direct, everything else and every file it does not take by
// libpng (decode_png_with_libpng), so the outcome is always libpng's.
[[nodiscard]] std::expected<RgbImage, std::string> decode_png(std::span<const std::uint8_t> data,
                                                             const ImageLimits& limits);
[[nodiscard]] std::expected<RgbImage, std::string> decode_png_with_libpng(std::span<const std::uint8_t> data,
                                                                         const ImageLimits& limits);
[[nodiscard]] std::expected<RgbImage, std::string> decode_jpeg(std::span<const std::uint8_t> data,
                                                              const ImageLimits& limits);
// A JPEG decoded at the smallest of the decoder's reduced scales 1/2, 1/4 and 1/8 that keeps both
// sides at least min_side and divides both exactly (jpeg_scale), with the full size beside it; at full size when no
// scale fits, and with min_side 0.
[[nodiscard]] std::expected<DetectionImage, std::string> decode_jpeg_reduced(std::span<const std::uint8_t> data,
                                                                            const ImageLimits& limits,
                                                                            std::uint32_t min_side);

// The reduced scale decode_jpeg picks for an image of that size (1/1 when none fits).
[[nodiscard]] tjscalingfactor jpeg_scale(std::uint32_t width, std::uint32_t height, std::uint32_t min_side);
[[nodiscard]] std::expected<RgbImage, std::string> decode_webp(std::span<const std::uint8_t> data,
                                                              const ImageLimits& limits);
[[nodiscard]] std::expected<RgbImage, std::string> decode_bmp(std::span<const std::uint8_t> data,
                                                             const ImageLimits& limits);

}  // namespace vistrel::mcp
