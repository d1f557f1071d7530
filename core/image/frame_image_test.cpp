/*
 * Checks the JPEG encoder and the copy to an owned image, using frames built in memory. The
 * builders wrap a pixel vector in the shared buffer that a frame carries. Encoded bytes then go
 * through decode, which runs libjpeg's decompressor, so sizes, colours and channel order are
 * compared after a round trip. Decoder errors jump back into decode_into and come out as a failed
 * Decoded with its text. Flat colours serve where pixel values are compared, seeded noise where
 * output size or exact copying matters.
 */
#include "image/frame_image.hpp"

#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace vistrel {
namespace {

// Does not check that the pixels match the dimensions, because the refusal tests build frames
// whose buffer is too short through it.
SourceFrame make_frame(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> pixels) {
    SourceFrame frame;
    frame.seq = 1;
    frame.width = width;
    frame.height = height;
    frame.pixels = std::make_shared<const std::vector<std::uint8_t>>(std::move(pixels));
    return frame;
}

SourceFrame solid_frame(std::uint32_t width, std::uint32_t height, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    std::vector<std::uint8_t> pixels;
    // The cast comes first so that the product is computed in size_t rather than wrapping in 32
    // bits.
    pixels.reserve(static_cast<std::size_t>(width) * height * 3);
    for (std::size_t i = 0; i < static_cast<std::size_t>(width) * height; ++i) {
        pixels.push_back(r);
        pixels.push_back(g);
        pixels.push_back(b);
    }
    return make_frame(width, height, std::move(pixels));
}

// The generator is seeded, so a given seed yields the same bytes on each run and the size
// comparisons between qualities are repeatable.
SourceFrame noise_frame(std::uint32_t width, std::uint32_t height, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 3);
    for (auto& p : pixels) p = static_cast<std::uint8_t>(rng() & 0xFFU);
    return make_frame(width, height, std::move(pixels));
}

// A JPEG decoded by libjpeg itself, independently of the encoder under test.
struct Decoded {
    bool ok = false;
    std::string error;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int components = 0;
    std::vector<std::uint8_t> pixels;
};

