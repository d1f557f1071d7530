#include "embed/embedder.hpp"

#include "detect/test_frames.hpp"
#include "support/scratch_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <string>
#include <vector>

namespace vistrel {
namespace {

using testing::fixture_dir;
using testing::Rect;
using testing::Rgb;

// The fixture embedder's colour bins (tests/fixtures/README.md): 4·R + 2·G + B, each bit set from 128.
constexpr std::size_t kBins = 8;
constexpr std::size_t kBlack = 0;
constexpr std::size_t kCyan = 3;
constexpr std::size_t kRed = 4;
const float kHalf = 1.0F / std::sqrt(2.0F);

Embedder load() {
    auto embedder = load_embedder(fixture_dir(), Processor::Cpu, 1);
    if (!embedder) throw std::runtime_error(embedder.error().text());
    return std::move(*embedder);
}

RgbImage image(std::uint32_t w, std::uint32_t h, const std::vector<Rect>& rects, Rgb background = testing::kBackground) {
    return RgbImage{w, h, testing::draw(w, h, rects, background)};
}

RgbImage solid(std::uint32_t w, std::uint32_t h, Rgb colour) { return image(w, h, {}, colour); }

std::vector<float> embed(Embedder& embedder, const RgbImage& img) {
    auto v = embed_image(embedder, img);
    if (!v) throw std::runtime_error(v.error().text());
    return *v;
}

// [first half, second half] with the given bin weights before normalisation.
std::vector<float> expected(const std::vector<std::pair<std::size_t, float>>& cls,
                            const std::vector<std::pair<std::size_t, float>>& others) {
    std::vector<float> v(2 * kBins, 0.0F);
    for (const auto& [bin, w] : cls) v[bin] = w;
    for (const auto& [bin, w] : others) v[kBins + bin] = w;
    for (const std::size_t start : {std::size_t{0}, kBins}) {
        float n = 0.0F;
        for (std::size_t i = start; i < start + kBins; ++i) n += v[i] * v[i];
        for (std::size_t i = start; i < start + kBins; ++i) v[i] /= std::sqrt(n) * std::sqrt(2.0F);
    }
    return v;
}

void expect_near(const std::vector<float>& actual, const std::vector<float>& wanted, float tolerance) {
    ASSERT_EQ(actual.size(), wanted.size());
    for (std::size_t i = 0; i < actual.size(); ++i) EXPECT_NEAR(actual[i], wanted[i], tolerance) << "component " << i;
}

TEST(LoadEmbedder, Errors) {
    testing::ScratchDir dir;
    auto missing = load_embedder(dir.path(), Processor::Cpu, 1);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), "model not installed: " + (dir / "dinov2_small.onnx").string());

    const auto broken = fixture_dir() / "broken" / "not_a_model";
    auto unreadable = load_embedder(broken, Processor::Cpu, 1);
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error().message, "loading " + (broken / "dinov2_small.onnx").string());
    EXPECT_FALSE(unreadable.error().cause.empty());

    auto gpu = load_embedder(fixture_dir(), Processor::Gpu, 1);
    ASSERT_FALSE(gpu);
    EXPECT_EQ(gpu.error().text(), "loading " + (fixture_dir() / "dinov2_small.onnx").string() +
                                      ": DML execution provider is not supported in this build.");

    auto automatic = load_embedder(fixture_dir(), Processor::Auto, 0);
    ASSERT_TRUE(automatic) << automatic.error().text();
    EXPECT_EQ(automatic->session.processor, "cpu");
    EXPECT_EQ(automatic->input.size(), 3U * 224 * 224);
}

TEST(EmbedImage, SolidColoursLandInTheirBinWithTheImageNetNormalisation) {
    Embedder embedder = load();
    struct Case {
        Rgb colour;
        std::size_t bin;
    };
    // (200, 100, 30) and (100, 150, 200) fall into other bins when the input is not normalised.
    const Case cases[] = {{testing::kRed, kRed}, {{200, 100, 30}, kRed}, {{100, 150, 200}, kCyan},
                          {{127, 127, 127}, kBlack}, {{128, 128, 128}, 7}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bin);
        for (const auto& [w, h] : {std::pair{224U, 224U}, std::pair{50U, 30U}, std::pair{1000U, 700U}}) {
            expect_near(embed(embedder, solid(w, h, c.colour)), expected({{c.bin, 1.0F}}, {{c.bin, 1.0F}}), 1e-6F);
        }
    }
}

