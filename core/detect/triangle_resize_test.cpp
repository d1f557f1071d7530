#include "detect/triangle_resize.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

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

std::vector<std::uint8_t> resize_rgb(const std::vector<std::uint8_t>& src, std::uint32_t w, std::uint32_t h,
                                     std::uint32_t ow, std::uint32_t oh) {
    TriangleResizer resizer;
    std::vector<std::uint8_t> out(std::size_t{ow} * oh * 3);
    resizer.to_rgb(src, w, h, ow, oh, out);
    return out;
}

TEST(TriangleResize, ShrinkingWidensTheFilter) {
    // Halving 4 samples: each output reads three inputs with weights 3:3:1 (support 2), where plain
    // bilinear would average two neighbours (50 and 228).
    const auto out = resize_rgb(grey_row({0, 100, 200, 255}), 4, 1, 2, 1);
    EXPECT_THAT(red_channel(out), ElementsAre(71, 209));
}

TEST(TriangleResize, EnlargingInterpolatesBetweenCentres) {
    const auto out = resize_rgb(grey_row({0, 200}), 2, 1, 4, 1);
    EXPECT_THAT(red_channel(out), ElementsAre(0, 50, 150, 200));
}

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
    EXPECT_THAT(red_channel(resize_rgb(grey_row({2, 3}), 2, 1, 3, 1)), ElementsAre(2, 3, 3));
}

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
        for (std::size_t v = 0; v < 256; ++v) tables[c][v] = static_cast<float>(c * 1000 + v);
    }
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
        EXPECT_EQ(table[51], 51.0F / 255.0F);
    }
}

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

TEST(TriangleResize, SinglePixelFillsTheOutput) {
    const auto out = resize_rgb({10, 20, 30}, 1, 1, 3, 2);
    for (std::size_t i = 0; i < out.size(); i += 3) {
        EXPECT_THAT((std::vector<std::uint8_t>{out[i], out[i + 1], out[i + 2]}), ElementsAre(10, 20, 30));
    }
}

}  // namespace
}  // namespace vistrel
