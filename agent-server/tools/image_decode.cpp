#include "tools/image_decode.hpp"

#include "tools/image_codecs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/core.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <string_view>

namespace vistrel::mcp {

namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
    return out;
}

class FileHandle {
public:
    explicit FileHandle(int fd) : fd_(fd) {}
    ~FileHandle() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    [[nodiscard]] int get() const { return fd_; }

private:
    int fd_;
};

std::string too_large_file(std::uint64_t limit) {
    return fmt::format("the file is too large (more than {} bytes)", limit);
}

std::expected<std::vector<std::uint8_t>, std::string> read_regular_file(const std::filesystem::path& path,
                                                                       std::uint64_t max_bytes) {
    // Non-blocking so that a FIFO of that name cannot hold the open; it is refused just below.
    FileHandle file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (file.get() < 0) return std::unexpected(std::string(std::strerror(errno)));
    struct stat st {};
    if (::fstat(file.get(), &st) != 0) return std::unexpected(std::string(std::strerror(errno)));
    if (!S_ISREG(st.st_mode)) return std::unexpected(std::string("not a regular file"));
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size > max_bytes) return std::unexpected(too_large_file(max_bytes));

    std::vector<std::uint8_t> data(size);
    std::size_t got = 0;
    for (;;) {
        if (got == data.size()) {
            // The file may have grown since fstat; keep reading, within the cap.
            if (data.size() >= max_bytes) {
                std::uint8_t probe = 0;
                const ssize_t n = ::read(file.get(), &probe, 1);
                if (n > 0) return std::unexpected(too_large_file(max_bytes));
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) return std::unexpected(std::string(std::strerror(errno)));
                break;
            }
            data.resize(std::min<std::size_t>(data.size() + 64 * 1024, max_bytes));
        }
        const ssize_t n = ::read(file.get(), data.data() + got, data.size() - got);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            return std::unexpected(std::string(std::strerror(errno)));
        }
    }
    data.resize(got);
    return data;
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
    auto data = read_regular_file(path, limits.max_file_bytes);
    if (!data) return std::unexpected(std::move(data.error()));
    return decode_image(*format, *data, limits);
}

}  // namespace vistrel::mcp
