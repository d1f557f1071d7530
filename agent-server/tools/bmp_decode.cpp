// A small BMP reader: the Windows bitmap headers (core, info and its V2 to V5 extensions), 1, 4 and
// 8 bits with a palette, 16 and 32 bits with or without bit-field masks, and 24 bits; rows bottom-up
// or top-down. Compressed bitmaps (RLE, embedded JPEG or PNG) are refused.

#include "tools/image_codecs.hpp"

#include <fmt/core.h>

#include <array>
#include <bit>
#include <cstdint>

namespace vistrel::mcp {

namespace {

constexpr std::uint32_t kBiRgb = 0;
constexpr std::uint32_t kBiRle8 = 1;
constexpr std::uint32_t kBiRle4 = 2;
constexpr std::uint32_t kBiBitfields = 3;
constexpr std::uint32_t kBiJpeg = 4;
constexpr std::uint32_t kBiPng = 5;
constexpr std::uint32_t kBiAlphabitfields = 6;

std::uint16_t u16_at(std::span<const std::uint8_t> d, std::size_t at) {
    return static_cast<std::uint16_t>(d[at] | (d[at + 1] << 8));
}
std::uint32_t u32_at(std::span<const std::uint8_t> d, std::size_t at) {
    return static_cast<std::uint32_t>(d[at]) | (static_cast<std::uint32_t>(d[at + 1]) << 8) |
           (static_cast<std::uint32_t>(d[at + 2]) << 16) | (static_cast<std::uint32_t>(d[at + 3]) << 24);
}

// One colour channel of a bit-field pixel, scaled to 8 bits.
struct Channel {
    std::uint32_t mask = 0;
    int shift = 0;
    std::uint32_t max = 0;

    explicit Channel(std::uint32_t m = 0) : mask(m) {
        if (m == 0) return;
        shift = std::countr_zero(m);
        max = m >> shift;
    }
    [[nodiscard]] std::uint8_t get(std::uint32_t pixel) const {
        if (max == 0) return 0;
        const std::uint64_t v = (pixel & mask) >> shift;
        return static_cast<std::uint8_t>((v * 255 + max / 2) / max);
    }
};

std::string fail(std::string_view what) { return "invalid BMP: " + std::string(what); }

}  // namespace

std::expected<RgbImage, std::string> decode_bmp(std::span<const std::uint8_t> d, const ImageLimits& limits) {
    if (d.size() < 18 || d[0] != 'B' || d[1] != 'M') return std::unexpected(fail("missing the BM signature"));
    const std::uint32_t data_offset = u32_at(d, 10);
    const std::uint32_t header_size = u32_at(d, 14);
    const bool core = header_size == 12;
    if (!core && header_size < 40) return std::unexpected(fail(fmt::format("unknown header size {}", header_size)));
    if (14 + static_cast<std::uint64_t>(header_size) > d.size()) return std::unexpected(fail("truncated header"));

    std::int64_t width = 0;
    std::int64_t height = 0;
    std::uint16_t bpp = 0;
    std::uint32_t compression = kBiRgb;
    std::uint32_t colors_used = 0;
    if (core) {
        width = u16_at(d, 18);
        height = u16_at(d, 20);
        bpp = u16_at(d, 24);
    } else {
        width = static_cast<std::int32_t>(u32_at(d, 18));
        height = static_cast<std::int32_t>(u32_at(d, 22));
        bpp = u16_at(d, 28);
        compression = u32_at(d, 30);
        colors_used = u32_at(d, 46);
    }
    const bool top_down = height < 0;
    if (top_down) height = -height;
    if (width <= 0 || height <= 0) return std::unexpected(std::string("the image has no pixels"));

    switch (compression) {
    case kBiRgb:
    case kBiBitfields:
    case kBiAlphabitfields: break;
    case kBiRle8: return std::unexpected(std::string("RLE8-compressed BMP images are not supported"));
    case kBiRle4: return std::unexpected(std::string("RLE4-compressed BMP images are not supported"));
    case kBiJpeg:
    case kBiPng: return std::unexpected(std::string("BMP images with embedded JPEG or PNG data are not supported"));
    default: return std::unexpected(fail(fmt::format("unknown compression {}", compression)));
    }
    const bool bitfields = compression != kBiRgb;
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) {
        return std::unexpected(fail(fmt::format("unsupported bit depth {}", bpp)));
    }
    if (bitfields && bpp != 16 && bpp != 32) return std::unexpected(fail("bit fields need 16 or 32 bits a pixel"));

