/*
 * Converts rules and their parts to and from JSON, and reads the rule argument of a command. Each
 * record has one field list used by both its reader and its writer, and the rule's list builds on
 * those of its parts. The deserialize functions run the matching reader over an input, while
 * rule_arg adds a limit on the corners of an area.
 */
#include "rules/rule.hpp"

#include <fmt/format.h>

#include "json/record.hpp"
#include "json/tagged_union.hpp"
#include "json/write.hpp"

namespace vistrel {

namespace {

constexpr auto kAnchor = json::enumeration_of<Anchor>({{"center", Anchor::Center}, {"foot", Anchor::Foot}});
// Stops the build if this table and anchor_name disagree on a name.
static_assert(kAnchor.agrees_with(anchor_name));

// Each record's one field list: its reader and its writer.

auto what_fields() {
    return json::tagged_union_of<What>(
        "What", "type", json::unit_variant("any", What::Any{}),
        json::data_variant<What::Labels>("labels", "Labels", json::field("labels", &What::Labels::labels)));
}

auto schedule_fields() {
    return json::record_of<Schedule>("Schedule", json::field("startMin", &Schedule::start_min),
                                     json::field("endMin", &Schedule::end_min), json::field("days", &Schedule::days));
}

// Written with all fourteen keys; read with defaults for all but the name.
auto rule_fields() {
    using json::default_value;
    using json::field;
    // Defaults come from a fresh Rule, so a missing key means the same as the initializers in the
    // struct: without "minScore" a rule gets 0.5, without "anchor" the foot point. Changing an
    // initializer therefore also changes how stored rules lacking that key are read.
    const Rule defaults;
    return json::record_of<Rule>(
        "Rule", field("id", &Rule::id, default_value(defaults.id)), field("name", &Rule::name),
        field("sourceId", &Rule::source_id, default_value(defaults.source_id)),
        field("enabled", &Rule::enabled, default_value(defaults.enabled)),
        field("what", &Rule::what, what_fields(), default_value(defaults.what)),
        field("zone", &Rule::zone, read_zone, json::writes(serialize_zone), default_value(defaults.zone)),
        field("anchor", &Rule::anchor, kAnchor, default_value(defaults.anchor)),
        field("condition", &Rule::condition, read_condition, json::writes(serialize_condition),
              default_value(defaults.condition)),
        field("minScore", &Rule::min_score, default_value(defaults.min_score)),
        field("minSize", &Rule::min_size, default_value(defaults.min_size)),
        field("maxSize", &Rule::max_size, default_value(defaults.max_size)),
        field("cooldownSeconds", &Rule::cooldown_seconds, default_value(defaults.cooldown_seconds)),
        field("schedule", &Rule::schedule, json::optional_of(schedule_fields())),
        field("actions", &Rule::actions, json::list_of(read_action), json::writes(serialize_actions),
              json::default_init));
}

}  // namespace

std::string_view What::tag() const { return what_fields().tag_of(*this); }

void serialize_what(const What& what, std::string& out) { what_fields().write(out, what); }

void serialize_schedule(const Schedule& schedule, std::string& out) { schedule_fields().write(out, schedule); }

void serialize_rule(const Rule& rule, std::string& out) { rule_fields().write(out, rule); }

std::string serialize_rule(const Rule& rule) {
    std::string out;
    serialize_rule(rule, out);
    return out;
}

std::string serialize_rules(const std::vector<Rule>& rules) {
    std::string out;
    // The lambda picks the appending overload; the bare name serialize_rule would be ambiguous
    // here.
    json::write_list(out, rules, [](const Rule& rule, std::string& text) { serialize_rule(rule, text); });
    return out;
}

// ---- Readers

json::ReadResult<What> read_what(const json::Reader& in) { return what_fields()(in); }

json::ReadResult<Anchor> read_anchor(const json::Reader& in) { return kAnchor(in); }

json::ReadResult<Schedule> read_schedule(const json::Reader& in) { return schedule_fields()(in); }

json::ReadResult<Rule> read_rule(const json::Reader& in) { return rule_fields()(in); }

std::expected<What, std::string> deserialize_what(json::Input in) { return json::read_input(in, read_what); }
std::expected<Schedule, std::string> deserialize_schedule(json::Input in) {
    return json::read_input(in, read_schedule);
}
// Does not apply the corner limit; that check belongs to rule_arg.
std::expected<Rule, std::string> deserialize_rule(json::Input in) { return json::read_input(in, read_rule); }
std::expected<Rule, std::string> rule_arg(const json::Value& args, std::string_view command, std::string_view key) {
    // Shape errors are returned first, so the check below works on a fully read rule.
    auto rule = json::read_arg(args, command, key, read_rule);
    if (!rule) return rule;
    // Only area zones have a list of corners to limit; other zones pass through. Exactly 1000
    // points are accepted and 1001 are refused.
    if (const auto* area = std::get_if<Zone::Area>(&rule->zone.value); area != nullptr && area->points.size() > kMaxAreaPoints) {
        return std::unexpected(fmt::format("an area can have at most {} corners", kMaxAreaPoints));
    }
    return rule;
}

}  // namespace vistrel
