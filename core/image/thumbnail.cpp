/*
 * Turns a crop into a small JPEG file in a private folder under the storage directory.
 * save_thumbnail picks the size, scales only when that size differs from the crop's, wraps the
 * pixels in a frame for the encoder and writes the bytes to a newly created file. Encoding comes
 * before any work on disk, so a refused picture leaves neither folder nor file behind. Failures to
 * encode, create or write all end in an empty result without a reason.
 */
#include "image/thumbnail.hpp"

#include "platform/fd.hpp"
#include "platform/folders.hpp"
#include "platform/wall_clock.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/core.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <system_error>
#include <utility>

namespace vistrel {

namespace {
constexpr std::uint32_t kThumbnailWidth = 192;
constexpr std::uint8_t kThumbnailQuality = 85;
}  // namespace

std::pair<std::uint32_t, std::uint32_t> thumbnail_size(std::uint32_t width, std::uint32_t height) {
    if (width <= kThumbnailWidth) return {width, height};
    // Widened to 64 bits because height × 192 can exceed 32. The division rounds down: 193 × 100
    // gives 19200 / 193 = 99, and 4000 × 2 gives 0, which is raised to 1 so that the picture keeps
    // a row.
    const std::uint64_t scaled = std::uint64_t{height} * kThumbnailWidth / width;
    return {kThumbnailWidth, static_cast<std::uint32_t>(std::max<std::uint64_t>(scaled, 1))};
}

RgbImage scale_bilinear(const RgbImage& image, std::uint32_t width, std::uint32_t height) {
    RgbImage out{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 3)};
    // Has to precede the subtractions below, where a zero dimension would wrap. The result then
    // has the requested size with every byte zero.
    if (image.width == 0 || image.height == 0 || width == 0 || height == 0) return out;
    const float sx = static_cast<float>(image.width) / static_cast<float>(width);
    const float sy = static_cast<float>(image.height) / static_cast<float>(height);
    const float max_x = static_cast<float>(image.width - 1);
    const float max_y = static_cast<float>(image.height - 1);
    const std::size_t stride = std::size_t{image.width} * 3;
    for (std::uint32_t y = 0; y < height; ++y) {
        const float fy = std::clamp((static_cast<float>(y) + 0.5F) * sy - 0.5F, 0.0F, max_y);
        const auto y0 = static_cast<std::size_t>(fy);
        const std::size_t y1 = std::min<std::size_t>(y0 + 1, image.height - 1);
        const float wy = fy - static_cast<float>(y0);
        for (std::uint32_t x = 0; x < width; ++x) {
            // Maps the output pixel's centre back to a source position. Stretching 2 pixels to 4,
            // x = 1 gives 1.5 × 0.5 - 0.5 = 0.25, so a left value of 255 beside 0 becomes 191. The
            // clamp keeps the outermost pixels from reading outside the row.
            const float fx = std::clamp((static_cast<float>(x) + 0.5F) * sx - 0.5F, 0.0F, max_x);
            const auto x0 = static_cast<std::size_t>(fx);
            const std::size_t x1 = std::min<std::size_t>(x0 + 1, image.width - 1);
            const float wx = fx - static_cast<float>(x0);
            for (std::size_t c = 0; c < 3; ++c) {
                const float top = static_cast<float>(image.pixels[y0 * stride + x0 * 3 + c]) * (1.0F - wx) +
                                  static_cast<float>(image.pixels[y0 * stride + x1 * 3 + c]) * wx;
                const float bottom = static_cast<float>(image.pixels[y1 * stride + x0 * 3 + c]) * (1.0F - wx) +
                                     static_cast<float>(image.pixels[y1 * stride + x1 * 3 + c]) * wx;
                const float v = top * (1.0F - wy) + bottom * wy;
                out.pixels[(std::size_t{y} * width + x) * 3 + c] =
                    static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
            }
        }
    }
    return out;
}

std::optional<std::filesystem::path> save_thumbnail(const RgbImage& crop, const std::filesystem::path& storage_dir) {
    const auto [width, height] = thumbnail_size(crop.width, crop.height);
    RgbImage scaled = width == crop.width && height == crop.height ? crop : scale_bilinear(crop, width, height);
    SourceFrame frame;
    frame.width = scaled.width;
    frame.height = scaled.height;
    frame.pixels = std::make_shared<const std::vector<std::uint8_t>>(std::move(scaled.pixels));
    auto jpeg = encode_jpeg(frame, kThumbnailQuality);
    if (!jpeg) return std::nullopt;

    // Thumbnails show what the cameras saw: the user's alone, whatever the storage folder's mode.
    const std::filesystem::path folder = storage_dir / "sort";
    if (!platform::ensure_private_dir(folder)) return std::nullopt;
    const WallClockReading now = read_wall_clock();
    // The mask keeps 24 bits, which fill exactly six hex digits. If the name is already taken, the
    // exclusive open below fails and no thumbnail is returned; the existing file is not
    // overwritten.
    const std::string name =
        fmt::format("{}_{:06x}.jpg", format_local(now, "%Y%m%d_%H%M%S"), now.nanoseconds & 0xFFFFFFU);
    const std::filesystem::path path = folder / name;
    // A new file of our own: never one planted at the name, never through a link.
    platform::Fd out(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out) return std::nullopt;
    const std::string_view bytes(reinterpret_cast<const char*>(jpeg->data()), jpeg->size());
    // A failed write may leave part of the picture, so the file is removed rather than left
    // truncated.
    if (!platform::write_all(out.get(), bytes)) {
        out.reset();
        ::unlink(path.c_str());
        return std::nullopt;
    }
    return path;
}

}  // namespace vistrel
