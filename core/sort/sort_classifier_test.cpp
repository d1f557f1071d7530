/*
 * Checks how a query embedding is matched against taught examples and when the answer is withheld.
 * The tests build small sets of labels and id-tagged vectors, classify the shared query, and
 * compare the verdict's label, similarity and margin. Since the query is [1, 0], a vector's first
 * element is its similarity, so expected averages can be worked out by hand. Thresholds are passed
 * in directly, apart from the first test, which checks how they are derived from strictness.
 */
#include "sort/sort_classifier.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace vistrel {
namespace {

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();

SortLabel label(std::int64_t id, const char* name, std::uint64_t examples) { return SortLabel{id, name, examples}; }

// Embedding [1, 0]: a stored vector [s, x] has similarity s with it.
const std::vector<float> kQuery{1.0F, 0.0F};

SortVerdict sure(std::int64_t id, const char* name, float similarity, float margin) {
    return SortVerdict{id, name, similarity, margin, false};
}

// An unsure verdict has no id but keeps the measured numbers, so a near miss such as (0.75, 0.5)
// differs from a set with nothing to compare, (0, 0).
SortVerdict unsure(float similarity, float margin) { return SortVerdict{std::nullopt, "unsure", similarity, margin, true}; }

TEST(SortParams, FollowStrictness) {
    struct Case {
        float strictness;
        float min_similarity;
        float min_margin;
    };
    // Both thresholds rise linearly: at 0.5 they are 0.5 + 0.5 * 0.3 = 0.65 and 0.01 + 0.5 * 0.06
    // = 0.04. Values outside 0 to 1 are clamped, and NaN acts as 0.
    const Case cases[] = {
        {0.0F, 0.5F, 0.01F}, {1.0F, 0.8F, 0.07F},  {0.5F, 0.65F, 0.04F},
        {2.0F, 0.8F, 0.07F}, {-1.0F, 0.5F, 0.01F}, {kNan, 0.5F, 0.01F},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.strictness);
        const SortParams p = sort_params(c.strictness);
        EXPECT_EQ(p.k, 3U);
        EXPECT_FLOAT_EQ(p.min_similarity, c.min_similarity);
        EXPECT_FLOAT_EQ(p.min_margin, c.min_margin);
    }
}

TEST(ClassifySortLabel, NeedsTwoLabelsWithExamples) {
    // Zero thresholds rule nothing out here, so the unsure results below come from the set itself.
    const SortParams params{3, 0.0F, 0.0F};
    const SortSet empty;
    EXPECT_EQ(classify_sort_label(empty, kQuery, params), unsure(0.0F, 0.0F));
    EXPECT_FALSE(sort_set_ready(empty));

    // One label with examples, another without: a perfect match is still unsure.
    const SortSet one{{label(1, "good", 2), label(2, "bad", 0)}, {{1, {1.0F, 0.0F}}, {1, {1.0F, 0.0F}}}};
    EXPECT_FALSE(sort_set_ready(one));
    EXPECT_EQ(classify_sort_label(one, kQuery, params), unsure(0.0F, 0.0F));

    // Counts say ready but no vector is listed for any label.
    const SortSet no_vectors{{label(1, "good", 1), label(2, "bad", 1)}, {{7, {1.0F, 0.0F}}}};
    // Readiness goes by the labels' example counts, not by the vectors; id 7 belongs to neither
    // label.
    EXPECT_TRUE(sort_set_ready(no_vectors));
    EXPECT_EQ(classify_sort_label(no_vectors, kQuery, params), unsure(0.0F, 0.0F));
}

TEST(ClassifySortLabel, SingleCandidateHasRunnerUpMinusOne) {
    const SortSet set{{label(1, "good", 1), label(2, "bad", 3)}, {{1, {0.75F, 0.5F}}}};
    // With no vector for the second label the runner-up counts as -1, so the margin is 0.75 - (-1)
    // = 1.75.
    EXPECT_EQ(classify_sort_label(set, kQuery, {3, 0.5F, 0.07F}), sure(1, "good", 0.75F, 1.75F));
}

TEST(ClassifySortLabel, ThresholdsAreInclusive) {
    // good: 0.75, bad: 0.25, margin 0.5; every value exact in binary.
    const SortSet set{{label(1, "good", 1), label(2, "bad", 1)}, {{1, {0.75F, 0.0F}}, {2, {0.25F, 0.0F}}}};
    EXPECT_EQ(classify_sort_label(set, kQuery, {3, 0.75F, 0.5F}), sure(1, "good", 0.75F, 0.5F));
    // nextafter gives the next float up, so each threshold in turn is missed by the smallest
    // possible step.
    EXPECT_EQ(classify_sort_label(set, kQuery, {3, std::nextafter(0.75F, 1.0F), 0.5F}), unsure(0.75F, 0.5F));
    EXPECT_EQ(classify_sort_label(set, kQuery, {3, 0.75F, std::nextafter(0.5F, 1.0F)}), unsure(0.75F, 0.5F));
}