TEST(EmbedImage, FirstTokenThenTheMeanOfTheOthers) {
    Embedder embedder = load();
    // The centre square (rows and columns 56..167) red: token 0 sees only red, every quadrant token a
    // quarter red, so the second half is 3/4 black, 1/4 red.
    const auto centre = image(224, 224, {Rect{56, 56, 112, 112, testing::kRed}});
    const auto v = embed(embedder, centre);
    expect_near(v, expected({{kRed, 1.0F}}, {{kBlack, 0.75F}, {kRed, 0.25F}}), 1e-6F);
    EXPECT_NEAR(std::sqrt(std::inner_product(v.begin(), v.end(), v.begin(), 0.0F)), 1.0F, 1e-6F);

    // The same picture at twice the size is stretched down to nearly the same input.
    const auto large = image(448, 448, {Rect{112, 112, 224, 224, testing::kRed}});
    expect_near(embed(embedder, large), v, 0.02F);
}

TEST(EmbedImage, EachHalfHasLengthOneOverRootTwo) {
    Embedder embedder = load();
    const auto v = embed(embedder, image(300, 200, {Rect{10, 10, 100, 50, testing::kGreen}, Rect{200, 100, 90, 90, testing::kBlue}}));
    ASSERT_EQ(v.size(), 2 * kBins);
    const float first = std::sqrt(std::inner_product(v.begin(), v.begin() + kBins, v.begin(), 0.0F));
    const float second = std::sqrt(std::inner_product(v.begin() + kBins, v.end(), v.begin() + kBins, 0.0F));
    EXPECT_NEAR(first, kHalf, 1e-6F);
    EXPECT_NEAR(second, kHalf, 1e-6F);
}

TEST(EmbedImage, EmptyImageIsBlackAndAShortBufferIsRefused) {
    Embedder embedder = load();
    expect_near(embed(embedder, RgbImage{}), expected({{kBlack, 1.0F}}, {{kBlack, 1.0F}}), 1e-6F);
    RgbImage short_image = solid(10, 10, testing::kRed);
    short_image.pixels.pop_back();
    auto refused = embed_image(embedder, short_image);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "image buffer");
    // Still usable.
    EXPECT_EQ(embed(embedder, solid(10, 10, testing::kRed)).size(), 2 * kBins);
}