// pub has to stay the first member: libjpeg hands back a pointer to it, and decode_error_exit
// casts that pointer to the whole struct.
struct DecodeError {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// Formats the text before jumping, because the landing branch in decode_into destroys the
// decompressor that the message is built from.
[[noreturn]] void decode_error_exit(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<DecodeError*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

// Only trivially destructible locals between setjmp and the decoder calls.
bool decode_into(const std::vector<std::uint8_t>* bytes, Decoded* out) {
    // Zeroed so that jpeg_destroy_decompress finds no memory manager to release if creation itself
    // is what fails.
    jpeg_decompress_struct cinfo{};
    DecodeError err{};
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = decode_error_exit;
    // Has to be armed before the first decoder call, since even jpeg_create_decompress can report
    // an error and would otherwise jump to an unset target.
    if (setjmp(err.jump) != 0) {
        jpeg_destroy_decompress(&cinfo);
        out->error = err.message;
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, bytes->data(), bytes->size());
    jpeg_read_header(&cinfo, TRUE);
    // Set between the two calls: reading the header chooses a default output colour space, and
    // starting the decompressor fixes it. RGB output is what makes three bytes per pixel right for
    // the buffer below.
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    out->width = cinfo.output_width;
    out->height = cinfo.output_height;
    out->components = cinfo.output_components;
    out->pixels.resize(static_cast<std::size_t>(out->width) * out->height * 3);
    while (cinfo.output_scanline < cinfo.output_height) {
        // output_scanline advances as rows are read, so it both selects the destination row and
        // ends the loop.
        JSAMPROW row = out->pixels.data() + static_cast<std::size_t>(cinfo.output_scanline) * out->width * 3;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

// A failure part way can leave sizes and pixels filled in, so callers test ok before they look at
// the rest.
Decoded decode(const std::vector<std::uint8_t>& bytes) {
    Decoded d;
    d.ok = decode_into(&bytes, &d);
    return d;
}

// The last two bytes also check the final trim: the output buffer starts at 64 KiB, and without
// cutting off its unused tail a tiny picture would end in padding instead of the marker.
TEST(EncodeJpeg, TinyFrameStartsWithTheMarkerAndDecodesToItsSize) {
    auto jpeg = encode_jpeg(solid_frame(2, 2, 200, 30, 40), 70);
    ASSERT_TRUE(jpeg) << jpeg.error();
    ASSERT_GE(jpeg->size(), 4U);
    EXPECT_EQ((*jpeg)[0], 0xFF);
    EXPECT_EQ((*jpeg)[1], 0xD8);
    EXPECT_EQ((*jpeg)[jpeg->size() - 2], 0xFF);  // end-of-image marker
    EXPECT_EQ((*jpeg)[jpeg->size() - 1], 0xD9);
    const Decoded d = decode(*jpeg);
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.width, 2U);
    EXPECT_EQ(d.height, 2U);
}

TEST(EncodeJpeg, SizesAndColoursSurviveTheRoundTrip) {
    struct Case {
        std::uint32_t width, height;
        std::uint8_t quality;
    };
    // Odd sizes that are not multiples of the 8 and 16 pixel blocks, and the callers' qualities.
    for (const Case c : {Case{1, 1, 70}, Case{17, 9, 90}, Case{9, 17, 70}, Case{640, 360, 70}, Case{3, 1000, 90}}) {
        // The quality is widened to int because a std::uint8_t would be streamed as a character.
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " q" << int{c.quality});
        auto jpeg = encode_jpeg(solid_frame(c.width, c.height, 10, 120, 230), c.quality);
        ASSERT_TRUE(jpeg) << jpeg.error();
        const Decoded d = decode(*jpeg);
        ASSERT_TRUE(d.ok) << d.error;
        EXPECT_EQ(d.width, c.width);
        EXPECT_EQ(d.height, c.height);
        EXPECT_EQ(d.components, 3);
        // A flat colour comes back within the rounding of the colour conversion.
        for (std::size_t i = 0; i < d.pixels.size(); i += 3) {
            ASSERT_NEAR(d.pixels[i], 10, 4) << i;
            ASSERT_NEAR(d.pixels[i + 1], 120, 4) << i;
            ASSERT_NEAR(d.pixels[i + 2], 230, 4) << i;
        }
    }
}

TEST(EncodeJpeg, ChannelsKeepTheirOrder) {
    // Left half red, right half blue: a swapped channel order would show at once.
    std::vector<std::uint8_t> pixels;
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 32; ++x) {
            const bool left = x < 16;
            pixels.insert(pixels.end(), {static_cast<std::uint8_t>(left ? 255 : 0), 0, static_cast<std::uint8_t>(left ? 0 : 255)});
        }
    }
    auto jpeg = encode_jpeg(make_frame(32, 16, pixels), 90);
    ASSERT_TRUE(jpeg) << jpeg.error();
    const Decoded d = decode(*jpeg);
    ASSERT_TRUE(d.ok) << d.error;
    // Row 8 of 16, at columns 4 and 28: (256 + 4) × 3 = 780 and (256 + 28) × 3 = 852. Both lie
    // well away from the colour edge at column 16, where lossy coding may mix red and blue, and
    // the thresholds below leave room for the remaining loss.
    const std::size_t left = (8 * 32 + 4) * 3;
    const std::size_t right = (8 * 32 + 28) * 3;
    EXPECT_GT(d.pixels[left], 200);
    EXPECT_LT(d.pixels[left + 2], 60);
    EXPECT_LT(d.pixels[right], 60);
    EXPECT_GT(d.pixels[right + 2], 200);
}

TEST(EncodeJpeg, OutputBeyondTheFirstBufferGrows) {
    // Noise at the highest quality compresses badly: far more than the 64 KiB reserved at the start.
    const SourceFrame frame = noise_frame(512, 512, 7);
    auto jpeg = encode_jpeg(frame, 100);
    ASSERT_TRUE(jpeg) << jpeg.error();
    // Starting from 65536 bytes and doubling, a result above 262144 needs three growths. Decoding
    // it then shows that bytes written before each growth were kept and that writing went on at
    // the right offset.
    EXPECT_GT(jpeg->size(), 65536U * 4);
    const Decoded d = decode(*jpeg);
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.width, 512U);
    EXPECT_EQ(d.height, 512U);
}

