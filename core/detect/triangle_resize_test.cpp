/*
 * Checks the resizer bit for bit against a plain two-pass implementation, and pins small results
 * that can be worked out by hand. The reference builds a weight list per axis, filters vertically
 * into floats, then horizontally, and rounds once at the end. The small tests build a grey image,
 * resize it through a fresh resizer and compare one channel. Other tests reuse one resizer across
 * sizes, since its weights and scratch rows outlive a call and must follow each change of size.
 */
#include "detect/triangle_resize.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace vistrel {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// A one-row grey image (R = G = B) from the given values.
std::vector<std::uint8_t> grey_row(const std::vector<std::uint8_t>& values) {
    std::vector<std::uint8_t> rgb;
    for (const auto v : values) rgb.insert(rgb.end(), {v, v, v});
    return rgb;
}

std::vector<std::uint8_t> red_channel(const std::vector<std::uint8_t>& rgb) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i < rgb.size(); i += 3) out.push_back(rgb[i]);
    return out;
}

// A new resizer for each call means no weights are carried over, so the result can also serve as
// the yardstick for a reused one.
std::vector<std::uint8_t> resize_rgb(const std::vector<std::uint8_t>& src, std::uint32_t w, std::uint32_t h,
                                     std::uint32_t ow, std::uint32_t oh) {
    TriangleResizer resizer;
    std::vector<std::uint8_t> out(std::size_t{ow} * oh * 3);
    resizer.to_rgb(src, w, h, ow, oh, out);
    return out;
}

// The resampling written the plain way, as a yardstick for the optimised resizer: weights per output
// sample over its whole window, a vertical pass into a float image, a horizontal pass, rounding half
// away from zero. Every sum adds its terms in window order starting from 0, as the resizer must.
struct ReferenceFilter {
    // Both vectors are indexed by output sample: weights[o][i] applies to source sample first[o] +
    // i.
    std::vector<std::int64_t> first;
    std::vector<std::vector<float>> weights;
};

// Computes one axis: each output centre is mapped into the source, nearby samples are weighted by
// distance, and the weights are divided by their sum. `src` must be at least 1, or the clamp
// bounds below would cross; reference_resize answers empty images before it gets here.
ReferenceFilter reference_filter(std::uint32_t src, std::uint32_t dst) {
    ReferenceFilter filter;
    const float ratio = static_cast<float>(src) / static_cast<float>(dst);
    // The filter widens only when shrinking. Enlarging keeps a support of 1, so at most the two
    // nearest samples count.
    const float scale = std::max(ratio, 1.0F);
    const auto window = static_cast<std::int64_t>(std::ceil(scale)) * 2 + 2;
    for (std::uint32_t o = 0; o < dst; ++o) {
        const float centre = (static_cast<float>(o) + 0.5F) * ratio;
        const std::int64_t left =
            std::clamp(static_cast<std::int64_t>(std::floor(centre - scale)), std::int64_t{0}, std::int64_t{src} - 1);
        // At least one sample is always in the window, even at the image edges.
        const std::int64_t right =
            std::clamp(static_cast<std::int64_t>(std::ceil(centre + scale)), left + 1, std::int64_t{src});
        std::vector<float> w;
        float sum = 0.0F;
        for (std::int64_t p = left; p < std::min(right, left + window); ++p) {
            // `centre` counts from the image edge, where sample p has its middle at p + 0.5, hence
            // the shift by half. For 4 to 2, output 0 has centre 1 and scale 2: samples 0, 1 and 2
            // lie 0.25, 0.25 and 0.75 away and weigh 0.75, 0.75 and 0.25.
            const float a = std::fabs((static_cast<float>(p) - (centre - 0.5F)) / scale);
            w.push_back(a < 1.0F ? 1.0F - a : 0.0F);
            sum += w.back();
        }
        // Zero weights at the ends are dropped (they add nothing); an all-zero window averages.
        std::int64_t start = left;
        // `start` moves along with the erased weights so that the rest still meet their own
        // samples. For 2 to 4, output 3 weighs its samples 0 and 0.75, which leaves one weight
        // starting at sample 1.
        while (w.size() > 1 && w.front() == 0.0F) {
            w.erase(w.begin());
            ++start;
        }
        while (w.size() > 1 && w.back() == 0.0F) w.pop_back();
        // Dividing by the sum makes up for the part of the filter cut off at an edge: a lone 0.75
        // becomes 1, so borders do not darken.
        for (auto& v : w) v = sum > 0.0F ? v / sum : 1.0F / static_cast<float>(w.size());
        filter.first.push_back(start);
        filter.weights.push_back(std::move(w));
    }
    return filter;
}

