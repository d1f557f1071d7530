/*
 * Pins the exact JSON text of both list functions, so that a change of key order or spacing shows
 * up as a failure.
 */
#include "db/sort_records.hpp"

#include <gtest/gtest.h>

namespace vistrel {
namespace {

TEST(CommandResults, SortLabelsAndExamples) {
    std::string out;
    serialize_sort_labels({{.id = 1, .name = "mine", .examples = 3}, {.id = 2, .name = "theirs", .examples = 0}}, out);
    EXPECT_EQ(out, R"([{"id":1,"name":"mine","examples":3},{"id":2,"name":"theirs","examples":0}])");
    // The serializers append, so the buffer is emptied before the next case.
    out.clear();
    serialize_sort_examples({}, out);
    EXPECT_EQ(out, "[]");
    out.clear();
    serialize_sort_examples({{.id = 9, .thumb = "/t/9.jpg"}, {.id = 8, .thumb = std::nullopt}}, out);
    EXPECT_EQ(out, R"([{"id":9,"thumb":"/t/9.jpg"},{"id":8,"thumb":null}])");
}

}  // namespace
}  // namespace vistrel