TEST(EncodeJpeg, QualityChangesTheOutput) {
    const SourceFrame frame = noise_frame(64, 64, 3);
    auto low = encode_jpeg(frame, 10);
    auto preview = encode_jpeg(frame, 70);
    auto snapshot = encode_jpeg(frame, 90);
    ASSERT_TRUE(low && preview && snapshot);
    EXPECT_LT(low->size(), preview->size());
    EXPECT_LT(preview->size(), snapshot->size());
    // Out-of-range qualities are taken as the nearest valid one rather than refused.
    auto zero = encode_jpeg(frame, 0);
    auto top = encode_jpeg(frame, 255);
    ASSERT_TRUE(zero && top);
    // Comparing whole files works because the same pixels at the same effective quality encode to
    // the same bytes.
    EXPECT_EQ(*zero, *encode_jpeg(frame, 1));
    EXPECT_EQ(*top, *encode_jpeg(frame, 100));
}

TEST(EncodeJpeg, RefusedFramesAreErrorsNotExits) {
    struct Case {
        const char* name;
        SourceFrame frame;
        std::string error;  // a part of the message
    };
    SourceFrame no_buffer;
    no_buffer.width = 4;
    no_buffer.height = 4;
    // The first three pass the buffer check and are refused by libjpeg; the empty one passes
    // because it needs 0 bytes. The last two stop before the encoder: 4 × 4 needs 48 bytes, and
    // they offer 47 and none.
    const std::vector<Case> cases{
        {"wider than JPEG allows", solid_frame(70000, 1, 0, 0, 0), "65500"},
        {"taller than JPEG allows", solid_frame(1, 66000, 0, 0, 0), "65500"},
        {"empty", make_frame(0, 0, {}), "Empty JPEG image"},
        {"buffer too short", make_frame(4, 4, std::vector<std::uint8_t>(47)), "frame buffer"},
        {"no buffer", no_buffer, "frame buffer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto jpeg = encode_jpeg(c.frame, 70);
        ASSERT_FALSE(jpeg);
        EXPECT_NE(jpeg.error().find(c.error), std::string::npos) << jpeg.error();
    }
    // The encoder is still usable afterwards.
    EXPECT_TRUE(encode_jpeg(solid_frame(8, 8, 1, 2, 3), 70));
}

TEST(FrameToImage, CopiesThePixelsAndLeavesTheFrameShared) {
    const SourceFrame frame = noise_frame(5, 3, 11);
    const SourceFrame other_holder = frame;
    auto image = frame_to_image(frame);
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(image->width, 5U);
    EXPECT_EQ(image->height, 3U);
    EXPECT_EQ(image->pixels, *frame.pixels);
    image->pixels[0] ^= 0xFFU;  // the image owns its copy
    EXPECT_NE(image->pixels, *frame.pixels);
    // Compares the pointers, not the contents: both frames still refer to one buffer.
    EXPECT_EQ(frame.pixels, other_holder.pixels);
    // The two holders are frame and other_holder; a third would mean that the image had kept a
    // reference.
    EXPECT_EQ(frame.pixels.use_count(), 2);
}

TEST(FrameToImage, BufferSizes) {
    // A longer buffer gives exactly the frame's pixels; a shorter one no image.
    std::vector<std::uint8_t> longer(2 * 2 * 3 + 5, 9);
    // 2 × 2 needs 12 bytes and the buffer has 17, so the last 5 are left out. The next case, with
    // 11, is one byte short.
    auto image = frame_to_image(make_frame(2, 2, longer));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->pixels.size(), 12U);

    auto shorter = frame_to_image(make_frame(2, 2, std::vector<std::uint8_t>(11)));
    ASSERT_FALSE(shorter);
    EXPECT_EQ(shorter.error(), "frame buffer matches its dimensions");

    // No width means no bytes needed, so an empty buffer is enough and the height is still carried
    // over.
    auto empty = frame_to_image(make_frame(0, 7, {}));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->pixels.empty());
    EXPECT_EQ(empty->height, 7U);

    // A missing buffer counts as 0 bytes, against the 3 that one pixel needs.
    SourceFrame no_buffer;
    no_buffer.width = 1;
    no_buffer.height = 1;
    EXPECT_FALSE(frame_to_image(no_buffer));
}

}  // namespace
}  // namespace vistrel
