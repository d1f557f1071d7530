/*
 * Holds the direct PNG decoder to libpng's results on pictures that libpng itself writes in
 * memory. The specs table drives make_png, and expect_same_as_libpng decodes each file through
 * decode_png and through libpng alone, comparing the error text or the size and pixels. The first
 * three tests run that comparison over whole files, over shortened ones and over files with one
 * byte changed. The fourth calls decode_png_direct by itself, because a fallback to libpng would
 * hide which decoder refused. The last compares the vector row filters with the portable ones on
 * pseudo-random rows.
 */
#include "tools/png_direct.hpp"

#include "tools/image_codecs.hpp"
#include "tools/png_unfilter.hpp"

#include <gtest/gtest.h>
#include <png.h>

#include <csetjmp>
#include <cstdint>
#include <string>
#include <vector>

namespace vistrel::mcp {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Filled by position in the table below, so the order of fields matters and an entry that sets a
// late one has to spell out those before it. The defaults give a non-interlaced file with no text
// chunk that the direct decoder is expected to take.
struct PngSpec {
    const char* name;
    std::uint32_t width;
    std::uint32_t height;
    int depth;
    int colour;
    int filters;             // PNG_FILTER_* mask the writer may choose from
    bool interlaced = false;
    std::size_t idat_size = 8192;  // the writer's buffer, and so the largest image data chunk
    bool text_chunk = false;
    bool direct = true;      // a layout the direct decoder takes
};

int channels_of(int colour) {
    switch (colour) {
    case PNG_COLOR_TYPE_GRAY: return 1;
    case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
    case PNG_COLOR_TYPE_RGB: return 3;
    case PNG_COLOR_TYPE_RGB_ALPHA: return 4;
    default: return 1;  // palette indices
    }
}

void write_bytes(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// Smooth gradients with noise: every filter finds work, and neighbouring rows differ.
Bytes make_png(const PngSpec& spec) {
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    const int channels = channels_of(spec.colour);
    const std::size_t sample_bytes = spec.depth == 16 ? 2 : 1;
    const std::size_t row_bytes = std::size_t{spec.width} * static_cast<std::size_t>(channels) * sample_bytes;
    std::vector<Bytes> rows(spec.height, Bytes(row_bytes));
    std::uint32_t seed = 99;
    for (std::uint32_t y = 0; y < spec.height; ++y) {
        for (std::size_t i = 0; i < row_bytes; ++i) {
            seed = seed * 1664525U + 1013904223U;
            rows[y][i] = static_cast<std::uint8_t>((i * 7 + y * 5) / 3 + (seed >> 29));
            if (spec.colour == PNG_COLOR_TYPE_PALETTE) rows[y][i] = static_cast<std::uint8_t>(rows[y][i] % 16);
        }
    }
    std::vector<png_bytep> pointers;
    for (auto& row : rows) pointers.push_back(row.data());
    // libpng's default error handler jumps back here when a later call fails; the writer is freed
    // and the empty result signals the failure.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        ADD_FAILURE() << "writing " << spec.name;
        return {};
    }
    png_set_write_fn(png, &out, &write_bytes, nullptr);
    png_set_IHDR(png, info, spec.width, spec.height, spec.depth, spec.colour,
                 spec.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> palette(16);
    for (int i = 0; i < 16; ++i) palette[static_cast<std::size_t>(i)] = {static_cast<png_byte>(i * 16), 7, static_cast<png_byte>(255 - i)};
    if (spec.colour == PNG_COLOR_TYPE_PALETTE) png_set_PLTE(png, info, palette.data(), 16);
    png_text text{};
    std::string key = "Comment";
    std::string value = "a picture";
    text.compression = PNG_TEXT_COMPRESSION_NONE;
    text.key = key.data();
    text.text = value.data();
    if (spec.text_chunk) png_set_text(png, info, &text, 1);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, spec.filters);
    // Has to come before writing starts; with 300 the zlib stream is cut into chunks of at most
    // 300 bytes, which makes the decoder join several.
    png_set_compression_buffer_size(png, spec.idat_size);
    png_write_info(png, info);
    png_write_image(png, pointers.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

std::uint32_t be32(const Bytes& b, std::size_t at) {
    return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
}

// PNG's checksum covers a chunk's type and data but not its length, so callers start 4 bytes into
// the chunk and pass 4 + length.
std::uint32_t crc32(const std::uint8_t* p, std::size_t n) {
    std::uint32_t crc = 0xFFFFFFFFU;
    for (std::size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        // 0U - (crc & 1U) is all ones when the bit shifted out is 1 and zero otherwise, so the
        // polynomial is applied just in the first case.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320U & (0U - (crc & 1U)));
    }
    return ~crc;
}

// Both decoders agree: both refuse, or both give the same pixels.
void expect_same_as_libpng(std::span<const std::uint8_t> file, const std::string& what) {
    const auto ours = decode_png(file, {});
    const auto reference = decode_png_with_libpng(file, {});
    // Past this line both hold a picture or both hold an error, so reading the same member of each
    // is valid. A failed ASSERT ends this helper alone, which is why the cut and damage loops
    // check HasFatalFailure.
    ASSERT_EQ(ours.has_value(), reference.has_value())
        << what << ": " << (ours ? "accepted" : ours.error()) << " / libpng " << (reference ? "accepted" : reference.error());
    if (!ours) {
        EXPECT_EQ(ours.error(), reference.error()) << what;
        return;
    }
    EXPECT_EQ(ours->width, reference->width) << what;
    EXPECT_EQ(ours->height, reference->height) << what;
    ASSERT_TRUE(ours->pixels == reference->pixels) << what;
}

// Tests pick entries by index: 5 is the RGB file with many data chunks, 10 the RGBA and 12 the
// grey with alpha, both with any filter. New entries belong after these, and the pixel limit test
// also relies on entry 5 being 61 x 40.
const std::vector<PngSpec>& specs() {
    static const std::vector<PngSpec> list = {
        {"rgb none", 37, 23, 8, PNG_COLOR_TYPE_RGB, PNG_FILTER_NONE},
        {"rgb sub", 37, 23, 8, PNG_COLOR_TYPE_RGB, PNG_FILTER_SUB},
        {"rgb up", 37, 23, 8, PNG_COLOR_TYPE_RGB, PNG_FILTER_UP},
        {"rgb average", 37, 23, 8, PNG_COLOR_TYPE_RGB, PNG_FILTER_AVG},
        {"rgb paeth", 37, 23, 8, PNG_COLOR_TYPE_RGB, PNG_FILTER_PAETH},
        {"rgb any filter, many data chunks", 61, 40, 8, PNG_COLOR_TYPE_RGB, PNG_ALL_FILTERS, false, 300},
        {"rgb with a text chunk", 16, 9, 8, PNG_COLOR_TYPE_RGB, PNG_ALL_FILTERS, false, 8192, true},
        {"rgba sub", 29, 17, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_FILTER_SUB},
        {"rgba average", 29, 17, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_FILTER_AVG},
        {"rgba paeth", 29, 17, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_FILTER_PAETH},
        {"rgba any filter", 29, 17, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_ALL_FILTERS, false, 500},
        {"grey any filter", 33, 21, 8, PNG_COLOR_TYPE_GRAY, PNG_ALL_FILTERS},
        {"grey and alpha any filter", 33, 21, 8, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_ALL_FILTERS},
        {"one pixel", 1, 1, 8, PNG_COLOR_TYPE_RGB, PNG_ALL_FILTERS},
        {"one column", 1, 30, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_ALL_FILTERS},
        // Left to libpng.
        {"rgb 16-bit", 19, 11, 16, PNG_COLOR_TYPE_RGB, PNG_ALL_FILTERS, false, 8192, false, false},
        {"palette", 19, 11, 8, PNG_COLOR_TYPE_PALETTE, PNG_ALL_FILTERS, false, 8192, false, false},
        {"rgb interlaced", 19, 11, 8, PNG_COLOR_TYPE_RGB, PNG_ALL_FILTERS, true, 8192, false, false},
    };
    return list;
}

TEST(PngDirect, WholeFilesDecodeAsLibpngDecodesThem) {
    for (const PngSpec& spec : specs()) {
        SCOPED_TRACE(spec.name);
        const Bytes file = make_png(spec);
        ASSERT_FALSE(file.empty());
        // Without this a direct decoder that turned down every file would still pass the
        // comparison below, with libpng doing the work.
        EXPECT_EQ(decode_png_direct(file, {}).has_value(), spec.direct);
        expect_same_as_libpng(file, "whole");
    }
}

// Every length the file could be cut to: refused exactly when libpng refuses it (a cut after the
// last image data chunk leaves a whole picture), with the same pixels otherwise.
TEST(PngDirect, EveryCutOfEveryFileEndsAsItDoesWithLibpng) {
    for (const PngSpec& spec : specs()) {
        SCOPED_TRACE(spec.name);
        const Bytes file = make_png(spec);
        // The end chunk is 12 bytes with no data, so the cuts that keep 0 to 11 of them are the 12
        // that may still decode.
        std::size_t accepted = 0;
        for (std::size_t keep = 0; keep < file.size(); ++keep) {
            const std::span<const std::uint8_t> cut(file.data(), keep);
            expect_same_as_libpng(cut, "cut at " + std::to_string(keep));
            if (decode_png_with_libpng(cut, {})) ++accepted;
            if (::testing::Test::HasFatalFailure()) return;
        }
        // Only cuts inside the end chunk keep the picture.
        EXPECT_LE(accepted, 12U);
    }
}

// One damaged byte anywhere: in a chunk's data with its checksum put right (so the zlib stream and
// the filters must catch it, or the picture changes as it does for libpng), or with the checksum left
// as it was.
TEST(PngDirect, EveryDamagedByteEndsAsItDoesWithLibpng) {
    for (const PngSpec& spec : {specs()[5], specs()[10], specs()[12]}) {
        SCOPED_TRACE(spec.name);
        const Bytes file = make_png(spec);
        for (std::size_t at = 8; at < file.size(); ++at) {
            Bytes damaged = file;
            damaged[at] ^= 0x55;
            expect_same_as_libpng(damaged, "byte " + std::to_string(at));
            // Put the checksum of the chunk holding the byte right again.
            std::size_t pos = 8;
            while (pos + 12 <= damaged.size()) {
                // Lengths are read from the undamaged file, since a changed length field would
                // send the walk astray. In the header chunk pos is 8 and length 13, so byte 20 is
                // below 33 and the walk stops there.
                const std::size_t length = be32(file, pos);
                if (at < pos + 12 + length) {
                    // Damage to the length, type or checksum field is compared only with the
                    // checksum as it was; just data bytes get the second round.
                    if (at >= pos + 8 && at < pos + 8 + length) {
                        const std::uint32_t crc = crc32(damaged.data() + pos + 4, 4 + length);
                        for (int i = 0; i < 4; ++i) {
                            damaged[pos + 8 + length + static_cast<std::size_t>(i)] =
                                static_cast<std::uint8_t>(crc >> (24 - 8 * i));
                        }
                        expect_same_as_libpng(damaged, "byte " + std::to_string(at) + " with its checksum");
                    }
                    break;
                }
                pos += 12 + length;
            }
            if (::testing::Test::HasFatalFailure()) return;
        }
    }
}

TEST(PngDirect, TheDirectDecoderChecksWhatLibpngChecks) {
    const Bytes file = make_png(specs()[5]);
    ASSERT_TRUE(decode_png_direct(file, {}));
    // The first image data chunk follows the 8-byte signature and the 25-byte header chunk.
    const std::size_t idat = 33;
    ASSERT_EQ(be32(file, idat + 4), 0x49444154U);
    const std::size_t length = be32(file, idat);
    struct Case {
        const char* name;
        std::size_t at;
    };
    // Offsets count from the file's start: 8 + 4 + 4 + 13 = 29 is the first checksum byte of the
    // header, and 16 the top byte of the width, where the flipped bit turns 61 into 16777277.
    for (const Case& c : {Case{"header checksum", 8 + 4 + 4 + 13}, Case{"image data", idat + 8 + length / 2},
                          Case{"image data checksum", idat + 8 + length}, Case{"header width", 16}}) {
        SCOPED_TRACE(c.name);
        Bytes damaged = file;
        damaged[c.at] ^= 0x01;
        EXPECT_FALSE(decode_png_direct(damaged, {}).has_value());
    }
    // The zlib stream's Adler-32 (its last four bytes, in the last image data chunk): the chunk's
    // checksum is put right, so only the stream's own catches it.
    std::size_t pos = idat;
    std::size_t last = idat;
    // Ends at the first chunk of another type, the end chunk, with last on the final image data
    // chunk.
    while (be32(file, pos + 4) == 0x49444154U) {
        last = pos;
        pos += 12 + be32(file, pos);
    }
    Bytes adler = file;
    const std::size_t last_length = be32(file, last);
    adler[last + 8 + last_length - 1] ^= 0x01;
    const std::uint32_t crc = crc32(adler.data() + last + 4, 4 + last_length);
    for (int i = 0; i < 4; ++i) adler[last + 8 + last_length + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
    EXPECT_FALSE(decode_png_direct(adler, {}).has_value());

    ImageLimits few_pixels;
    // The picture has 61 * 40 = 2440 pixels, so 2439 is one too few, and the undamaged file is
    // refused for its size alone.
    few_pixels.max_pixels = 61 * 40 - 1;
    EXPECT_FALSE(decode_png_direct(file, few_pixels).has_value());
}

TEST(PngUnfilter, VectorVersionsGiveThePortableBytes) {
    std::uint32_t seed = 7;
    // Takes the top byte because the low bits of such a generator repeat after short periods.
    const auto next = [&seed] {
        seed = seed * 1664525U + 1013904223U;
        return static_cast<std::uint8_t>(seed >> 24);
    };
    // Vector code for Sub, Average and Paeth exists for 3 and 4 bytes a pixel; other widths check
    // that unfilter_row hands over correctly. One pixel of 3 bytes is shorter than a 4-byte load,
    // so it takes the row-end path.
    for (std::size_t bpp = 1; bpp <= 8; ++bpp) {
        for (const std::size_t pixels : {std::size_t{1}, std::size_t{2}, std::size_t{5}, std::size_t{64}, std::size_t{257}}) {
            for (std::uint8_t filter = 0; filter <= 4; ++filter) {
                SCOPED_TRACE(::testing::Message() << "bpp " << bpp << " pixels " << pixels << " filter " << int{filter});
                const std::size_t length = bpp * pixels;
                Bytes prior(length);
                Bytes row(length);
                for (auto& v : prior) v = next();
                for (auto& v : row) v = next();
                Bytes fast = row;
                Bytes portable = row;
                ASSERT_TRUE(unfilter_row(filter, fast.data(), prior.data(), length, bpp));
                ASSERT_TRUE(unfilter_row_portable(filter, portable.data(), prior.data(), length, bpp));
                EXPECT_EQ(fast, portable);
            }
        }
    }
    Bytes row(6, 1);
    const Bytes prior(6, 2);
    // Filter types end at 4; type 5 has to be refused with the row untouched.
    EXPECT_FALSE(unfilter_row(5, row.data(), prior.data(), row.size(), 3));
    EXPECT_EQ(row, Bytes(6, 1));
}

}  // namespace
}  // namespace vistrel::mcp