    // Masks: inside a header of 52 bytes or more, else right after the 40-byte header.
    std::size_t after_header = 14 + header_size;
    Channel red;
    Channel green;
    Channel blue;
    if (bitfields) {
        std::size_t at = 54;
        if (header_size == 40) {
            at = after_header;
            after_header += compression == kBiAlphabitfields ? 16 : 12;
        } else if (header_size < 52) {
            return std::unexpected(fail("missing the bit-field masks"));
        }
        if (at + 12 > d.size()) return std::unexpected(fail("truncated bit-field masks"));
        red = Channel(u32_at(d, at));
        green = Channel(u32_at(d, at + 4));
        blue = Channel(u32_at(d, at + 8));
    } else if (bpp == 16) {
        red = Channel(0x7C00);
        green = Channel(0x03E0);
        blue = Channel(0x001F);
    }

    std::array<std::array<std::uint8_t, 3>, 256> palette{};
    if (bpp <= 8) {
        const std::uint32_t max_colors = 1U << bpp;
        const std::uint32_t count = colors_used == 0 || colors_used > max_colors ? max_colors : colors_used;
        const std::size_t entry = core ? 3 : 4;
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::size_t at = after_header + i * entry;
            if (at + 3 > d.size()) break;  // a short palette leaves the remaining colours black
            palette[i] = {d[at + 2], d[at + 1], d[at]};
        }
    }

    if (auto ok = check_image_size(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height), limits);
        !ok) {
        return std::unexpected(ok.error());
    }
    const auto w = static_cast<std::size_t>(width);
    const auto h = static_cast<std::size_t>(height);
    const std::uint64_t stride = ((static_cast<std::uint64_t>(w) * bpp + 31) / 32) * 4;
    if (data_offset > d.size() || stride * h > d.size() - data_offset) {
        return std::unexpected(fail("the pixel data is truncated"));
    }

    RgbImage image{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), {}};
    image.pixels.resize(w * h * 3);
    for (std::size_t row = 0; row < h; ++row) {
        const std::size_t y = top_down ? row : h - 1 - row;
        const std::uint8_t* src = d.data() + data_offset + row * stride;
        std::uint8_t* dst = image.pixels.data() + y * w * 3;
        for (std::size_t x = 0; x < w; ++x, dst += 3) {
            switch (bpp) {
            case 1:
            case 4:
            case 8: {
                const std::size_t bit = x * bpp;
                const unsigned byte = src[bit / 8];
                const unsigned index = (byte >> (8 - bpp - bit % 8)) & ((1U << bpp) - 1);
                dst[0] = palette[index][0];
                dst[1] = palette[index][1];
                dst[2] = palette[index][2];
                break;
            }
            case 16:
            case 32: {
                const std::uint32_t px = bpp == 16 ? std::uint32_t{src[x * 2]} | (std::uint32_t{src[x * 2 + 1]} << 8)
                                                   : std::uint32_t{src[x * 4]} | (std::uint32_t{src[x * 4 + 1]} << 8) |
                                                         (std::uint32_t{src[x * 4 + 2]} << 16) |
                                                         (std::uint32_t{src[x * 4 + 3]} << 24);
                if (bpp == 32 && !bitfields) {
                    dst[0] = src[x * 4 + 2];
                    dst[1] = src[x * 4 + 1];
                    dst[2] = src[x * 4];
                } else {
                    dst[0] = red.get(px);
                    dst[1] = green.get(px);
                    dst[2] = blue.get(px);
                }
                break;
            }
            default: {  // 24
                dst[0] = src[x * 3 + 2];
                dst[1] = src[x * 3 + 1];
                dst[2] = src[x * 3];
            }
            }
        }
    }
    return image;
}

}  // namespace vistrel::mcp