TEST(EmbedImage, BrokenModelsFailTheCall) {
    struct Case {
        const char* folder;
        const char* message;  // empty: the runtime's own error
    };
    const Case cases[] = {
        {"embed_missing", ""},
        {"embed_rank2", "model output \"last_hidden_state\" has 2 dimensions, expected 3"},
        {"embed_double", "model output \"last_hidden_state\" is not 32-bit float"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        auto embedder = load_embedder(fixture_dir() / "broken" / c.folder, Processor::Cpu, 1);
        ASSERT_TRUE(embedder) << embedder.error().text();
        auto result = embed_image(*embedder, solid(8, 8, testing::kRed));
        ASSERT_FALSE(result);
        if (*c.message != '\0') {
            EXPECT_EQ(result.error().text(), c.message);
        } else {
            EXPECT_FALSE(result.error().text().empty());
        }
    }

    // D = 0 is not an error: the embedding is empty.
    auto zero = load_embedder(fixture_dir() / "broken" / "embed_zero_dim", Processor::Cpu, 1);
    ASSERT_TRUE(zero) << zero.error().text();
    auto empty = embed_image(*zero, solid(8, 8, testing::kRed));
    ASSERT_TRUE(empty) << empty.error().text();
    EXPECT_TRUE(empty->empty());
}

// A 1024 × 512 image whose pixel (x, y) is (x % 256, y % 256, (x / 256) * 16 + y / 256).
RgbImage gradient() {
    RgbImage img{1024, 512, std::vector<std::uint8_t>(1024 * 512 * 3)};
    for (std::uint32_t y = 0; y < img.height; ++y) {
        for (std::uint32_t x = 0; x < img.width; ++x) {
            std::uint8_t* p = img.pixels.data() + (std::size_t{y} * img.width + x) * 3;
            p[0] = static_cast<std::uint8_t>(x % 256);
            p[1] = static_cast<std::uint8_t>(y % 256);
            p[2] = static_cast<std::uint8_t>((x / 256) * 16 + y / 256);
        }
    }
    return img;
}

struct Window {
    std::uint32_t left, top, width, height;
};

Window window_of(const RgbImage& source, const RgbImage& crop) {
    // The crop's first pixel names its origin in the gradient.
    const std::uint8_t* p = crop.pixels.data();
    const std::uint32_t left = p[0] + 256U * (p[2] / 16U);
    const std::uint32_t top = p[1] + 256U * (p[2] % 16U);
    // Every row is the source row, byte for byte.
    for (std::uint32_t y = 0; y < crop.height; ++y) {
        const auto* src = source.pixels.data() + (std::size_t{top + y} * source.width + left) * 3;
        const auto* dst = crop.pixels.data() + std::size_t{y} * crop.width * 3;
        EXPECT_TRUE(std::equal(dst, dst + crop.width * 3, src)) << "row " << y;
    }
    return {left, top, crop.width, crop.height};
}

TEST(CropRegion, CutsThePaddedBoxOutwardsToWholePixels) {
    const RgbImage img = gradient();
    struct Case {
        const char* name;
        Box box;
        float padding;
        Window expected;
    };
    const Case cases[] = {
        {"no padding", {0.25F, 0.5F, 0.5F, 0.75F}, 0.0F, {256, 256, 256, 128}},
        {"padding 1/8 of a half-size box", {0.25F, 0.25F, 0.75F, 0.75F}, 0.125F, {192, 96, 640, 320}},
        {"fractions round outwards", {0.1F, 0.1F, 0.2F, 0.2F}, 0.0F, {102, 51, 103, 52}},
        {"zero size is 2 x 2", {0.5F, 0.5F, 0.5F, 0.5F}, 0.0F, {512, 256, 2, 2}},
        {"zero size padded by 0.01 of the image", {0.5F, 0.5F, 0.5F, 0.5F}, 0.5F, {506, 253, 12, 6}},
        {"touching the right edge", {0.75F, 0.0F, 1.0F, 1.0F}, 0.1F, {742, 0, 282, 512}},
        {"wholly outside right", {1.5F, 1.5F, 2.0F, 2.0F}, 0.0F, {1022, 510, 2, 2}},
        {"wholly outside left", {-1.0F, -1.0F, -0.5F, -0.5F}, 0.0F, {0, 0, 2, 2}},
        {"not a number", {NAN, NAN, NAN, NAN}, 0.1F, {0, 0, 2, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto crop = crop_region(img, c.box, c.padding);
        ASSERT_TRUE(crop) << crop.error();
        ASSERT_EQ(crop->pixels.size(), std::size_t{crop->width} * crop->height * 3);
        const Window w = window_of(img, *crop);
        EXPECT_EQ(w.left, c.expected.left);
        EXPECT_EQ(w.top, c.expected.top);
        EXPECT_EQ(w.width, c.expected.width);
        EXPECT_EQ(w.height, c.expected.height);
    }
}

TEST(CropRegion, PaddingWidensByAFractionOfTheBoxOnEachSide) {
    // 0.1 of a box 0.2 wide: 0.02 of the image width on each side (200 pixels of 1000 plus 20 + 20,
    // give or take the pixel that floating-point rounding may add at each edge).
    const RgbImage img = image(1000, 1000, {});
    auto crop = crop_region(img, {0.4F, 0.4F, 0.6F, 0.6F}, 0.1F);
    ASSERT_TRUE(crop);
    EXPECT_NEAR(static_cast<double>(crop->width), 240.0, 2.0);
    EXPECT_NEAR(static_cast<double>(crop->height), 240.0, 2.0);
}

TEST(CropRegion, RefusesImagesTooSmallToCrop) {
    for (const auto& [w, h] : {std::pair{1U, 10U}, std::pair{10U, 1U}, std::pair{0U, 0U}}) {
        EXPECT_FALSE(crop_region(image(w, h, {}), {0.0F, 0.0F, 1.0F, 1.0F}, 0.0F));
    }
    RgbImage short_image = image(4, 4, {});
    short_image.pixels.resize(10);
    EXPECT_FALSE(crop_region(short_image, {0.0F, 0.0F, 1.0F, 1.0F}, 0.0F));
    auto smallest = crop_region(image(2, 2, {}), {0.0F, 0.0F, 0.1F, 0.1F}, 0.0F);
    ASSERT_TRUE(smallest);
    EXPECT_EQ(smallest->width, 2U);
    EXPECT_EQ(smallest->height, 2U);
}

}  // namespace
}  // namespace vistrel
