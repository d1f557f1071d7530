#include "tools/image_decode.hpp"

#include "tools/image_codecs.hpp"
#include "tools/test_images.hpp"

#include "support/scratch_dir.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace vistrel::mcp {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::filesystem::path fixture(const std::string& name) { return vistrel::testing::fixture_dir() / name; }

Bytes reference_pixels() {
    const std::string raw = vistrel::testing::read_file(fixture("still_red_640x480.rgb"));
    return Bytes(raw.begin(), raw.end());
}

int max_difference(const Bytes& a, const Bytes& b) {
    int worst = 0;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) worst = std::max(worst, std::abs(a[i] - b[i]));
    return worst;
}

double mean_difference(const Bytes& a, const Bytes& b) {
    double sum = 0;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) sum += std::abs(a[i] - b[i]);
    return a.empty() ? 0.0 : sum / static_cast<double>(a.size());
}

TEST(McpImageFiles, EachFormatDecodesToTheDrawnPixels) {
    const Bytes expected = reference_pixels();
    ASSERT_EQ(expected.size(), 640U * 480U * 3U);
    struct Case {
        const char* file;
        bool lossless;
    };
    // Lossless files give the drawn bytes back; the JPEG (4:2:0) comes close away from the box's edges.
    for (const Case& c : {Case{"still_red.png", true}, Case{"still_red.bmp", true}, Case{"still_red.webp", true},
                          Case{"still_red_alpha.png", true}, Case{"still_red_16bit.png", true},
                          Case{"still_red.jpg", false}}) {
        SCOPED_TRACE(c.file);
        auto image = load_image(fixture(c.file));
        ASSERT_TRUE(image.has_value()) << image.error();
        EXPECT_EQ(image->width, 640U);
        EXPECT_EQ(image->height, 480U);
        ASSERT_EQ(image->pixels.size(), expected.size());
        if (c.lossless) {
            EXPECT_EQ(max_difference(image->pixels, expected), 0);
        } else {
            EXPECT_LT(mean_difference(image->pixels, expected), 2.0);
            const std::size_t centre = (240 * 640 + 240) * 3;
            EXPECT_GT(image->pixels[centre], 230);
            EXPECT_LT(image->pixels[centre + 1], 25);
        }
    }
}

TEST(McpImageFiles, GreyGoesIntoAllThreeChannels) {
    auto image = load_image(fixture("still_red_gray.png"));
    ASSERT_TRUE(image.has_value()) << image.error();
    ASSERT_EQ(image->pixels.size(), 640U * 480U * 3U);
    bool grey = true;
    for (std::size_t i = 0; i < image->pixels.size(); i += 3) {
        grey = grey && image->pixels[i] == image->pixels[i + 1] && image->pixels[i] == image->pixels[i + 2];
    }
    EXPECT_TRUE(grey);
    EXPECT_NE(image->pixels[(200 * 640 + 200) * 3], image->pixels[0]);  // the box still shows
}

TEST(McpImageFiles, TheExtensionAloneChoosesTheDecoder) {
    vistrel::testing::ScratchDir dir;
    std::filesystem::copy_file(fixture("still_red.jpg"), dir / "photo.JPG");
    std::filesystem::copy_file(fixture("still_red.png"), dir / "picture.dat");
    std::filesystem::copy_file(fixture("still_red.png"), dir / "picture");
    std::filesystem::copy_file(fixture("still_red.png"), dir / "disguised.jpg");
    vistrel::testing::write_file(dir / "anim.gif", "GIF89a");

    EXPECT_TRUE(load_image(dir / "photo.JPG").has_value());
    EXPECT_FALSE(load_image(dir / "picture.dat").has_value());
    EXPECT_FALSE(load_image(dir / "picture").has_value());
    EXPECT_FALSE(load_image(dir / "anim.gif").has_value());
    EXPECT_FALSE(load_image(dir / "disguised.jpg").has_value());

    EXPECT_EQ(format_from_extension("a.PNG"), ImageFormat::Png);
    EXPECT_EQ(format_from_extension("a.apng"), ImageFormat::Png);
    EXPECT_EQ(format_from_extension("a.jfif"), ImageFormat::Jpeg);
    EXPECT_EQ(format_from_extension("a.Jpeg"), ImageFormat::Jpeg);
    EXPECT_EQ(format_from_extension("a.WebP"), ImageFormat::Webp);
    EXPECT_EQ(format_from_extension("a.bmp"), ImageFormat::Bmp);
    EXPECT_EQ(format_from_extension("a.tiff"), std::nullopt);
    EXPECT_EQ(format_from_extension(".png"), std::nullopt);  // a hidden file's name, not an extension
}

