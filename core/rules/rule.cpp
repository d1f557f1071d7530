#include "rules/rule.hpp"

#include <fmt/format.h>

#include "json/tagged_union.hpp"
#include "json/write.hpp"

namespace vistrel {

namespace {
constexpr auto kWhatTags = json::variant_tags<What::Variant>("any", "labels");
}  // namespace

std::string_view What::tag() const { return kWhatTags[value.index()]; }

void serialize_what(const What& what, std::string& out) {
    json::ObjectWriter w(out);
    w.write_field_tag("type", what.tag());
    std::visit(json::Overloaded{
                   [](const What::Any&) {},
                   [&w](const What::Labels& labels) { w.write_field_string_list("labels", labels.labels); },
               },
               what.value);
    w.finish();
}

void serialize_schedule(const Schedule& schedule, std::string& out) {
    json::ObjectWriter w(out);
    w.write_field_u32("startMin", schedule.start_min);
    w.write_field_u32("endMin", schedule.end_min);
    w.write_field_list("days", schedule.days, [](bool day, std::string& text) { text += day ? "true" : "false"; });
    w.finish();
}

void serialize_rule(const Rule& rule, std::string& out) {
    json::ObjectWriter w(out);
    w.write_field_i64("id", rule.id);
    w.write_field_str("name", rule.name);
    w.write_field_i64("sourceId", rule.source_id);
    w.write_field_bool("enabled", rule.enabled);
    std::string part;
    serialize_what(rule.what, part);
    w.write_field_raw("what", part);
    part.clear();
    serialize_zone(rule.zone, part);
    w.write_field_raw("zone", part);
    w.write_field_str("anchor", anchor_name(rule.anchor));
    part.clear();
    serialize_condition(rule.condition, part);
    w.write_field_raw("condition", part);
    w.write_field_f32("minScore", rule.min_score);
    w.write_field_f32("minSize", rule.min_size);
    w.write_field_f32("maxSize", rule.max_size);
    w.write_field_f32("cooldownSeconds", rule.cooldown_seconds);
    part.clear();
    if (rule.schedule) {
        serialize_schedule(*rule.schedule, part);
    } else {
        part = "null";
    }
    w.write_field_raw("schedule", part);
    part.clear();
    serialize_actions(rule.actions, part);
    w.write_field_raw("actions", part);
    w.finish();
}

std::string serialize_rule(const Rule& rule) {
    std::string out;
    serialize_rule(rule, out);
    return out;
}

std::string serialize_rules(const std::vector<Rule>& rules) {
    std::string out;
    json::write_list(out, rules, [](const Rule& rule, std::string& text) { serialize_rule(rule, text); });
    return out;
}

// ---- Readers

json::ReadResult<What> read_what(const json::Reader& in) {
    return in.tagged_union<What>(
        "What", "type", json::unit_variant("any", What::Any{}),
        json::data_variant<What::Labels>("labels", "Labels", json::field("labels", &What::Labels::labels)));
}

json::ReadResult<Anchor> read_anchor(const json::Reader& in) {
    return in.enumeration<Anchor>({{"center", Anchor::Center}, {"foot", Anchor::Foot}});
}

json::ReadResult<Schedule> read_schedule(const json::Reader& in) {
    return in.record<Schedule>("Schedule", json::field("startMin", &Schedule::start_min),
                               json::field("endMin", &Schedule::end_min), json::field("days", &Schedule::days));
}

json::ReadResult<Rule> read_rule(const json::Reader& in) {
    using json::default_value;
    using json::field;
    return in.record<Rule>(
        "Rule", field("id", &Rule::id, default_value(std::int64_t{0})), field("name", &Rule::name),
        field("sourceId", &Rule::source_id, default_value(std::int64_t{0})),
        field("enabled", &Rule::enabled, default_value(true)),
        field("what", &Rule::what, read_what, default_value(What{What::Any{}})),
        field("zone", &Rule::zone, read_zone, default_value(Zone{Zone::Anywhere{}})),
        field("anchor", &Rule::anchor, read_anchor, default_value(Anchor::Foot)),
        field("condition", &Rule::condition, read_condition, default_value(Condition{Condition::Appears{}})),
        field("minScore", &Rule::min_score, default_value(0.5F)),
        field("minSize", &Rule::min_size, default_value(0.0F)), field("maxSize", &Rule::max_size, default_value(0.0F)),
        field("cooldownSeconds", &Rule::cooldown_seconds, default_value(0.0F)),
        field("schedule", &Rule::schedule, json::optional_of(read_schedule)),
        field("actions", &Rule::actions, json::list_of(read_action), json::default_init));
}

std::expected<What, std::string> deserialize_what(std::string_view text) { return json::read_text(text, read_what); }
std::expected<What, std::string> deserialize_what(const json::Value& value) {
    return json::read_value(value, read_what);
}
std::expected<Schedule, std::string> deserialize_schedule(std::string_view text) {
    return json::read_text(text, read_schedule);
}
std::expected<Schedule, std::string> deserialize_schedule(const json::Value& value) {
    return json::read_value(value, read_schedule);
}
std::expected<Rule, std::string> deserialize_rule(std::string_view text) { return json::read_text(text, read_rule); }
std::expected<Rule, std::string> deserialize_rule(const json::Value& value) {
    return json::read_value(value, read_rule);
}
std::expected<Rule, std::string> rule_arg(const json::Value& args, std::string_view command, std::string_view key) {
    auto rule = json::read_arg(args, command, key, read_rule);
    if (!rule) return rule;
    if (const auto* area = std::get_if<Zone::Area>(&rule->zone.value); area != nullptr && area->points.size() > kMaxAreaPoints) {
        return std::unexpected(fmt::format("an area can have at most {} corners", kMaxAreaPoints));
    }
    return rule;
}

}  // namespace vistrel