// Takes the same shortcuts as the resizer for empty and equal sizes, then runs the two passes in
// the order the resizer uses. Swapping them could change the last bits of the sums.
std::vector<std::uint8_t> reference_resize(const std::vector<std::uint8_t>& src, std::uint32_t w, std::uint32_t h,
                                           std::uint32_t ow, std::uint32_t oh) {
    if (w == 0 || h == 0) return std::vector<std::uint8_t>(std::size_t{ow} * oh * 3, 0);
    if (w == ow && h == oh) return src;
    const auto rows = reference_filter(h, oh);
    const auto cols = reference_filter(w, ow);
    // The intermediate image has the source width and the output height and stays in float, so
    // rounding happens once, after the second pass.
    std::vector<float> tall(std::size_t{w} * oh * 3, 0.0F);
    for (std::size_t y = 0; y < oh; ++y) {
        // The vertical pass can treat a row as w × 3 independent bytes, because a sample only
        // mixes with those at the same offset in other rows.
        for (std::size_t j = 0; j < std::size_t{w} * 3; ++j) {
            float sum = 0.0F;
            for (std::size_t i = 0; i < rows.weights[y].size(); ++i) {
                const auto line = static_cast<std::size_t>(rows.first[y]) + i;
                sum += rows.weights[y][i] * static_cast<float>(src[line * w * 3 + j]);
            }
            tall[y * w * 3 + j] = sum;
        }
    }
    std::vector<std::uint8_t> out(std::size_t{ow} * oh * 3);
    for (std::size_t y = 0; y < oh; ++y) {
        for (std::size_t x = 0; x < ow; ++x) {
            for (std::size_t c = 0; c < 3; ++c) {
                float sum = 0.0F;
                for (std::size_t i = 0; i < cols.weights[x].size(); ++i) {
                    const auto column = static_cast<std::size_t>(cols.first[x]) + i;
                    sum += cols.weights[x][i] * tall[(y * w + column) * 3 + c];
                }
                // The clamp has to come before the cast, as converting a float outside the range
                // of the byte is undefined.
                out[(y * ow + x) * 3 + c] = static_cast<std::uint8_t>(std::clamp(std::round(sum), 0.0F, 255.0F));
            }
        }
    }
    return out;
}

// Random pictures of many shapes, resampled by the resizer (to bytes and to planar floats, with one
// resizer reused across all of them) and by the reference: the results must agree bit for bit, with
// the AVX2 build of the inner loops (where the processor has it) and with the baseline build.
TEST(TriangleResize, MatchesTheReferenceBitForBit) {
    struct Case {
        std::uint32_t w, h, ow, oh;
    };
    // Besides shrinking and enlarging, the list has equal sizes (64x64, 1x1), which are plain
    // copies, and sizes where one axis stays the same. On such an axis, say 100 to 100, the
    // neighbours lie exactly 1 away and weigh 0, which leaves a single weight of 1.
    const std::vector<Case> cases = {
        {960, 540, 640, 640}, {1920, 1080, 640, 640}, {1920, 1080, 96, 96}, {97, 61, 32, 32},  {64, 64, 64, 64},  {1, 1, 1, 1},
        {1, 1, 7, 5},        {1, 9, 4, 3},         {9, 1, 3, 4},       {2, 2, 1, 1},      {5, 3, 1, 1},
        {3, 5, 17, 29},      {100, 50, 100, 37},   {100, 50, 63, 50},  {31, 17, 63, 35},  {640, 480, 640, 640},
        {7, 7, 6, 8},        {250, 3, 2, 250},     {13, 1000, 11, 9},  {1000, 2, 333, 3}, {2, 1, 3, 1},
    };
    for (const auto instructions : {ResizeInstructions::Best, ResizeInstructions::Baseline}) {
        // Seeded anew for each instruction set, so both run on the same pictures.
        std::mt19937 rng(20261217);
        TriangleResizer resizer(instructions);
        if (instructions == ResizeInstructions::Baseline) {
            // Nothing is asserted for Best, whose answer depends on the processor.
            EXPECT_FALSE(resizer.uses_avx2());
        }
        const auto& tables = unit_tables();
        for (int round = 0; round < 3; ++round) {
            for (const auto& c : cases) {
                SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " to " << c.ow << "x" << c.oh << " round " << round
                                                  << (resizer.uses_avx2() ? " avx2" : " baseline"));
                std::vector<std::uint8_t> src(std::size_t{c.w} * c.h * 3);
                // Noise, then smooth gradients, then mostly flat areas with rare extremes: roundings land
                // on every side of .5 and sums reach both ends of the range.
                for (std::size_t i = 0; i < src.size(); ++i) {
                    const auto v = rng();
                    // Round 1 ramps by pixel (i / 3), so the channels of a pixel differ by at most
                    // 3 before wrapping at 256. Round 2 turns about one byte in sixteen into 0 or
                    // 255, picked by the next bit of v.
                    src[i] = round == 0   ? static_cast<std::uint8_t>(v)
                             : round == 1 ? static_cast<std::uint8_t>((i / 3 + (v & 3U)) % 256)
                                          : static_cast<std::uint8_t>(v % 16 == 0 ? (v & 16U ? 255 : 0) : 128);
                }
                const auto expected = reference_resize(src, c.w, c.h, c.ow, c.oh);
                std::vector<std::uint8_t> rgb(expected.size());
                resizer.to_rgb(src, c.w, c.h, c.ow, c.oh, rgb);
                ASSERT_EQ(rgb, expected);
                // -1 is not in the unit tables, so a float left unwritten fails the comparison.
                std::vector<float> planar(expected.size(), -1.0F);
                resizer.to_planar(src, c.w, c.h, c.ow, c.oh, tables, planar);
                const std::size_t plane = std::size_t{c.ow} * c.oh;
                for (std::size_t i = 0; i < plane; ++i) {
                    for (std::size_t ch = 0; ch < 3; ++ch) {
                        ASSERT_EQ(planar[ch * plane + i], tables[ch][expected[i * 3 + ch]]) << "pixel " << i;
                    }
                }
            }
        }
    }
}

