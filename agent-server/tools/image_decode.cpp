#include "tools/image_decode.hpp"

#include "tools/image_codecs.hpp"

#include "platform/small_file.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <cctype>
#include <string_view>

namespace vistrel::mcp {

namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
    return out;
}

}  // namespace

std::expected<void, std::string> check_image_size(std::uint64_t width, std::uint64_t height,
                                                  const ImageLimits& limits) {
    if (width == 0 || height == 0) return std::unexpected(fmt::format("the image has no pixels ({}x{})", width, height));
    // Both factors are below 2^32 when multiplied, so the product cannot overflow 64 bits.
    if (width > UINT32_MAX || height > UINT32_MAX || width * height > limits.max_pixels) {
        return std::unexpected(
            fmt::format("the image is too large ({}x{} pixels, at most {} pixels)", width, height, limits.max_pixels));
    }
    return {};
}

std::optional<ImageFormat> format_from_extension(const std::filesystem::path& path) {
    const std::string ext = path.has_extension() ? lower(path.extension().string().substr(1)) : std::string();
    if (ext == "png" || ext == "apng") return ImageFormat::png;
    if (ext == "jpg" || ext == "jpeg" || ext == "jfif") return ImageFormat::jpeg;
    if (ext == "webp") return ImageFormat::webp;
    if (ext == "bmp") return ImageFormat::bmp;
    return std::nullopt;
}

std::expected<RgbImage, std::string> decode_image(ImageFormat format, std::span<const std::uint8_t> data,
                                                  const ImageLimits& limits) {
    switch (format) {
    case ImageFormat::png: return decode_png(data, limits);
    case ImageFormat::jpeg: return decode_jpeg(data, limits);
    case ImageFormat::webp: return decode_webp(data, limits);
    case ImageFormat::bmp: return decode_bmp(data, limits);
    }
    return std::unexpected(std::string("unknown image format"));
}

std::expected<RgbImage, std::string> load_image(const std::filesystem::path& path, const ImageLimits& limits) {
    const auto format = format_from_extension(path);
    if (!format) {
        const std::string ext = path.has_extension() ? path.extension().string().substr(1) : std::string();
        if (ext.empty()) return std::unexpected(std::string("the file name has no image extension (png, jpg, webp or bmp)"));
        return std::unexpected(fmt::format("the image format \"{}\" is not supported (png, jpg, webp or bmp)", ext));
    }
    auto data = platform::read_small_file(path, limits.max_file_bytes);
    if (!data) return std::unexpected(std::move(data.error().message));
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(data->data()), data->size());
    return decode_image(*format, bytes, limits);
}

}  // namespace vistrel::mcp
