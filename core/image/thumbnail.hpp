#pragma once

// Thumbnails of cropped pictures, as the Sort examples keep them: the size, the bilinear scaling and
// the JPEG file under the storage folder.

#include "image/frame_image.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <utility>

namespace vistrel {

// Thumbnails: crops up to 192 wide are kept; wider ones become 192 × max(h × 192 / w, 1).
[[nodiscard]] std::pair<std::uint32_t, std::uint32_t> thumbnail_size(std::uint32_t width, std::uint32_t height);
// The image scaled to the size with a bilinear filter (pixel centres aligned, edges clamped).
[[nodiscard]] RgbImage scale_bilinear(const RgbImage& image, std::uint32_t width, std::uint32_t height);
// Writes the crop's thumbnail as storage/sort/%Y%m%d_%H%M%S_{6 hex}.jpg (quality 85); none on failure.
[[nodiscard]] std::optional<std::filesystem::path> save_thumbnail(const RgbImage& crop,
                                                                  const std::filesystem::path& storage_dir);

}  // namespace vistrel
