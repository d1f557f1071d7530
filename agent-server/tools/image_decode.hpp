#pragma once

// Reading an image file the client names into 8-bit RGB. The decoder is chosen by the file name's
// extension alone (letter case ignored): png/apng, jpg/jpeg/jfif, webp, bmp. Alpha is dropped, not
// blended; grey goes into all three channels; samples wider than 8 bits are scaled to 8.
//
// The file is the client's choice, so the reader protects the server: only a regular file is read
// (a FIFO or device of that name would block or never end), its size is capped before it is read,
// and the sides and the pixel count are checked from the image header before any pixel buffer is
// allocated.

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
    // A longer side is refused however few pixels the picture has: a strip of millions by one costs
    // the decoder and the detector's resize far more than its pixel count says. It also bounds the
    // aspect ratio at this many to one.
    std::uint32_t max_side = 16'384;
};

enum class ImageFormat { Png, Jpeg, Webp, Bmp };

// The format the file name's extension selects, or nothing.
[[nodiscard]] std::optional<ImageFormat> format_from_extension(const std::filesystem::path& path);

// Reads and decodes the file; the error is the decoder's message (the tool puts its own prefix in
// front of it).
[[nodiscard]] std::expected<RgbImage, std::string> load_image(const std::filesystem::path& path,
                                                             const ImageLimits& limits = {});

// An image read for the detector: its pixels, which a large JPEG holds at a reduced scale, and the
// size of the picture in the file.
struct DetectionImage {
    RgbImage pixels;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// load_image, except that a JPEG larger than the detector's side × side input is decoded at the
// smallest reduced scale (1/2, 1/4 or 1/8) that keeps both sides at least `side` and divides both exactly: the
// decoder skips most of its work, the detector's resize reads fewer pixels, and every box, a fraction
// of the picture, lands where it would at full size.
[[nodiscard]] std::expected<DetectionImage, std::string> load_image_for_detection(const std::filesystem::path& path,
                                                                                 std::uint32_t side,
                                                                                 const ImageLimits& limits = {});

// Lets the heap keep freed buffers of picture size (up to 32 MiB each, at most 64 MiB free in all)
// instead of handing them back to the system after every call: the next picture then reuses pages
// already mapped rather than faulting in fresh zeroed ones, some 3,000 faults for a 1080p file and
// its pixels. Process-wide; the server calls it once at start.
void keep_picture_buffers();

// Decodes encoded bytes of a known format.
[[nodiscard]] std::expected<RgbImage, std::string> decode_image(ImageFormat format,
                                                               std::span<const std::uint8_t> data,
                                                               const ImageLimits& limits = {});

}  // namespace vistrel::mcp
