#include "tools/image_decode.hpp"

#include "tools/image_codecs.hpp"

#include "platform/ascii.hpp"
#include "platform/small_file.hpp"

#include <fmt/core.h>

#include <malloc.h>

#include <string_view>

namespace vistrel::mcp {

std::expected<void, std::string> check_image_size(std::uint64_t width, std::uint64_t height,
                                                  const ImageLimits& limits) {
    if (width == 0 || height == 0) return std::unexpected(fmt::format("the image has no pixels ({}x{})", width, height));
    if (width > limits.max_side || height > limits.max_side) {
        return std::unexpected(fmt::format("the image is too large ({}x{} pixels, at most {} pixels a side)", width,
                                           height, limits.max_side));
    }
    // Both factors are below 2^32 when multiplied, so the product cannot overflow 64 bits.
    if (width > UINT32_MAX || height > UINT32_MAX || width * height > limits.max_pixels) {
        return std::unexpected(
            fmt::format("the image is too large ({}x{} pixels, at most {} pixels)", width, height, limits.max_pixels));
    }
    return {};
}

void keep_picture_buffers() {
    // Fixed thresholds replace glibc's sliding ones, which leave every buffer above the old threshold
    // to mmap and trim the heap as soon as two pictures' worth lies free at its top.
    (void)::mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    (void)::mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
}

std::optional<ImageFormat> format_from_extension(const std::filesystem::path& path) {
    const std::string ext = path.has_extension() ? platform::ascii_lower(path.extension().string().substr(1)) : std::string();
    if (ext == "png" || ext == "apng") return ImageFormat::Png;
    if (ext == "jpg" || ext == "jpeg" || ext == "jfif") return ImageFormat::Jpeg;
    if (ext == "webp") return ImageFormat::Webp;
    if (ext == "bmp") return ImageFormat::Bmp;
    return std::nullopt;
}

std::expected<RgbImage, std::string> decode_image(ImageFormat format, std::span<const std::uint8_t> data,
                                                  const ImageLimits& limits) {
    switch (format) {
    case ImageFormat::Png: return decode_png(data, limits);
    case ImageFormat::Jpeg: return decode_jpeg(data, limits);
    case ImageFormat::Webp: return decode_webp(data, limits);
    case ImageFormat::Bmp: return decode_bmp(data, limits);
    }
    return std::unexpected(std::string("unknown image format"));
}

namespace {

struct ImageFile {
    ImageFormat format;
    std::string bytes;

    [[nodiscard]] std::span<const std::uint8_t> data() const {
        return {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
    }
};

std::expected<ImageFile, std::string> read_image_file(const std::filesystem::path& path, const ImageLimits& limits) {
    const auto format = format_from_extension(path);
    if (!format) {
        const std::string ext = path.has_extension() ? path.extension().string().substr(1) : std::string();
        if (ext.empty()) return std::unexpected(std::string("the file name has no image extension (png, jpg, webp or bmp)"));
        return std::unexpected(fmt::format("the image format \"{}\" is not supported (png, jpg, webp or bmp)", ext));
    }
    auto data = platform::read_small_file(path, limits.max_file_bytes);
    if (!data) return std::unexpected(std::move(data.error().message));
    return ImageFile{*format, std::move(*data)};
}

}  // namespace

std::expected<RgbImage, std::string> load_image(const std::filesystem::path& path, const ImageLimits& limits) {
    auto file = read_image_file(path, limits);
    if (!file) return std::unexpected(std::move(file.error()));
    return decode_image(file->format, file->data(), limits);
}

std::expected<DetectionImage, std::string> load_image_for_detection(const std::filesystem::path& path,
                                                                    std::uint32_t side, const ImageLimits& limits) {
    auto file = read_image_file(path, limits);
    if (!file) return std::unexpected(std::move(file.error()));
    if (file->format != ImageFormat::Jpeg) {
        auto image = decode_image(file->format, file->data(), limits);
        if (!image) return std::unexpected(std::move(image.error()));
        const std::uint32_t width = image->width;
        const std::uint32_t height = image->height;
        return DetectionImage{std::move(*image), width, height};
    }
    return decode_jpeg_reduced(file->data(), limits, side);
}

}  // namespace vistrel::mcp
