/*
 * Converts actions to and from JSON text, and writes action outcomes as JSON text or as a generic
 * value. The reader, the writer and the tag lookup of an action go through one field list, built
 * anew on each call, so the three cannot drift apart. Reading reports bad input as an error
 * result, and the text checks in the list run during that read. Outcomes have no reader here.
 */
#include "actions/action.hpp"

#include "json/record.hpp"
#include "json/tagged_union.hpp"
#include "json/text_checks.hpp"
#include "json/write.hpp"

namespace vistrel {

namespace {

constexpr auto kLogFormat =
    json::enumeration_of<LogFormat>({{"csv", LogFormat::Csv}, {"json_lines", LogFormat::JsonLines}});
// Ties the table to log_format_name at compile time: a format renamed in only one of them stops
// the build.
static_assert(kLogFormat.agrees_with(log_format_name));

// A header name or value: a CR or LF in it would let the text add headers or a body of its own to the
// request, so it is refused when read.
auto read_header_text(std::string_view what) {
    // The lambda outlives this call and copies only the view, so the text behind it must live as
    // long; the callers pass string literals.
    return [what](const json::Reader& in) -> json::ReadResult<std::string> {
        auto text = json::read_string(in);
        // A failed read skips this test and keeps its own error. "X-A\r\nX-B: 1" is refused, while
        // an empty string passes.
        if (text && text->find_first_of("\r\n") != std::string::npos) {
            return std::unexpected(
                in.error("invalid value: a string with a line break, expected " + std::string(what)));
        }
        return text;
    };
}

// The one field list of Action, for its reader and its writer.
auto action_fields() {
    using A = Action;
    using json::field;
    // Default-built objects supply the fallback values, so the initializers in the structs stay
    // their only source: {"type":"clip"} reads as 5 seconds before and 10 after.
    const A::Clip clip;
    const A::Webhook webhook;
    const A::Log log;
    // The runners in action_kinds.cpp spell these tags again in their outcomes, so a tag renamed
    // here must be renamed there too.
    return json::tagged_union_of<Action>(
        "Action", "type", json::unit_variant("notify", A::Notify{}),
        json::data_variant<A::Sound>(
            "sound", "Sound", field("file", &A::Sound::file, json::optional_of(json::read_nul_free("a path")))),
        json::unit_variant("snapshot", A::Snapshot{}),
        json::data_variant<A::Clip>(
            "clip", "Clip", field("preSeconds", &A::Clip::pre_seconds, json::default_value(clip.pre_seconds)),
            field("postSeconds", &A::Clip::post_seconds, json::default_value(clip.post_seconds))),
        json::data_variant<A::Webhook>(
            "webhook", "Webhook", field("url", &A::Webhook::url, json::read_nul_free("a URL")),
            field("includeSnapshot", &A::Webhook::include_snapshot, json::default_value(webhook.include_snapshot)),
            field("headers", &A::Webhook::headers,
                  json::list_of(json::pair_of(read_header_text("a header name"), read_header_text("a header value"))),
                  json::default_init)),
        json::data_variant<A::Program>(
            "program", "Program", field("exe", &A::Program::exe, json::read_nul_free("a program")),
            field("args", &A::Program::args, json::list_of(json::read_nul_free("a program argument")),
                  json::default_init)),
        json::data_variant<A::Log>("log", "Log", field("path", &A::Log::path, json::read_nul_free("a path")),
                                   field("format", &A::Log::format, kLogFormat, json::default_value(log.format))));
}

// Written only (the events table's actions column).
auto action_outcome_fields() {
    using json::field;
    return json::record_of<ActionOutcome>("ActionOutcome", field("action", &ActionOutcome::action),
                                          field("ok", &ActionOutcome::ok), field("message", &ActionOutcome::message),
                                          field("path", &ActionOutcome::path));
}

}  // namespace

// The field list is a temporary, so the returned view must point at text that outlives it, as the
// literal tags do.
std::string_view Action::tag() const { return action_fields().tag_of(*this); }

void serialize_action(const Action& action, std::string& out) { action_fields().write(out, action); }

void serialize_actions(const std::vector<Action>& actions, std::string& out) {
    // The element writer runs once per action on the same string, so it must append to it and
    // never clear it.
    json::write_list(out, actions, serialize_action);
}

void serialize_action_outcome(const ActionOutcome& outcome, std::string& out) {
    action_outcome_fields().write(out, outcome);
}

void serialize_action_outcomes(const std::vector<ActionOutcome>& outcomes, std::string& out) {
    json::write_list(out, outcomes, serialize_action_outcome);
}

std::string action_outcomes_json(const std::vector<ActionOutcome>& outcomes) {
    std::string out;
    serialize_action_outcomes(outcomes, out);
    return out;
}

json::ReadResult<Action> read_action(const json::Reader& in) { return action_fields()(in); }

std::expected<Action, std::string> deserialize_action(json::Input in) { return json::read_input(in, read_action); }
std::expected<Action, std::string> action_arg(const json::Value& args, std::string_view command, std::string_view key) {
    return json::read_arg(args, command, key, read_action);
}

json::Value action_outcome_to_value(const ActionOutcome& outcome) {
    // The four keys are set by hand, apart from action_outcome_fields; a new field has to be added
    // in both.
    json::Value v = json::Value::object();
    v.set("action", outcome.action);
    v.set("ok", outcome.ok);
    v.set("message", outcome.message);
    // A missing path is written as an explicit null, so the key is present either way.
    v.set("path", outcome.path ? json::Value(*outcome.path) : json::Value(nullptr));
    return v;
}

json::Value action_outcome_to_value(const std::vector<ActionOutcome>& outcomes) {
    // Starting from an array makes an empty input come out as an empty list.
    json::Value list{json::Array{}};
    for (const auto& outcome : outcomes) {
        list.push(action_outcome_to_value(outcome));
    }
    return list;
}

}  // namespace vistrel