// The outputs are (3 × 0 + 3 × 100 + 200) / 7 = 71.4 and (100 + 3 × 200 + 3 × 255) / 7 = 209.3.
TEST(TriangleResize, ShrinkingWidensTheFilter) {
    // Halving 4 samples: each output reads three inputs with weights 3:3:1 (support 2), where plain
    // bilinear would average two neighbours (50 and 228).
    const auto out = resize_rgb(grey_row({0, 100, 200, 255}), 4, 1, 2, 1);
    EXPECT_THAT(red_channel(out), ElementsAre(71, 209));
}

// The outputs fall at -0.25, 0.25, 0.75 and 1.25 on the scale of sample indexes. The outer two
// reach one sample only and take its value; the inner two mix 3:1 and 1:3.
TEST(TriangleResize, EnlargingInterpolatesBetweenCentres) {
    const auto out = resize_rgb(grey_row({0, 200}), 2, 1, 4, 1);
    EXPECT_THAT(red_channel(out), ElementsAre(0, 50, 150, 200));
}

// The same bytes serve as a 1x4 image, so the vertical pass has to give what the horizontal one
// gave for 4x1.
TEST(TriangleResize, ColumnsAndRowsUseTheSameFilter) {
    // A column is resampled like the row above.
    const auto out = resize_rgb(grey_row({0, 100, 200, 255}), 1, 4, 1, 2);
    EXPECT_THAT(red_channel(out), ElementsAre(71, 209));
}

TEST(TriangleResize, RoundsHalfAwayFromZero) {
    // Enlarging {0, 2} by 4 gives 0, 0, 0.25, 0.75, 1.25, 1.75, 2, 2 before rounding.
    EXPECT_THAT(red_channel(resize_rgb(grey_row({0, 2}), 2, 1, 8, 1)), ElementsAre(0, 0, 0, 1, 1, 2, 2, 2));
    // 2 to 3: the middle output lies exactly between the inputs; x.5 goes up, also for even x.
    EXPECT_THAT(red_channel(resize_rgb(grey_row({0, 1}), 2, 1, 3, 1)), ElementsAre(0, 1, 1));
    // The middle value is 2.5. Rounding half to even, the usual floating-point default, would give
    // 2 here.
    EXPECT_THAT(red_channel(resize_rgb(grey_row({2, 3}), 2, 1, 3, 1)), ElementsAre(2, 3, 3));
}

// Float weights may miss a sum of 1 by a tiny amount, which the final rounding has to absorb. The
// three levels differ so that swapped or mixed channels show up too.
TEST(TriangleResize, SolidColourStaysSolidAtAnySize) {
    std::vector<std::uint8_t> solid;
    for (int i = 0; i < 37 * 23; ++i) solid.insert(solid.end(), {200, 17, 99});
    for (const auto& [ow, oh] : {std::pair{5U, 3U}, std::pair{64U, 64U}, std::pair{224U, 224U}, std::pair{37U, 1U}}) {
        const auto out = resize_rgb(solid, 37, 23, ow, oh);
        for (std::size_t i = 0; i < out.size(); i += 3) {
            ASSERT_THAT((std::vector<std::uint8_t>{out[i], out[i + 1], out[i + 2]}), ElementsAre(200, 17, 99));
        }
    }
}

TEST(TriangleResize, SameSizeIsACopy) {
    std::mt19937 rng(7);
    std::vector<std::uint8_t> src(13 * 9 * 3);
    for (auto& v : src) v = static_cast<std::uint8_t>(rng());
    EXPECT_EQ(resize_rgb(src, 13, 9, 13, 9), src);
}

