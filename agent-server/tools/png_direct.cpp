#include "tools/png_direct.hpp"

#include "tools/image_codecs.hpp"
#include "tools/png_unfilter.hpp"

#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

namespace vistrel::mcp {

namespace {

constexpr std::array<std::uint8_t, 8> kSignature{137, 'P', 'N', 'G', '\r', '\n', 26, '\n'};
constexpr std::uint32_t kLargestLength = 0x7FFFFFFFU;
// libpng refuses a chunk other than the image data beyond this many bytes (its default cap).
constexpr std::uint32_t kLibpngChunkCap = 8'000'000;
// The inflated rows are held whole; beyond this, libpng's row by row decoding keeps memory down.
constexpr std::uint64_t kLargestInflated = 64ULL * 1024 * 1024;

constexpr std::uint32_t chunk_type(const char (&name)[5]) {
    return (std::uint32_t{static_cast<unsigned char>(name[0])} << 24) |
           (std::uint32_t{static_cast<unsigned char>(name[1])} << 16) |
           (std::uint32_t{static_cast<unsigned char>(name[2])} << 8) |
           std::uint32_t{static_cast<unsigned char>(name[3])};
}
constexpr std::uint32_t kIHDR = chunk_type("IHDR");
constexpr std::uint32_t kIDAT = chunk_type("IDAT");

std::uint32_t be32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
}

bool letters_only(std::uint32_t type) {
    for (int shift = 0; shift < 32; shift += 8) {
        const auto c = static_cast<std::uint8_t>(type >> shift);
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
    }
    return true;
}

// An ancillary chunk's type starts with a lower-case letter.
bool critical(std::uint32_t type) { return (type & 0x20000000U) == 0; }

struct ChunkHeader {
    std::uint32_t length = 0;
    std::uint32_t type = 0;
};

// The header at `pos`, when all of it is there and its length is one PNG allows.
std::optional<ChunkHeader> header_at(std::span<const std::uint8_t> data, std::size_t pos) {
    if (data.size() - pos < 8) return std::nullopt;
    const ChunkHeader header{be32(data.data() + pos), be32(data.data() + pos + 4)};
    if (header.length > kLargestLength || !letters_only(header.type)) return std::nullopt;
    return header;
}

// Whether the whole chunk at `pos` is there and its checksum (over type and data) holds.
bool whole_and_checked(std::span<const std::uint8_t> data, std::size_t pos, std::uint32_t length) {
    if (data.size() - pos < std::size_t{12} + length) return false;
    const std::uint8_t* start = data.data() + pos + 4;
    const std::uint32_t crc = libdeflate_crc32(0, start, std::size_t{4} + length);
    return crc == be32(start + 4 + length);
}

// libpng's own cap on one image data chunk for the image's size: the inflated size plus the most
// deflate could add.
std::uint64_t libpng_idat_cap(std::uint64_t height, std::uint64_t row_factor) {
    std::uint64_t cap = height * row_factor;
    const std::uint64_t factor = std::min<std::uint64_t>(row_factor, 32566);
    cap += 6 + 5 * (cap / factor + 1);
    return std::max<std::uint64_t>(std::min<std::uint64_t>(cap, kLargestLength), kLibpngChunkCap);
}

struct Decompressor {
    Decompressor() : handle(libdeflate_alloc_decompressor(), &libdeflate_free_decompressor) {}
    std::unique_ptr<libdeflate_decompressor, void (*)(libdeflate_decompressor*)> handle;
};

// The image header's layout, when it is one this path takes: 8 bits a channel, grey or RGB with or
// without alpha, not interlaced, within the limits.
struct Layout {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::size_t channels = 0;
    std::size_t row_bytes = 0;   // one row's pixels, without its filter byte
    std::uint64_t inflated = 0;  // every row with its filter byte
};

std::optional<Layout> read_header(std::span<const std::uint8_t> data, const ImageLimits& limits) {
    if (data.size() < kSignature.size() || !std::equal(kSignature.begin(), kSignature.end(), data.begin())) {
        return std::nullopt;
    }
    const std::size_t pos = kSignature.size();
    const auto ihdr = header_at(data, pos);
    if (!ihdr || ihdr->type != kIHDR || ihdr->length != 13 || !whole_and_checked(data, pos, 13)) return std::nullopt;
    const std::uint8_t* fields = data.data() + pos + 8;
    Layout layout;
    layout.width = be32(fields);
    layout.height = be32(fields + 4);
    const std::uint8_t depth = fields[8];
    const std::uint8_t colour = fields[9];
    if (layout.width == 0 || layout.height == 0 || layout.width > kLargestLength || layout.height > kLargestLength) {
        return std::nullopt;
    }
    // Compression, filter method and interlacing: the standard's only methods, no interlacing.
    if (depth != 8 || fields[10] != 0 || fields[11] != 0 || fields[12] != 0) return std::nullopt;
    switch (colour) {
        case 0: layout.channels = 1; break;
        case 2: layout.channels = 3; break;
        case 4: layout.channels = 2; break;
        case 6: layout.channels = 4; break;
        default: return std::nullopt;
    }
    if (!check_image_size(layout.width, layout.height, limits)) return std::nullopt;
    layout.row_bytes = std::size_t{layout.width} * layout.channels;
    layout.inflated = std::uint64_t{layout.height} * (layout.row_bytes + 1);
    if (layout.inflated > kLargestInflated) return std::nullopt;
    return layout;
}

// The first image data chunk's header, `pos` moved to it. Ancillary chunks up to the image data are
// skipped unread, as the libpng setup here ignores their checksums; a critical one (a palette, an end
// before the data, an unknown kind) is libpng's to judge.
std::optional<ChunkHeader> skip_to_image_data(std::span<const std::uint8_t> data, std::size_t& pos) {
    for (;;) {
        const auto chunk = header_at(data, pos);
        if (!chunk) return std::nullopt;
        if (chunk->type == kIDAT) return chunk;
        if (critical(chunk->type) || chunk->length > kLibpngChunkCap) return std::nullopt;
        if (data.size() - pos < std::size_t{12} + chunk->length) return std::nullopt;
        pos += std::size_t{12} + chunk->length;
    }
}

// The zlib stream of the image data chunks that follow each other from `first` at `pos`, each whole
// and checked; several are joined into `joined`. A cut through a later one leaves it out: the stream
// must then end in those before it, as libpng also requires.
std::optional<std::span<const std::uint8_t>> image_data_stream(std::span<const std::uint8_t> data, std::size_t pos,
                                                               ChunkHeader first, const Layout& layout,
                                                               std::vector<std::uint8_t>& joined) {
    const std::uint64_t idat_cap = libpng_idat_cap(layout.height, layout.row_bytes + 1);
    std::vector<std::span<const std::uint8_t>> parts;
    std::size_t compressed = 0;
    std::optional<ChunkHeader> chunk = first;
    while (chunk && chunk->type == kIDAT) {
        if (chunk->length > idat_cap) return std::nullopt;
        if (data.size() - pos < std::size_t{12} + chunk->length) break;
        if (!whole_and_checked(data, pos, chunk->length)) return std::nullopt;
        parts.push_back(data.subspan(pos + 8, chunk->length));
        compressed += chunk->length;
        pos += std::size_t{12} + chunk->length;
        chunk = header_at(data, pos);
    }
    if (parts.size() == 1) return parts.front();
    joined.reserve(compressed);
    for (const auto& part : parts) joined.insert(joined.end(), part.begin(), part.end());
    return std::span<const std::uint8_t>(joined);
}

// The filtered rows, each with its filter byte. Exactly the rows' size: a stream that ends early or
// holds more is libpng's to judge. The zlib header and its Adler-32 are checked here; bytes after the
// stream's end are ignored, as libpng does.
std::unique_ptr<std::uint8_t[]> inflate_rows(std::span<const std::uint8_t> stream, const Layout& layout) {
    const Decompressor decompressor;
    if (!decompressor.handle) return nullptr;
    // Every byte is written by the inflation (the length must come out exact), so none is zeroed first.
    const auto row_count = static_cast<std::size_t>(layout.inflated);
    auto rows = std::make_unique_for_overwrite<std::uint8_t[]>(row_count);
    std::size_t used = 0;
    if (libdeflate_zlib_decompress_ex(decompressor.handle.get(), stream.data(), stream.size(), rows.get(), row_count,
                                      &used, nullptr) != LIBDEFLATE_SUCCESS) {
        return nullptr;
    }
    return rows;
}

// One unfiltered row of grey, grey and alpha, RGB or RGBA into RGB.
void row_to_rgb(const std::uint8_t* row, std::uint8_t* out, const Layout& layout) {
    switch (layout.channels) {
        case 3: std::memcpy(out, row, layout.row_bytes); break;
        case 4:
            for (std::size_t x = 0; x < layout.width; ++x) std::memcpy(out + x * 3, row + x * 4, 3);
            break;
        default:
            for (std::size_t x = 0; x < layout.width; ++x) {
                const std::uint8_t grey = row[x * layout.channels];
                out[x * 3] = grey;
                out[x * 3 + 1] = grey;
                out[x * 3 + 2] = grey;
            }
    }
}

// Each row unfiltered in place (the next one reads it as its prior row), then converted.
std::optional<RgbImage> unfilter_and_convert(std::uint8_t* rows, const Layout& layout) {
    RgbImage image{layout.width, layout.height, {}};
    image.pixels.resize(std::size_t{layout.width} * layout.height * 3);
    const std::vector<std::uint8_t> zeros(layout.row_bytes, 0);
    const std::uint8_t* prior = zeros.data();
    for (std::size_t y = 0; y < layout.height; ++y) {
        std::uint8_t* line = rows + y * (layout.row_bytes + 1);
        std::uint8_t* row = line + 1;
        if (!unfilter_row(line[0], row, prior, layout.row_bytes, layout.channels)) return std::nullopt;
        prior = row;
        row_to_rgb(row, image.pixels.data() + y * std::size_t{layout.width} * 3, layout);
    }
    return image;
}

}  // namespace

std::optional<RgbImage> decode_png_direct(std::span<const std::uint8_t> data, const ImageLimits& limits) {
    const auto layout = read_header(data, limits);
    if (!layout) return std::nullopt;
    // The chunks after the image header: its length and type (8 bytes), fields (13) and checksum (4).
    std::size_t pos = kSignature.size() + 25;
    const auto first = skip_to_image_data(data, pos);
    if (!first) return std::nullopt;
    std::vector<std::uint8_t> joined;
    const auto stream = image_data_stream(data, pos, *first, *layout, joined);
    if (!stream) return std::nullopt;
    const auto rows = inflate_rows(*stream, *layout);
    if (!rows) return std::nullopt;
    return unfilter_and_convert(rows.get(), *layout);
}

}  // namespace vistrel::mcp
