#include "tools/image_codecs.hpp"

#include "tools/png_direct.hpp"

#include <png.h>
#include <turbojpeg.h>
#include <webp/decode.h>

#include <csetjmp>
#include <cstring>
#include <memory>
#include <string_view>

namespace vistrel::mcp {

// ---- PNG (libpng). Its errors arrive by longjmp, so every function that sets the jump point keeps
// only trivially destructible locals.

namespace {

class PngReader {
public:
    explicit PngReader(std::span<const std::uint8_t> data) : data_(data) {
        png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, this, &PngReader::on_error, &PngReader::on_warning);
        if (png_ != nullptr) info_ = png_create_info_struct(png_);
    }
    ~PngReader() { png_destroy_read_struct(&png_, info_ != nullptr ? &info_ : nullptr, nullptr); }
    PngReader(const PngReader&) = delete;
    PngReader& operator=(const PngReader&) = delete;

    [[nodiscard]] bool ok() const { return png_ != nullptr && info_ != nullptr; }
    [[nodiscard]] const char* error() const { return error_; }

    // Reads the header up to the image data; false on a decoding error. Nothing is allocated for the
    // pixels yet.
    bool read_header(png_uint_32& width, png_uint_32& height) {
        if (setjmp(png_jmpbuf(png_))) return false;
        png_set_read_fn(png_, this, &PngReader::on_read);
        // Ancillary chunks (text, colour profiles, times) are never used here: their checksums are not
        // worth computing. The image data's own chunks are still checked.
        png_set_crc_action(png_, PNG_CRC_DEFAULT, PNG_CRC_QUIET_USE);
        // The image data's chunks carry a checksum each, which libpng checks; zlib's second checksum
        // over the same bytes would catch nothing more.
        png_set_option(png_, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
        // The pixel limit is checked by the caller; libpng's own default would refuse large images first.
        png_set_user_limits(png_, 0x7fffffffU, 0x7fffffffU);
        png_read_info(png_, info_);
        width = png_get_image_width(png_, info_);
        height = png_get_image_height(png_, info_);
        return true;
    }

    // Sets up the conversion to 8-bit RGB (which makes libpng allocate its row buffers); false on a
    // decoding error.
    bool start_rgb8() {
        if (setjmp(png_jmpbuf(png_))) return false;
        const int bit_depth = png_get_bit_depth(png_, info_);
        const int color_type = png_get_color_type(png_, info_);
        if (bit_depth == 16) png_set_scale_16(png_);
        if (color_type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png_);
        if (color_type == PNG_COLOR_TYPE_GRAY && bit_depth < 8) png_set_expand_gray_1_2_4_to_8(png_);
        if ((color_type & PNG_COLOR_MASK_COLOR) == 0) png_set_gray_to_rgb(png_);
        // Alpha (and a palette's transparency, which the expansion turns into alpha) is dropped.
        png_set_strip_alpha(png_);
        png_set_interlace_handling(png_);
        png_read_update_info(png_, info_);
        rowbytes_ = png_get_rowbytes(png_, info_);
        return true;
    }

    [[nodiscard]] std::size_t rowbytes() const { return rowbytes_; }

    bool read_rows(png_bytepp rows) {
        if (setjmp(png_jmpbuf(png_))) return false;
        png_read_image(png_, rows);
        return true;
    }

private:
    static void on_error(png_structp png, png_const_charp message) {
        auto* self = static_cast<PngReader*>(png_get_error_ptr(png));
        std::strncpy(self->error_, message != nullptr ? message : "PNG error", sizeof(self->error_) - 1);
        png_longjmp(png, 1);
    }
    static void on_warning(png_structp, png_const_charp) {}
    static void on_read(png_structp png, png_bytep out, png_size_t length) {
        auto* self = static_cast<PngReader*>(png_get_io_ptr(png));
        if (length > self->data_.size() - self->pos_) png_error(png, "unexpected end of the PNG data");
        std::memcpy(out, self->data_.data() + self->pos_, length);
        self->pos_ += length;
    }

    std::span<const std::uint8_t> data_;
    std::size_t pos_ = 0;
    png_structp png_ = nullptr;
    png_infop info_ = nullptr;
    std::size_t rowbytes_ = 0;
    char error_[200] = {};
};

}  // namespace

std::expected<RgbImage, std::string> decode_png(std::span<const std::uint8_t> data, const ImageLimits& limits) {
    if (auto direct = decode_png_direct(data, limits)) return std::move(*direct);
    return decode_png_with_libpng(data, limits);
}

std::expected<RgbImage, std::string> decode_png_with_libpng(std::span<const std::uint8_t> data,
                                                            const ImageLimits& limits) {
    PngReader reader(data);
    if (!reader.ok()) return std::unexpected(std::string("out of memory"));
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    if (!reader.read_header(width, height)) return std::unexpected(std::string(reader.error()));
    if (auto ok = check_image_size(width, height, limits); !ok) return std::unexpected(ok.error());
    if (!reader.start_rgb8()) return std::unexpected(std::string(reader.error()));
    if (reader.rowbytes() != static_cast<std::size_t>(width) * 3) {
        return std::unexpected(std::string("unsupported PNG pixel layout"));
    }
    RgbImage image{width, height, {}};
    image.pixels.resize(static_cast<std::size_t>(width) * height * 3);
    std::vector<png_bytep> rows(height);
    for (std::size_t y = 0; y < height; ++y) rows[y] = image.pixels.data() + y * reader.rowbytes();
    if (!reader.read_rows(rows.data())) return std::unexpected(std::string(reader.error()));
    return image;
}

// ---- JPEG (TurboJPEG)

namespace {

// The decoder's warning for data that ends before the image does, and the start of its warnings for
// damaged data (a scan cut short with the end marker kept, bad Huffman codes, bytes lost between
// markers). The decoder reports the first warning it met.
constexpr std::string_view kJpegCutShort = "Premature end of JPEG file";
constexpr std::string_view kJpegCorrupt = "Corrupt JPEG data";

}  // namespace

tjscalingfactor jpeg_scale(std::uint32_t width, std::uint32_t height, std::uint32_t min_side) {
    tjscalingfactor best{1, 1};
    if (min_side == 0) return best;
    int count = 0;
    const tjscalingfactor* factors = tjGetScalingFactors(&count);
    for (int i = 0; factors != nullptr && i < count; ++i) {
        const auto num = static_cast<std::uint64_t>(factors[i].num);
        const auto denom = static_cast<std::uint64_t>(factors[i].denom);
        // Only halving steps: the decoder's other reduced scales have no vector code and decode slower
        // than the full size does.
        if (num != 1 || (denom != 2 && denom != 4 && denom != 8)) continue;
        // Exact division only: a rounded side would move every box by a fraction of a pixel.
        if (width * num % denom != 0 || height * num % denom != 0) continue;
        if (width * num / denom < min_side || height * num / denom < min_side) continue;
        if (num * static_cast<std::uint64_t>(best.denom) < static_cast<std::uint64_t>(best.num) * denom) best = factors[i];
    }
    return best;
}

std::expected<DetectionImage, std::string> decode_jpeg_reduced(std::span<const std::uint8_t> data,
                                                              const ImageLimits& limits, std::uint32_t min_side) {
    const std::unique_ptr<void, int (*)(tjhandle)> handle(tjInitDecompress(), &tjDestroy);
    if (!handle) return std::unexpected(std::string("out of memory"));
    int width = 0;
    int height = 0;
    int subsampling = 0;
    int colorspace = 0;
    if (tjDecompressHeader3(handle.get(), data.data(), data.size(), &width, &height, &subsampling, &colorspace) != 0) {
        return std::unexpected(std::string(tjGetErrorStr2(handle.get())));
    }
    if (width <= 0 || height <= 0) return std::unexpected(std::string("the image has no pixels"));
    if (auto ok = check_image_size(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height), limits);
        !ok) {
        return std::unexpected(ok.error());
    }
    const tjscalingfactor scale =
        jpeg_scale(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), min_side);
    const int out_width = TJSCALED(width, scale);
    const int out_height = TJSCALED(height, scale);
    RgbImage image{static_cast<std::uint32_t>(out_width), static_cast<std::uint32_t>(out_height), {}};
    image.pixels.resize(static_cast<std::size_t>(out_width) * static_cast<std::size_t>(out_height) * 3);
    // A progressive file with an absurd number of scans is refused rather than decoded for minutes.
    if (tjDecompress2(handle.get(), data.data(), data.size(), image.pixels.data(), out_width, 0, out_height, TJPF_RGB,
                      TJFLAG_LIMITSCANS) != 0) {
        std::string message = tjGetErrorStr2(handle.get());
        // Warnings leave a whole picture, except these: the file ends early or its data is damaged, and
        // the rows the decoder could not read are filler, so the objects found would be in a picture
        // nobody took.
        if (tjGetErrorCode(handle.get()) != TJERR_WARNING || message.starts_with(kJpegCutShort) ||
            message.starts_with(kJpegCorrupt)) {
            return std::unexpected(std::move(message));
        }
    }
    return DetectionImage{std::move(image), static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
}

