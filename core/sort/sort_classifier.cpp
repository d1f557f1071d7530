/*
 * Scores each label by the mean similarity of its closest examples to the embedding, then accepts
 * the top label only if it is similar enough and far enough ahead of the second. Every other
 * outcome goes through unsure(), which carries the scores reached so far.
 */
#include "sort/sort_classifier.hpp"

#include <algorithm>
#include <cmath>
#include <functional>

namespace vistrel {

namespace {

float dot(std::span<const float> a, std::span<const float> b) {
    const std::size_t n = std::min(a.size(), b.size());
    float sum = 0.0F;
    for (std::size_t i = 0; i < n; ++i) sum += a[i] * b[i];
    return sum;
}

SortVerdict unsure(float similarity, float margin) {
    return SortVerdict{std::nullopt, std::string(kUnsureLabel), similarity, margin, true};
}

struct Candidate {
    std::int64_t label_id = 0;
    float average = 0.0F;
};

}  // namespace

SortParams sort_params(float strictness) {
    // NaN is handled first because std::clamp would pass it through. Strictness 0.5 gives a
    // minimum similarity of 0.65 and a minimum margin of 0.04.
    const float s = std::isnan(strictness) ? 0.0F : std::clamp(strictness, 0.0F, 1.0F);
    return SortParams{3, 0.5F + 0.3F * s, 0.01F + 0.06F * s};
}

bool sort_set_ready(const SortSet& set) {
    // Looks at the stored counts, not the vectors, so a ready set can still yield no candidates
    // below.
    return std::count_if(set.labels.begin(), set.labels.end(), [](const SortLabel& l) { return l.examples > 0; }) >= 2;
}

SortVerdict classify_sort_label(const SortSet& set, std::span<const float> embedding, const SortParams& params) {
    if (!sort_set_ready(set)) return unsure(0.0F, 0.0F);

    const std::size_t k = std::max<std::size_t>(params.k, 1);
    std::vector<Candidate> candidates;
    std::vector<float> similarities;
    for (const SortLabel& label : set.labels) {
        similarities.clear();
        for (const auto& [label_id, vector] : set.examples) {
            if (label_id != label.id) continue;
            const float similarity = dot(vector, embedding);
            // A NaN would break the ordering std::sort relies on, and an infinity would swamp the
            // average.
            if (std::isfinite(similarity)) similarities.push_back(similarity);
        }
        if (similarities.empty()) continue;
        std::sort(similarities.begin(), similarities.end(), std::greater<>());
        // Dividing by the number used keeps labels with fewer than k examples comparable: 0.9,
        // 0.8, 0.4 and 0.1 with k 3 average 0.7.
        const std::size_t used = std::min(similarities.size(), k);
        float sum = 0.0F;
        for (std::size_t i = 0; i < used; ++i) sum += similarities[i];
        candidates.push_back({label.id, sum / static_cast<float>(used)});
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.average > b.average; });
    if (candidates.empty()) return unsure(0.0F, 0.0F);

    const float best = candidates[0].average;
    // A lone candidate is measured against -1, so a best of 0.6 has margin 1.6 and the similarity
    // limit decides in practice.
    const float runner_up = candidates.size() > 1 ? candidates[1].average : -1.0F;
    const float margin = best - runner_up;
    if (best < params.min_similarity || margin < params.min_margin) return unsure(best, margin);

    const std::int64_t id = candidates[0].label_id;
    const auto named = std::find_if(set.labels.begin(), set.labels.end(), [&](const SortLabel& l) { return l.id == id; });
    return SortVerdict{id, named != set.labels.end() ? named->name : std::string(), best, margin, false};
}

}  // namespace vistrel
