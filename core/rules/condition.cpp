/*
 * Converts a rule's condition to and from JSON and names its tag. One description of the variants
 * serves all three uses, so a tag or key changed there changes for reading and writing together.
 * Stored rules hold these texts, so renaming one affects data already saved.
 */
#include "rules/condition.hpp"

#include "json/record.hpp"
#include "json/tagged_union.hpp"
#include "json/write.hpp"

#include <array>

namespace vistrel {

namespace {

// The one field list of Condition, for its reader and its writer.
auto condition_fields() {
    using C = Condition;
    using json::field;
    return json::tagged_union_of<Condition>(
        "Condition", "type", json::unit_variant("appears", C::Appears{}),
        json::data_variant<C::Stays>("stays", "Stays", field("seconds", &C::Stays::seconds)),
        json::data_variant<C::Count>("count", "Count", field("min", &C::Count::min)),
        json::unit_variant("leaves", C::Leaves{}),
        json::data_variant<C::FeedLost>("feed_lost", "FeedLost", field("seconds", &C::FeedLost::seconds)));
}

}  // namespace

// The name comes from the same list as the JSON tag, so the two cannot drift apart.
std::string_view Condition::tag() const { return condition_fields().tag_of(*this); }

void serialize_condition(const Condition& condition, std::string& out) { condition_fields().write(out, condition); }

json::ReadResult<Condition> read_condition(const json::Reader& in) { return condition_fields()(in); }

std::expected<Condition, std::string> deserialize_condition(json::Input in) {
    return json::read_input(in, read_condition);
}

}  // namespace vistrel
