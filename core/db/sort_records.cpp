#include "db/sort_records.hpp"

#include "json/write.hpp"

namespace vistrel {

void serialize_sort_label(const SortLabel& label, std::string& out) {
    json::ObjectWriter w(out);
    w.write_field_i64("id", label.id);
    w.write_field_str("name", label.name);
    w.write_field_u64("examples", label.examples);
    w.finish();
}

void serialize_sort_example(const SortExample& example, std::string& out) {
    json::ObjectWriter w(out);
    w.write_field_i64("id", example.id);
    w.write_field_opt_str("thumb", example.thumb);
    w.finish();
}

void serialize_sort_labels(const std::vector<SortLabel>& labels, std::string& out) {
    json::write_list(out, labels, serialize_sort_label);
}

void serialize_sort_examples(const std::vector<SortExample>& examples, std::string& out) {
    json::write_list(out, examples, serialize_sort_example);
}

}  // namespace vistrel
