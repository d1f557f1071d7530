#pragma once

// The Sort labels and examples as the store lists them and the web interface receives them: a label
// with its number of examples, an example with its thumbnail. Written compact with every key in
// declared order; never read.
//
// Kept apart from the table functions (sort_tables.hpp) so that the classifier, which works on the
// listed labels, needs no store.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vistrel {

struct SortLabel {
    std::int64_t id = 0;
    std::string name;
    std::uint64_t examples = 0;
    friend bool operator==(const SortLabel&, const SortLabel&) = default;
};

struct SortExample {
    std::int64_t id = 0;
    std::optional<std::string> thumb;  // full path of the thumbnail JPEG
    friend bool operator==(const SortExample&, const SortExample&) = default;
};

// Each appends one compact object.
void serialize_sort_label(const SortLabel& label, std::string& out);
void serialize_sort_example(const SortExample& example, std::string& out);
// JSON arrays in the given order ("[]" when empty).
void serialize_sort_labels(const std::vector<SortLabel>& labels, std::string& out);
void serialize_sort_examples(const std::vector<SortExample>& examples, std::string& out);

}  // namespace vistrel
