#pragma once

// The Sort decision rule: which user-taught label an embedding belongs to, by comparing it with the
// stored example vectors of every label (k nearest examples per label, averaged), or "unsure".
//
// Pure and stateless: the caller builds a SortSet from the store (list_sort_labels and
// load_example_vectors give exactly its two lists) and swaps it whole when labels or examples change.

#include "db/sort_records.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace vistrel {

// One stored example: the id of its label and its embedding.
using SortExampleVector = std::pair<std::int64_t, std::vector<float>>;

// The taught labels as the classifier sees them.
struct SortSet {
    // In the store's listing order (ascending id); `examples` there is the label's stored count.
    std::vector<SortLabel> labels;
    // Every stored example vector with its label's id.
    std::vector<SortExampleVector> examples;
};

struct SortParams {
    // How many of a label's most similar examples are averaged; 0 counts as 1.
    std::size_t k = 3;
    // The best label's average must reach this.
    float min_similarity = 0.5F;
    // The best average must exceed the runner-up's by at least this.
    float min_margin = 0.01F;
};

struct SortVerdict {
    // The chosen label; none when unsure.
    std::optional<std::int64_t> label_id;
    // The chosen label's name, or "unsure".
    std::string label;
    // The best label's average similarity (0 when the set is not ready).
    float similarity = 0.0F;
    // Best average minus the runner-up's (0 when the set is not ready).
    float margin = 0.0F;
    bool unsure = true;

    friend bool operator==(const SortVerdict&, const SortVerdict&) = default;
};

inline constexpr std::string_view kUnsureLabel = "unsure";

// The parameters the pipeline uses for a source's strictness s (clamped to 0..1; NaN counts as 0):
// k 3, min similarity 0.5 + 0.3 s, min margin 0.01 + 0.06 s.
[[nodiscard]] SortParams sort_params(float strictness);

// Whether the set can classify: at least two labels have a stored example count above 0.
[[nodiscard]] bool sort_set_ready(const SortSet& set);

// Classifies an embedding. Similarity is the dot product over the common prefix of the two vectors
// (the cosine, for unit vectors); a similarity that is not finite (a corrupt stored vector) takes no
// part. Never fails: a set that is not ready, or where no label has a usable example vector, answers
// "unsure" with similarity and margin 0.
[[nodiscard]] SortVerdict classify_sort_label(const SortSet& set, std::span<const float> embedding,
                                              const SortParams& params);

}  // namespace vistrel