TEST(ClassifySortLabel, EqualAveragesKeepLabelOrderAndHaveNoMargin) {
    // Ids and examples both run in the opposite order to the labels, so a win for 5 can only come
    // from label order.
    const SortSet set{{label(5, "second", 1), label(3, "first", 1)}, {{3, {0.5F, 0.0F}}, {5, {0.5F, 0.0F}}}};
    EXPECT_EQ(classify_sort_label(set, kQuery, {3, 0.0F, 0.01F}), unsure(0.5F, 0.0F));
    // With no margin asked for, the label listed first wins.
    EXPECT_EQ(classify_sort_label(set, kQuery, {3, 0.0F, 0.0F}), sure(5, "second", 0.5F, 0.0F));
}

TEST(ClassifySortLabel, AveragesTheKNearestExamples) {
    // good: 1.0, 0.25, 0.25; bad: 0.75, 0.75.
    const SortSet set{{label(1, "good", 3), label(2, "bad", 2)},
                      {{1, {0.25F, 0.0F}}, {2, {0.75F, 0.0F}}, {1, {1.0F, 0.0F}}, {2, {0.75F, 0.0F}}, {1, {0.25F, 0.0F}}}};
    struct Case {
        std::size_t k;
        SortVerdict expected;
    };
    // For k = 2 good averages (1.0 + 0.25) / 2 = 0.625, and for k = 3 it averages 1.5 / 3 = 0.5.
    // Bad stays at 0.75 because its sum is divided by the two examples it has, not by k.
    const Case cases[] = {
        {0, sure(1, "good", 1.0F, 0.25F)},  // 0 counts as 1: the single best example
        {1, sure(1, "good", 1.0F, 0.25F)},
        {2, sure(2, "bad", 0.75F, 0.125F)},  // good averages 1.0 and 0.25
        {3, sure(2, "bad", 0.75F, 0.25F)},   // good averages all three; bad has only two
        {10, sure(2, "bad", 0.75F, 0.25F)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.k);
        EXPECT_EQ(classify_sort_label(set, kQuery, {c.k, 0.0F, 0.0F}), c.expected);
    }
}

TEST(ClassifySortLabel, ComparesOverTheCommonPrefix) {
    const SortSet set{{label(1, "long", 1), label(2, "short", 1)},
                      {{1, {1.0F, 0.0F, 9.0F, 9.0F}}, {2, {0.5F}}}};
    // The 9s lie past the query's two elements and add nothing; the one-element vector gives 0.5 *
    // 1.
    EXPECT_EQ(classify_sort_label(set, kQuery, {3, 0.9F, 0.1F}), sure(1, "long", 1.0F, 0.5F));
    const std::vector<float> longer{1.0F, 0.0F, 100.0F};
    EXPECT_EQ(classify_sort_label(set, longer, {3, 0.0F, 0.0F}).label, "long");
}

TEST(ClassifySortLabel, CorruptVectorsTakeNoPart) {
    // A NaN or infinite stored vector must not win, nor make the whole label unusable.
    const SortSet set{{label(1, "good", 2), label(2, "bad", 1)},
                      {{1, {kNan, 0.0F}}, {1, {0.75F, 0.0F}}, {2, {std::numeric_limits<float>::infinity(), 0.0F}},
                       {2, {0.25F, 0.0F}}}};
    // Only the finite vectors count: 0.75 against 0.25, hence the margin of 0.5.
    EXPECT_EQ(classify_sort_label(set, kQuery, {3, 0.5F, 0.1F}), sure(1, "good", 0.75F, 0.5F));
}

TEST(ClassifySortLabel, NameComesFromTheFirstLabelWithTheId) {
    const SortSet set{{label(4, "", 1), label(1, "other", 1)}, {{4, {0.9F, 0.0F}}, {1, {0.1F, 0.0F}}}};
    // 0.9 and 0.1 have no exact binary form, so the fields are checked one by one and the margin
    // is left out.
    const auto verdict = classify_sort_label(set, kQuery, {3, 0.5F, 0.1F});
    EXPECT_FALSE(verdict.unsure);
    EXPECT_EQ(verdict.label_id, 4);
    EXPECT_EQ(verdict.label, "");
}

}  // namespace
}  // namespace vistrel
