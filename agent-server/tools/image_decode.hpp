#pragma once

// Reading an image file the client names into 8-bit RGB. The decoder is chosen by the file name's
// extension alone (letter case ignored): png/apng, jpg/jpeg/jfif, webp, bmp. Alpha is dropped, not
// blended; grey goes into all three channels; samples wider than 8 bits are scaled to 8.
//
// The file is the client's choice, so the reader protects the server: only a regular file is read
// (a FIFO or device of that name would block or never end), its size is capped before it is read,
// and the pixel count is checked from the image header before any pixel buffer is allocated.

#include "image/frame_image.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vistrel::mcp {

struct ImageLimits {
    std::uint64_t max_file_bytes = 256ULL * 1024 * 1024;
    std::uint64_t max_pixels = 100'000'000;  // about 300 MB once decoded to RGB
};

enum class ImageFormat { png, jpeg, webp, bmp };

// The format the file name's extension selects, or nothing.
[[nodiscard]] std::optional<ImageFormat> format_from_extension(const std::filesystem::path& path);

// Reads and decodes the file; the error is the decoder's message (the tool puts its own prefix in
// front of it).
[[nodiscard]] std::expected<RgbImage, std::string> load_image(const std::filesystem::path& path,
                                                             const ImageLimits& limits = {});

// Decodes encoded bytes of a known format.
[[nodiscard]] std::expected<RgbImage, std::string> decode_image(ImageFormat format,
                                                               std::span<const std::uint8_t> data,
                                                               const ImageLimits& limits = {});

}  // namespace vistrel::mcp
