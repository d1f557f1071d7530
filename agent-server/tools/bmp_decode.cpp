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

// What the file header and the bitmap header say about the pixels.
struct BmpHeader {
    std::uint32_t data_offset = 0;
    std::uint32_t header_size = 0;
    bool core = false;  // the 12-byte header of OS/2 bitmaps: 16-bit sizes, 3-byte palette entries
    std::int64_t width = 0;
    std::int64_t height = 0;  // positive, with top_down telling the row order
    bool top_down = false;
    std::uint16_t bpp = 0;
    std::uint32_t compression = kBiRgb;
    std::uint32_t colors_used = 0;
    [[nodiscard]] bool bitfields() const { return compression != kBiRgb; }
};

// The layouts this reader takes: uncompressed, at one of the known bit depths.
std::expected<void, std::string> check_layout(const BmpHeader& h) {
    switch (h.compression) {
        case kBiRgb:
        case kBiBitfields:
        case kBiAlphabitfields: break;
        case kBiRle8: return std::unexpected(std::string("RLE8-compressed BMP images are not supported"));
        case kBiRle4: return std::unexpected(std::string("RLE4-compressed BMP images are not supported"));
        case kBiJpeg:
        case kBiPng: return std::unexpected(std::string("BMP images with embedded JPEG or PNG data are not supported"));
        default: return std::unexpected(fail(fmt::format("unknown compression {}", h.compression)));
    }
    if (h.bpp != 1 && h.bpp != 4 && h.bpp != 8 && h.bpp != 16 && h.bpp != 24 && h.bpp != 32) {
        return std::unexpected(fail(fmt::format("unsupported bit depth {}", h.bpp)));
    }
    if (h.bitfields() && h.bpp != 16 && h.bpp != 32)
        return std::unexpected(fail("bit fields need 16 or 32 bits a pixel"));
    return {};
}

std::expected<BmpHeader, std::string> parse_header(std::span<const std::uint8_t> d) {
    if (d.size() < 18 || d[0] != 'B' || d[1] != 'M') return std::unexpected(fail("missing the BM signature"));
    BmpHeader h;
    h.data_offset = u32_at(d, 10);
    h.header_size = u32_at(d, 14);
    h.core = h.header_size == 12;
    if (!h.core && h.header_size < 40) {
        return std::unexpected(fail(fmt::format("unknown header size {}", h.header_size)));
    }
    if (14 + static_cast<std::uint64_t>(h.header_size) > d.size()) return std::unexpected(fail("truncated header"));

    if (h.core) {
        h.width = u16_at(d, 18);
        h.height = u16_at(d, 20);
        h.bpp = u16_at(d, 24);
    } else {
        h.width = static_cast<std::int32_t>(u32_at(d, 18));
        h.height = static_cast<std::int32_t>(u32_at(d, 22));
        h.bpp = u16_at(d, 28);
        h.compression = u32_at(d, 30);
        h.colors_used = u32_at(d, 46);
    }
    h.top_down = h.height < 0;
    if (h.top_down) h.height = -h.height;
    if (h.width <= 0 || h.height <= 0) return std::unexpected(std::string("the image has no pixels"));
    if (auto ok = check_layout(h); !ok) return std::unexpected(ok.error());
    return h;
}

struct Channels {
    Channel red;
    Channel green;
    Channel blue;
};

// The channels of 16- and 32-bit pixels, and where the palette or pixel data may start after them.
// Masks stand inside a header of 52 bytes or more, else right after the 40-byte header; 16 bits
// without masks are 5-5-5.
struct Masks {
    Channels channels;
    std::size_t after_header = 0;
};

std::expected<Masks, std::string> read_masks(std::span<const std::uint8_t> d, const BmpHeader& h) {
    Masks masks;
    masks.after_header = 14 + std::size_t{h.header_size};
    if (h.bitfields()) {
        std::size_t at = 54;
        if (h.header_size == 40) {
            at = masks.after_header;
            masks.after_header += h.compression == kBiAlphabitfields ? 16 : 12;
        } else if (h.header_size < 52) {
            return std::unexpected(fail("missing the bit-field masks"));
        }
        if (at + 12 > d.size()) return std::unexpected(fail("truncated bit-field masks"));
        masks.channels = {Channel(u32_at(d, at)), Channel(u32_at(d, at + 4)), Channel(u32_at(d, at + 8))};
    } else if (h.bpp == 16) {
        masks.channels = {Channel(0x7C00), Channel(0x03E0), Channel(0x001F)};
    }
    return masks;
}

using Palette = std::array<std::array<std::uint8_t, 3>, 256>;

// The colours of 1, 4 and 8-bit pixels, RGB.
Palette read_palette(std::span<const std::uint8_t> d, const BmpHeader& h, std::size_t after_header) {
    Palette palette{};
    if (h.bpp > 8) return palette;
    const std::uint32_t max_colors = 1U << h.bpp;
    const std::uint32_t count = h.colors_used == 0 || h.colors_used > max_colors ? max_colors : h.colors_used;
    const std::size_t entry = h.core ? 3 : 4;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::size_t at = after_header + i * entry;
        if (at + 3 > d.size()) break;  // a short palette leaves the remaining colours black
        palette[i] = {d[at + 2], d[at + 1], d[at]};
    }
    return palette;
}

// One stored row into RGB.
void convert_row(const BmpHeader& h, const Channels& channels, const Palette& palette, const std::uint8_t* src,
                 std::uint8_t* dst, std::size_t w) {
    const std::uint16_t bpp = h.bpp;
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
                if (bpp == 32 && !h.bitfields()) {
                    dst[0] = src[x * 4 + 2];
                    dst[1] = src[x * 4 + 1];
                    dst[2] = src[x * 4];
                } else {
                    dst[0] = channels.red.get(px);
                    dst[1] = channels.green.get(px);
                    dst[2] = channels.blue.get(px);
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

}  // namespace

std::expected<RgbImage, std::string> decode_bmp(std::span<const std::uint8_t> d, const ImageLimits& limits) {
    const auto header = parse_header(d);
    if (!header) return std::unexpected(header.error());
    const BmpHeader& h = *header;
    const auto masks = read_masks(d, h);
    if (!masks) return std::unexpected(masks.error());
    const Palette palette = read_palette(d, h, masks->after_header);

    if (auto ok = check_image_size(static_cast<std::uint64_t>(h.width), static_cast<std::uint64_t>(h.height), limits);
        !ok) {
        return std::unexpected(ok.error());
    }
    const auto w = static_cast<std::size_t>(h.width);
    const auto rows = static_cast<std::size_t>(h.height);
    const std::uint64_t stride = ((static_cast<std::uint64_t>(w) * h.bpp + 31) / 32) * 4;
    if (h.data_offset > d.size() || stride * rows > d.size() - h.data_offset) {
        return std::unexpected(fail("the pixel data is truncated"));
    }

    RgbImage image{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(rows), {}};
    image.pixels.resize(w * rows * 3);
    for (std::size_t row = 0; row < rows; ++row) {
        const std::size_t y = h.top_down ? row : rows - 1 - row;
        convert_row(h, masks->channels, palette, d.data() + h.data_offset + row * stride,
                    image.pixels.data() + y * w * 3, w);
    }
    return image;
}

}  // namespace vistrel::mcp