TEST(McpImageFiles, OnlyRegularFilesWithinTheCapsAreRead) {
    vistrel::testing::ScratchDir dir;
    // A FIFO would block an ordinary open until someone writes to it.
    ASSERT_EQ(::mkfifo((dir / "pipe.png").c_str(), 0600), 0);
    auto fifo = load_image(dir / "pipe.png");
    ASSERT_FALSE(fifo.has_value());
    EXPECT_EQ(fifo.error(), "not a regular file");

    auto missing = load_image(dir / "gone.png");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), "No such file or directory");

    ImageLimits small_file;
    small_file.max_file_bytes = 100;
    auto big = load_image(fixture("still_red.png"), small_file);
    ASSERT_FALSE(big.has_value());
    EXPECT_EQ(big.error(), "the file is too large (more than 100 bytes)");

    ImageLimits few_pixels;
    few_pixels.max_pixels = 640 * 480 - 1;
    for (const char* file : {"still_red.png", "still_red.jpg", "still_red.webp", "still_red.bmp"}) {
        SCOPED_TRACE(file);
        auto refused = load_image(fixture(file), few_pixels);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error(), "the image is too large (640x480 pixels, at most 307199 pixels)");
    }
}

std::uint32_t crc32(const Bytes& data, std::size_t from) {
    std::uint32_t crc = 0xFFFFFFFFU;
    for (std::size_t i = from; i < data.size(); ++i) {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320U & (0U - (crc & 1U)));
    }
    return ~crc;
}

void png_chunk(Bytes& out, const char* type, const Bytes& body) {
    const auto be32 = [&out](std::uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
    };
    be32(static_cast<std::uint32_t>(body.size()));
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), body.begin(), body.end());
    be32(crc32(out, start));
}

TEST(McpImageFiles, AHugePngIsRefusedFromItsHeaderAlone) {
    // 2,000,000,000 x 2,000,000,000 pixels of 16-bit RGBA: had libpng been asked to set up its row
    // buffers first, it would try to allocate 16 GB for a single row.
    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    const Bytes ihdr = {0x77, 0x35, 0x94, 0x00, 0x77, 0x35, 0x94, 0x00, 16, 6, 0, 0, 0};
    png_chunk(png, "IHDR", ihdr);
    png_chunk(png, "IDAT", {});
    png_chunk(png, "IEND", {});
    auto image = decode_image(ImageFormat::Png, png);
    ASSERT_FALSE(image.has_value());
    EXPECT_EQ(image.error(), "the image is too large (2000000000x2000000000 pixels, at most 16384 pixels a side)");

    // Within the side limit, the pixel count still counts: 16,384 x 16,384 is 268 million pixels.
    Bytes square = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    png_chunk(square, "IHDR", {0, 0, 0x40, 0, 0, 0, 0x40, 0, 16, 6, 0, 0, 0});
    png_chunk(square, "IDAT", {});
    png_chunk(square, "IEND", {});
    auto too_many = decode_image(ImageFormat::Png, square);
    ASSERT_FALSE(too_many.has_value());
    EXPECT_EQ(too_many.error(), "the image is too large (16384x16384 pixels, at most 100000000 pixels)");
}