TEST(TriangleResize, PlanarOutputIsTheTableOfTheRgbOutput) {
    std::mt19937 rng(11);
    std::vector<std::uint8_t> src(97 * 61 * 3);
    for (auto& v : src) v = static_cast<std::uint8_t>(rng());
    ChannelTables tables{};
    for (std::size_t c = 0; c < 3; ++c) {
        // The ranges 0 to 255, 1000 to 1255 and 2000 to 2255 do not overlap, so a wrong float
        // tells both the channel and the level it came from. All of them are exact in float.
        for (std::size_t v = 0; v < 256; ++v) tables[c][v] = static_cast<float>(c * 1000 + v);
    }
    // The last size equals the source, which covers the planar output of the copy path.
    for (const auto& [ow, oh] : {std::pair{32U, 32U}, std::pair{200U, 150U}, std::pair{97U, 61U}}) {
        SCOPED_TRACE(ow);
        const auto rgb = resize_rgb(src, 97, 61, ow, oh);
        TriangleResizer resizer;
        std::vector<float> planar(std::size_t{3} * ow * oh);
        resizer.to_planar(src, 97, 61, ow, oh, tables, planar);
        const std::size_t plane = std::size_t{ow} * oh;
        for (std::size_t i = 0; i < plane; ++i) {
            for (std::size_t c = 0; c < 3; ++c) {
                ASSERT_EQ(planar[c * plane + i], tables[c][rgb[i * 3 + c]]) << "pixel " << i << " channel " << c;
            }
        }
    }
}

TEST(TriangleResize, UnitTablesDivideBy255) {
    const auto& tables = unit_tables();
    for (const auto& table : tables) {
        EXPECT_EQ(table[0], 0.0F);
        EXPECT_EQ(table[255], 1.0F);
        // Compared exactly, so the table entry must equal the correctly rounded quotient;
        // multiplying by a rounded 1/255 could be off in the last bit.
        EXPECT_EQ(table[51], 51.0F / 255.0F);
    }
}

// The second call swaps the source sides but keeps the output size, and the third keeps the source
// but changes the output. Weights kept from the call before would show in either.
TEST(TriangleResize, ReusedResizerFollowsSizeChanges) {
    std::mt19937 rng(3);
    std::vector<std::uint8_t> a(100 * 50 * 3);
    std::vector<std::uint8_t> b(50 * 100 * 3);
    for (auto& v : a) v = static_cast<std::uint8_t>(rng());
    for (auto& v : b) v = static_cast<std::uint8_t>(rng());
    TriangleResizer reused;
    std::vector<std::uint8_t> out(64 * 64 * 3);
    reused.to_rgb(a, 100, 50, 64, 64, out);
    EXPECT_EQ(out, resize_rgb(a, 100, 50, 64, 64));
    reused.to_rgb(b, 50, 100, 64, 64, out);
    EXPECT_EQ(out, resize_rgb(b, 50, 100, 64, 64));
    std::vector<std::uint8_t> small(16 * 16 * 3);
    reused.to_rgb(b, 50, 100, 16, 16, small);
    EXPECT_EQ(small, resize_rgb(b, 50, 100, 16, 16));
}

// Black must go through the tables as level 0 rather than be written as 0.0. Each channel has its
// own entry for 0, and the fill of 9 exposes floats that were not written.
TEST(TriangleResize, EmptyImageGivesBlack) {
    TriangleResizer resizer;
    std::vector<float> planar(3 * 4 * 4, 9.0F);
    ChannelTables tables{};
    tables[0][0] = -1.0F;
    tables[1][0] = -2.0F;
    tables[2][0] = -3.0F;
    resizer.to_planar({}, 0, 0, 4, 4, tables, planar);
    EXPECT_THAT(std::vector<float>(planar.begin(), planar.begin() + 16), ::testing::Each(-1.0F));
    EXPECT_THAT(std::vector<float>(planar.begin() + 16, planar.begin() + 32), ::testing::Each(-2.0F));
    EXPECT_THAT(std::vector<float>(planar.begin() + 32, planar.end()), ::testing::Each(-3.0F));
}

// Each output sees the one source pixel. For 1 to 3 its raw weights are 2/3, 1 and 2/3, and
// normalising turns them all into 1.
TEST(TriangleResize, SinglePixelFillsTheOutput) {
    const auto out = resize_rgb({10, 20, 30}, 1, 1, 3, 2);
    for (std::size_t i = 0; i < out.size(); i += 3) {
        EXPECT_THAT((std::vector<std::uint8_t>{out[i], out[i + 1], out[i + 2]}), ElementsAre(10, 20, 30));
    }
}

}  // namespace
}  // namespace vistrel
