#pragma once

// The user-taught sort labels and their examples (an image embedding with an optional thumbnail).
//
// Labels and examples are linked only by sort_examples.label_id; nothing enforces it. The deleting
// operations hand back the thumbnail paths of the removed examples: the caller deletes those files,
// the store never touches files.

#include "db/sort_records.hpp"
#include "db/store_connection.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vistrel::db {

// Stores a new label under the name with leading and trailing white space (every Unicode White_Space
// character) removed; an empty name is stored as it is. Returns the new id.
[[nodiscard]] StoreResult<std::int64_t> insert_sort_label(StoreConnection& conn, std::string_view name);

// Gives the label a new name, stored as it is (not trimmed; an empty name too). An id without a label
// is no error and changes nothing.
[[nodiscard]] StoreResult<void> rename_sort_label(StoreConnection& conn, std::int64_t id, std::string_view name);

// Every label with its number of examples, ascending id.
[[nodiscard]] StoreResult<std::vector<SortLabel>> list_sort_labels(StoreConnection& conn);

// Stores an example for the label (which need not exist). Returns the new id.
[[nodiscard]] StoreResult<std::int64_t> insert_sort_example(StoreConnection& conn, std::int64_t label_id,
                                                            std::span<const float> vector,
                                                            const std::optional<std::string>& thumb);

// The label's examples, newest (highest id) first.
[[nodiscard]] StoreResult<std::vector<SortExample>> list_sort_examples(StoreConnection& conn, std::int64_t label_id);

// Deletes one example; returns its thumbnail path, or none (no such example, or no thumbnail).
[[nodiscard]] StoreResult<std::optional<std::string>> delete_sort_example(StoreConnection& conn,
                                                                          std::int64_t example_id);

// Deletes a label and all its examples in one transaction; returns the thumbnail paths of those
// examples that had one. On failure nothing is deleted and no path is returned.
[[nodiscard]] StoreResult<std::vector<std::string>> delete_sort_label(StoreConnection& conn, std::int64_t label_id);

// (label id, vector) of every stored example, in no particular order. A vector stored as anything
// but a blob fails the whole load.
[[nodiscard]] StoreResult<std::vector<std::pair<std::int64_t, std::vector<float>>>> load_example_vectors(
    StoreConnection& conn);

// The stored form of a vector: 4 little-endian bytes per float, nothing else.
[[nodiscard]] std::vector<std::uint8_t> vector_to_blob(std::span<const float> vector);
// The reverse; 1 to 3 bytes left over at the end are ignored.
[[nodiscard]] std::vector<float> vector_from_blob(std::span<const std::uint8_t> blob);

}  // namespace vistrel::db