Bytes make_bmp(std::int32_t width, std::int32_t height, std::uint16_t bpp, std::uint32_t compression,
               const Bytes& extra, const Bytes& pixel_rows);

// The decoder would fill the missing rows with grey and call it a warning; a detector would then
// find things in a picture nobody took.
TEST(McpImageFiles, AJpegCutShortIsRefusedWithTheDecodersWarning) {
    vistrel::testing::ScratchDir dir;
    const std::string whole = vistrel::testing::read_file(fixture("still_red.jpg"));
    const std::string end_marker = "\xFF\xD9";
    ASSERT_TRUE(whole.ends_with(end_marker));
    struct Case {
        std::string file;
        const char* message;
    };
    const Case cases[] = {
        {whole.substr(0, whole.size() / 2), "Premature end of JPEG file"},
        {whole.substr(0, whole.size() - 2), "Premature end of JPEG file"},
        // Cut inside the scan with the end marker put back: the data segment ends early instead.
        {whole.substr(0, whole.size() / 2) + end_marker, "Corrupt JPEG data: premature end of data segment"},
        {whole.substr(0, whole.size() * 9 / 10) + end_marker, "Corrupt JPEG data: premature end of data segment"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.size());
        vistrel::testing::write_file(dir / "cut.jpg", c.file);
        auto image = load_image(dir / "cut.jpg");
        ASSERT_FALSE(image.has_value());
        EXPECT_EQ(image.error(), c.message);
        auto reduced = load_image_for_detection(dir / "cut.jpg", 320);
        ASSERT_FALSE(reduced.has_value());
        EXPECT_EQ(reduced.error(), c.message);
    }
}

