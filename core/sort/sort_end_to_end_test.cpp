// Sort as the pipeline runs it: frames from the fixture videos, crops of the objects, embeddings from
// the fixture embedder, and the classifier over examples taught from other frames.
#include "detect/test_frames.hpp"
#include "embed/embedder.hpp"
#include "image/frame_image.hpp"
#include "sort/sort_classifier.hpp"
#include "support/scratch_dir.hpp"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace vistrel {
namespace {

using testing::fixture_dir;

class SortEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        auto loaded = load_embedder(fixture_dir(), Processor::Cpu, 2);
        ASSERT_TRUE(loaded) << loaded.error().text();
        embedder_.emplace(std::move(*loaded));
        red_frames_ = testing::decode_video(fixture_dir() / "moving_box_320x240.mkv", 320, 240);
        green_frames_ = testing::decode_video(fixture_dir() / "static_box_320x240.mkv", 320, 240);
        ASSERT_EQ(red_frames_.size(), 30U);
        ASSERT_EQ(green_frames_.size(), 30U);
    }

    // The embedding of a crop of `box` from the frame, padded as the pipeline pads tracked objects.
    std::vector<float> embed_crop(const SourceFrame& frame, const Box& box, float padding = 0.1F) {
        auto img = frame_to_image(frame);
        EXPECT_TRUE(img);
        auto crop = crop_region(*img, box, padding);
        EXPECT_TRUE(crop);
        auto v = embed_image(*embedder_, *crop);
        EXPECT_TRUE(v) << v.error().text();
        return *v;
    }

    std::vector<float> red(std::size_t n) {
        const float x1 = static_cast<float>(n) / 40.0F;
        return embed_crop(red_frames_[n], {x1, 0.4F, x1 + 0.2F, 0.6F});
    }
    std::vector<float> green(std::size_t n, float padding = 0.1F) {
        return embed_crop(green_frames_[n], {0.1F, 0.1F, 0.35F, 0.35F}, padding);
    }

    std::optional<Embedder> embedder_;
    std::vector<SourceFrame> red_frames_;
    std::vector<SourceFrame> green_frames_;
};

float similarity(const std::vector<float>& a, const std::vector<float>& b) {
    return std::inner_product(a.begin(), a.end(), b.begin(), 0.0F);
}

TEST_F(SortEndToEnd, RedCropsAreSimilarToEachOtherAndNotToGreen) {
    const auto a = red(0);
    const auto b = red(17);
    const auto g = green(3);
    EXPECT_GT(similarity(a, b), 0.95F);
    EXPECT_LT(similarity(a, g), 0.5F);
    // A tighter crop of the same object is still close.
    EXPECT_GT(similarity(g, green(3, 0.0F)), 0.9F);
}

TEST_F(SortEndToEnd, ClassifiesNewCropsByTheTaughtExamples) {
    SortSet set;
    set.labels = {SortLabel{1, "red thing", 3}, SortLabel{2, "green thing", 2}};
    for (const std::size_t n : {0U, 5U, 10U}) set.examples.emplace_back(1, red(n));
    for (const std::size_t n : {0U, 1U}) set.examples.emplace_back(2, green(n, 0.05F));

    const SortParams strict = sort_params(1.0F);
    const auto red_verdict = classify_sort_label(set, red(25), strict);
    EXPECT_FALSE(red_verdict.unsure);
    EXPECT_EQ(red_verdict.label_id, 1);
    EXPECT_EQ(red_verdict.label, "red thing");
    EXPECT_GT(red_verdict.similarity, 0.95F);
    EXPECT_GT(red_verdict.margin, 0.3F);

    const auto green_verdict = classify_sort_label(set, green(20), strict);
    EXPECT_EQ(green_verdict.label, "green thing");

    // Something that looks like neither (a blue object) stays unsure.
    const auto blue_frame = testing::make_frame(320, 240, {testing::Rect{100, 100, 64, 48, testing::kBlue}});
    const auto blue_verdict = classify_sort_label(set, embed_crop(blue_frame, {0.3125F, 0.4167F, 0.5125F, 0.6167F}), strict);
    EXPECT_TRUE(blue_verdict.unsure);
    EXPECT_EQ(blue_verdict.label, "unsure");
    EXPECT_FALSE(blue_verdict.label_id);

    // With examples for one label only nothing is classified.
    set.labels[1].examples = 0;
    EXPECT_TRUE(classify_sort_label(set, red(25), strict).unsure);
}

}  // namespace
}  // namespace vistrel
