#include "rules/condition.hpp"

#include "json/tagged_union.hpp"
#include "json/write.hpp"

#include <array>

namespace vistrel {

namespace {
constexpr auto kConditionTags =
    json::variant_tags<Condition::Variant>("appears", "stays", "count", "leaves", "feed_lost");
}  // namespace

std::string_view Condition::tag() const { return kConditionTags[value.index()]; }

void serialize_condition(const Condition& condition, std::string& out) {
    json::ObjectWriter w(out);
    w.write_field_tag("type", condition.tag());
    std::visit(json::Overloaded{
                   [](const Condition::Appears&) {},
                   [&w](const Condition::Stays& stays) { w.write_field_f32("seconds", stays.seconds); },
                   [&w](const Condition::Count& count) { w.write_field_u32("min", count.min); },
                   [](const Condition::Leaves&) {},
                   [&w](const Condition::FeedLost& lost) { w.write_field_f32("seconds", lost.seconds); },
               },
               condition.value);
    w.finish();
}

json::ReadResult<Condition> read_condition(const json::Reader& in) {
    using C = Condition;
    using json::field;
    return in.tagged_union<Condition>(
        "Condition", "type", json::unit_variant("appears", C::Appears{}),
        json::data_variant<C::Stays>("stays", "Stays", field("seconds", &C::Stays::seconds)),
        json::data_variant<C::Count>("count", "Count", field("min", &C::Count::min)),
        json::unit_variant("leaves", C::Leaves{}),
        json::data_variant<C::FeedLost>("feed_lost", "FeedLost", field("seconds", &C::FeedLost::seconds)));
}

std::expected<Condition, std::string> deserialize_condition(std::string_view text) {
    return json::read_text(text, read_condition);
}
std::expected<Condition, std::string> deserialize_condition(const json::Value& value) {
    return json::read_value(value, read_condition);
}

}  // namespace vistrel