// A picture of a few pixels in height but millions in width takes seconds and gigabytes to decode and
// scale, though its file is a few kilobytes: every format is refused from its header.
TEST(McpImageFiles, ASideBeyondTheLimitIsRefusedFromTheHeader) {
    const auto png_header = [](std::uint32_t width, std::uint32_t height) {
        Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
        Bytes ihdr(13, 0);
        for (int i = 0; i < 4; ++i) {
            ihdr[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(width >> (24 - 8 * i));
            ihdr[4 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(height >> (24 - 8 * i));
        }
        ihdr[8] = 8;  // 8-bit RGB
        ihdr[9] = 2;
        png_chunk(png, "IHDR", ihdr);
        png_chunk(png, "IDAT", {});
        png_chunk(png, "IEND", {});
        return png;
    };
    // The real JPEG with its frame header's size rewritten.
    const auto jpeg_sized = [](std::uint16_t width, std::uint16_t height) {
        const std::string whole = vistrel::testing::read_file(fixture("still_red.jpg"));
        Bytes jpeg(whole.begin(), whole.end());
        for (std::size_t i = 0; i + 9 < jpeg.size(); ++i) {
            if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
                jpeg[i + 5] = static_cast<std::uint8_t>(height >> 8);
                jpeg[i + 6] = static_cast<std::uint8_t>(height);
                jpeg[i + 7] = static_cast<std::uint8_t>(width >> 8);
                jpeg[i + 8] = static_cast<std::uint8_t>(width);
                break;
            }
        }
        return jpeg;
    };
    struct Case {
        const char* name;
        ImageFormat format;
        Bytes file;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"png 10,000,000 x 1", ImageFormat::Png, png_header(10'000'000, 1),
         "the image is too large (10000000x1 pixels, at most 16384 pixels a side)"},
        {"png 1 x 16,385", ImageFormat::Png, png_header(1, 16'385),
         "the image is too large (1x16385 pixels, at most 16384 pixels a side)"},
        {"jpeg 30,000 x 2", ImageFormat::Jpeg, jpeg_sized(30'000, 2),
         "the image is too large (30000x2 pixels, at most 16384 pixels a side)"},
        {"bmp 1 x 20,000", ImageFormat::Bmp, make_bmp(1, -20'000, 24, 0, {}, Bytes(80'000, 0)),
         "the image is too large (1x20000 pixels, at most 16384 pixels a side)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto image = decode_image(c.format, c.file);
        ASSERT_FALSE(image.has_value());
        EXPECT_EQ(image.error(), c.message);
    }
    // The limit itself is still a picture.
    auto widest = decode_image(ImageFormat::Bmp, make_bmp(16'384, 1, 24, 0, {}, Bytes(16'384 * 3, 7)));
    ASSERT_TRUE(widest.has_value()) << widest.error();
    EXPECT_EQ(widest->width, 16'384U);
}

TEST(McpImageFiles, DamagedDataIsAnErrorNotACrash) {
    for (const char* file : {"still_red.png", "still_red.jpg", "still_red.webp", "still_red.bmp"}) {
        SCOPED_TRACE(file);
        const std::string whole = vistrel::testing::read_file(fixture(file));
        const auto format = format_from_extension(file);
        ASSERT_TRUE(format.has_value());
        for (const std::size_t keep :
             {std::size_t{0}, std::size_t{10}, std::size_t{60}, whole.size() / 3, whole.size() / 2}) {
            SCOPED_TRACE(keep);
            const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(keep));
            auto image = decode_image(*format, cut);
            ASSERT_FALSE(image.has_value());
            EXPECT_FALSE(image.error().empty());
        }
    }
}

// ---- Hand-made bitmaps

void put16(Bytes& b, std::size_t at, std::uint32_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

// A BMP with a 40-byte header (plus masks or palette) and the given rows, bottom row first unless
// the height is negative.
Bytes make_bmp(std::int32_t width, std::int32_t height, std::uint16_t bpp, std::uint32_t compression,
               const Bytes& extra /* masks or palette */, const Bytes& pixel_rows) {
    const std::uint32_t offset = 14 + 40 + static_cast<std::uint32_t>(extra.size());
    Bytes b{'B', 'M'};
    b.resize(offset, 0);
    put32(b, 2, static_cast<std::uint32_t>(offset + pixel_rows.size()));
    put32(b, 10, offset);
    put32(b, 14, 40);
    put32(b, 18, static_cast<std::uint32_t>(width));
    put32(b, 22, static_cast<std::uint32_t>(height));
    put16(b, 26, 1);
    put16(b, 28, bpp);
    put32(b, 30, compression);
    std::copy(extra.begin(), extra.end(), b.begin() + 54);
    b.insert(b.end(), pixel_rows.begin(), pixel_rows.end());
    return b;
}

Bytes decode_bmp_ok(const Bytes& file) {
    auto image = decode_image(ImageFormat::Bmp, file);
    EXPECT_TRUE(image.has_value()) << image.error();
    return image ? image->pixels : Bytes{};
}

TEST(McpBmp, PaletteDepths) {
    // Palette entries are B, G, R, reserved.
    const Bytes two_colours = {0, 0, 255, 0, 255, 0, 0, 0};  // 0: red, 1: blue
    // 1 bit, 3x2, bottom-up: bottom row 1,0,1; top row 0,1,1. Rows padded to 4 bytes.
    const Bytes rows1 = {0b10100000, 0, 0, 0, 0b01100000, 0, 0, 0};
    EXPECT_EQ(decode_bmp_ok(make_bmp(3, 2, 1, 0, two_colours, rows1)),
              (Bytes{255, 0, 0, 0, 0, 255, 0, 0, 255, /* bottom */ 0, 0, 255, 255, 0, 0, 0, 0, 255}));

    Bytes sixteen(16 * 4, 0);
    sixteen[5 * 4 + 1] = 200;  // index 5: green 200
    // 4 bits, 2x1: indices 5 and 0.
    EXPECT_EQ(decode_bmp_ok(make_bmp(2, 1, 4, 0, sixteen, {0x50, 0, 0, 0})), (Bytes{0, 200, 0, 0, 0, 0}));

    Bytes many(256 * 4, 0);
    many[255 * 4 + 2] = 7;  // index 255: red 7
    // 8 bits, 1x1, top-down.
    EXPECT_EQ(decode_bmp_ok(make_bmp(1, -1, 8, 0, many, {255, 0, 0, 0})), (Bytes{7, 0, 0}));
}

TEST(McpBmp, DirectColourDepths) {
    // 24 bits, 2x2, top-down: B, G, R per pixel, rows padded to 8 bytes.
    const Bytes rows24 = {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0};
    EXPECT_EQ(decode_bmp_ok(make_bmp(2, -2, 24, 0, {}, rows24)), (Bytes{3, 2, 1, 6, 5, 4, 9, 8, 7, 12, 11, 10}));

    // 32 bits without masks: B, G, R, and a fourth byte that is ignored.
    EXPECT_EQ(decode_bmp_ok(make_bmp(1, 1, 32, 0, {}, {10, 20, 30, 0})), (Bytes{30, 20, 10}));

    // 16 bits without masks: 5-5-5. 0x7FFF is white, 0x001F full blue.
    EXPECT_EQ(decode_bmp_ok(make_bmp(2, 1, 16, 0, {}, {0xFF, 0x7F, 0x1F, 0x00})), (Bytes{255, 255, 255, 0, 0, 255}));

    // 16 bits with 5-6-5 masks: 0x07E0 is full green; 0x0400 is green 32 of 63 (130 of 255).
    Bytes masks565(12, 0);
    put32(masks565, 0, 0xF800);
    put32(masks565, 4, 0x07E0);
    put32(masks565, 8, 0x001F);
    EXPECT_EQ(decode_bmp_ok(make_bmp(2, 1, 16, 3, masks565, {0xE0, 0x07, 0x00, 0x04})), (Bytes{0, 255, 0, 0, 130, 0}));

    // 32 bits with 10-bit masks: samples wider than 8 bits are scaled down.
    Bytes masks1010(12, 0);
    put32(masks1010, 0, 0x3FF00000);
    put32(masks1010, 4, 0x000FFC00);
    put32(masks1010, 8, 0x000003FF);
    Bytes px(4, 0);
    put32(px, 0, (1023U << 20) | (512U << 10) | 0U);
    EXPECT_EQ(decode_bmp_ok(make_bmp(1, 1, 32, 3, masks1010, px)), (Bytes{255, 128, 0}));
}

TEST(McpBmp, RefusesWhatItCannotRead) {
    struct Case {
        const char* name;
        Bytes file;
    };
    Bytes truncated = make_bmp(4, 4, 24, 0, {}, Bytes(20, 0));
    Bytes rle = make_bmp(2, 2, 8, 1, Bytes(1024, 0), {0, 0});
    Bytes zero = make_bmp(0, 1, 24, 0, {}, {});
    Bytes odd_depth = make_bmp(1, 1, 7, 0, {}, {0, 0, 0, 0});
    Bytes bad_header = make_bmp(1, 1, 24, 0, {}, {0, 0, 0, 0});
    put32(bad_header, 14, 20);
    Bytes huge = make_bmp(2000000, 2000000, 24, 0, {}, {});
    const std::vector<Case> cases = {
        {"not a bitmap", {'P', 'K', 3, 4}}, {"too short", {'B', 'M'}}, {"truncated pixels", truncated},
        {"RLE", rle},                       {"no pixels", zero},       {"odd depth", odd_depth},
        {"unknown header", bad_header},     {"too many pixels", huge},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(decode_image(ImageFormat::Bmp, c.file).has_value());
    }
}


TEST(McpJpegScale, SmallestExactScaleThatKeepsBothSidesAtLeastTheInput) {
    struct Case {
        std::uint32_t width, height, min_side;
        int num, denom;
    };
    const Case cases[] = {
        {3840, 2160, 640, 1, 2},  // 1920 x 1080
        {7680, 4320, 640, 1, 4},  // 1920 x 1080; 1/8 would give 540 rows
        {4000, 3000, 320, 1, 8},  // 500 x 375
        {1920, 1080, 320, 1, 2},  // 960 x 540
        {1920, 1080, 640, 1, 1},  // 1/2 would give 540 rows (and 5/8, which would fit, decodes slower)
        {3841, 2160, 640, 1, 1},  // no reduced width is whole
        {3840, 2162, 320, 1, 2},  // 1081 rows at 1/4 would not be whole
        {640, 480, 640, 1, 1},
        {3840, 2160, 0, 1, 1},    // no reduction asked for
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " min " << c.min_side);
        const tjscalingfactor scale = jpeg_scale(c.width, c.height, c.min_side);
        EXPECT_EQ(scale.num * c.denom, c.num * scale.denom) << scale.num << "/" << scale.denom;
    }
}

TEST(McpImageFiles, ForDetectionALargeJpegIsDecodedReducedWithItsFullSize) {
    vistrel::testing::ScratchDir dir;
    const auto path = write_hd_jpeg(dir.path(), 1920, 1080);
    auto reduced = load_image_for_detection(path, 320);
    ASSERT_TRUE(reduced) << reduced.error();
    EXPECT_EQ(reduced->width, 1920U);
    EXPECT_EQ(reduced->height, 1080U);
    EXPECT_EQ(reduced->pixels.width, 960U);
    EXPECT_EQ(reduced->pixels.height, 540U);
    ASSERT_EQ(reduced->pixels.pixels.size(), std::size_t{960} * 540 * 3);
    // The rectangle is where it was, as a fraction of the picture: red inside, dark outside.
    const auto at = [&](std::uint32_t x, std::uint32_t y) { return &reduced->pixels.pixels[(std::size_t{y} * 960 + x) * 3]; };
    EXPECT_GT(at(480, 270)[0], 240);
    EXPECT_LT(at(480, 270)[1], 20);
    EXPECT_GT(at(242, 137)[0], 200);  // just inside the corner at (240, 135)
    EXPECT_LT(at(237, 132)[0], 40);   // just outside
    auto not_reduced = load_image_for_detection(path, 640);
    ASSERT_TRUE(not_reduced) << not_reduced.error();
    EXPECT_EQ(not_reduced->pixels.width, 1920U);

    // The same file at full size for any other use, and other formats always at full size.
    auto full = load_image(path);
    ASSERT_TRUE(full) << full.error();
    EXPECT_EQ(full->width, 1920U);
    auto png = load_image_for_detection(fixture("still_red.png"), 320);
    ASSERT_TRUE(png) << png.error();
    EXPECT_EQ(png->pixels.width, 640U);
    EXPECT_EQ(png->width, 640U);
    EXPECT_EQ(png->height, 480U);
}


long minor_faults() {
    rusage usage{};
    ::getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
}

TEST(McpImageFiles, APictureAfterTheFirstReusesMappedMemory) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' allocators keep freed memory aside on purpose";
#endif
    // 1920 x 1080: 6 MB of pixels and a file of as much, about 3,000 fresh pages a call when the heap
    // hands them back in between.
    vistrel::testing::ScratchDir dir;
    const auto path = write_noisy_png(dir.path(), 1920, 1080);
    keep_picture_buffers();
    for (int call = 0; call < 2; ++call) ASSERT_TRUE(load_image(path));
    const long before = minor_faults();
    for (int call = 0; call < 3; ++call) ASSERT_TRUE(load_image(path));
    EXPECT_LT(minor_faults() - before, 300);
}

}  // namespace
}  // namespace vistrel::mcp