std::expected<RgbImage, std::string> decode_jpeg(std::span<const std::uint8_t> data, const ImageLimits& limits) {
    auto decoded = decode_jpeg_reduced(data, limits, 0);
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    return std::move(decoded->pixels);
}

// ---- WebP (libwebp)

namespace {

std::string webp_status_text(VP8StatusCode status) {
    switch (status) {
    case VP8_STATUS_OUT_OF_MEMORY: return "out of memory";
    case VP8_STATUS_INVALID_PARAM: return "invalid parameter";
    case VP8_STATUS_BITSTREAM_ERROR: return "invalid WebP bitstream";
    case VP8_STATUS_UNSUPPORTED_FEATURE: return "unsupported WebP feature";
    case VP8_STATUS_NOT_ENOUGH_DATA: return "unexpected end of the WebP data";
    default: return "invalid WebP data";
    }
}

}  // namespace

std::expected<RgbImage, std::string> decode_webp(std::span<const std::uint8_t> data, const ImageLimits& limits) {
    WebPBitstreamFeatures features{};
    if (const VP8StatusCode status = WebPGetFeatures(data.data(), data.size(), &features); status != VP8_STATUS_OK) {
        return std::unexpected(webp_status_text(status));
    }
    if (features.has_animation != 0) return std::unexpected(std::string("animated WebP images are not supported"));
    if (features.width <= 0 || features.height <= 0) return std::unexpected(std::string("the image has no pixels"));
    const auto width = static_cast<std::uint32_t>(features.width);
    const auto height = static_cast<std::uint32_t>(features.height);
    if (auto ok = check_image_size(width, height, limits); !ok) return std::unexpected(ok.error());
    RgbImage image{width, height, {}};
    image.pixels.resize(static_cast<std::size_t>(width) * height * 3);
    if (WebPDecodeRGBInto(data.data(), data.size(), image.pixels.data(), image.pixels.size(),
                          features.width * 3) == nullptr) {
        return std::unexpected(std::string("invalid WebP data"));
    }
    return image;
}

}  // namespace vistrel::mcp
