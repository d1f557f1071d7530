/*
 * Turns labels and examples into JSON through one field list per record type, which fixes the key
 * names and their order. The list functions pass the single-record functions to write_list, so an
 * array element is written by the same code as a lone object.
 */
#include "db/sort_records.hpp"

#include "json/record.hpp"

namespace vistrel {

namespace {

auto sort_label_fields() {
    using json::field;
    return json::record_of<SortLabel>("SortLabel", field("id", &SortLabel::id), field("name", &SortLabel::name),
                                      field("examples", &SortLabel::examples));
}

auto sort_example_fields() {
    using json::field;
    // An empty thumb keeps its key and is written as null.
    return json::record_of<SortExample>("SortExample", field("id", &SortExample::id),
                                        field("thumb", &SortExample::thumb));
}

}  // namespace

void serialize_sort_label(const SortLabel& label, std::string& out) { sort_label_fields().write(out, label); }

void serialize_sort_example(const SortExample& example, std::string& out) {
    sort_example_fields().write(out, example);
}

void serialize_sort_labels(const std::vector<SortLabel>& labels, std::string& out) {
    json::write_list(out, labels, serialize_sort_label);
}

void serialize_sort_examples(const std::vector<SortExample>& examples, std::string& out) {
    json::write_list(out, examples, serialize_sort_example);
}

}  // namespace vistrel
