#include "actions/action.hpp"

#include "json/tagged_union.hpp"
#include "json/text_checks.hpp"
#include "json/write.hpp"

namespace vistrel {

namespace {
constexpr auto kActionTags =
    json::variant_tags<Action::Variant>("notify", "sound", "snapshot", "clip", "webhook", "program", "log");

json::ReadResult<LogFormat> read_log_format(const json::Reader& in) {
    return in.enumeration<LogFormat>({{"csv", LogFormat::Csv}, {"json_lines", LogFormat::JsonLines}});
}

// A header name or value: a CR or LF in it would let the text add headers or a body of its own to the
// request, so it is refused when read.
auto read_header_text(std::string_view what) {
    return [what](const json::Reader& in) -> json::ReadResult<std::string> {
        auto text = json::read_string(in);
        if (text && text->find_first_of("\r\n") != std::string::npos) {
            return std::unexpected(
                in.error("invalid value: a string with a line break, expected " + std::string(what)));
        }
        return text;
    };
}

}  // namespace

std::string_view Action::tag() const { return kActionTags[value.index()]; }

void serialize_action(const Action& action, std::string& out) {
    json::ObjectWriter w(out);
    w.write_field_tag("type", action.tag());
    std::visit(json::Overloaded{
                   [](const Action::Notify&) {},
                   [&w](const Action::Sound& v) { w.write_field_opt_str("file", v.file); },
                   [](const Action::Snapshot&) {},
                   [&w](const Action::Clip& v) {
                       w.write_field_u32("preSeconds", v.pre_seconds);
                       w.write_field_u32("postSeconds", v.post_seconds);
                   },
                   [&w](const Action::Webhook& v) {
                       w.write_field_str("url", v.url);
                       w.write_field_bool("includeSnapshot", v.include_snapshot);
                       using Header = std::pair<std::string, std::string>;
                       w.write_field_list("headers", v.headers, [](const Header& header, std::string& text) {
                           text += '[';
                           json::write_string(text, header.first);
                           text += ',';
                           json::write_string(text, header.second);
                           text += ']';
                       });
                   },
                   [&w](const Action::Program& v) {
                       w.write_field_str("exe", v.exe);
                       w.write_field_string_list("args", v.args);
                   },
                   [&w](const Action::Log& v) {
                       w.write_field_str("path", v.path);
                       w.write_field_str("format", log_format_name(v.format));
                   },
               },
        action.value);
    w.finish();
}

void serialize_actions(const std::vector<Action>& actions, std::string& out) {
    json::write_list(out, actions, serialize_action);
}

void serialize_action_outcome(const ActionOutcome& outcome, std::string& out) {
    json::ObjectWriter w(out);
    w.write_field_str("action", outcome.action);
    w.write_field_bool("ok", outcome.ok);
    w.write_field_str("message", outcome.message);
    w.write_field_opt_str("path", outcome.path);
    w.finish();
}

void serialize_action_outcomes(const std::vector<ActionOutcome>& outcomes, std::string& out) {
    json::write_list(out, outcomes, serialize_action_outcome);
}

std::string action_outcomes_json(const std::vector<ActionOutcome>& outcomes) {
    std::string out;
    serialize_action_outcomes(outcomes, out);
    return out;
}

json::ReadResult<Action> read_action(const json::Reader& in) {
    using A = Action;
    using json::field;
    return in.tagged_union<Action>(
        "Action", "type", json::unit_variant("notify", A::Notify{}),
        json::data_variant<A::Sound>(
            "sound", "Sound", field("file", &A::Sound::file, json::optional_of(records::read_nul_free("a path")))),
        json::unit_variant("snapshot", A::Snapshot{}),
        json::data_variant<A::Clip>(
            "clip", "Clip", field("preSeconds", &A::Clip::pre_seconds, json::default_value(std::uint32_t{5})),
            field("postSeconds", &A::Clip::post_seconds, json::default_value(std::uint32_t{10}))),
        json::data_variant<A::Webhook>(
            "webhook", "Webhook", field("url", &A::Webhook::url, records::read_nul_free("a URL")),
            field("includeSnapshot", &A::Webhook::include_snapshot, json::default_value(false)),
            field("headers", &A::Webhook::headers,
                  json::list_of(json::pair_of(read_header_text("a header name"), read_header_text("a header value"))),
                  json::default_init)),
        json::data_variant<A::Program>(
            "program", "Program", field("exe", &A::Program::exe, records::read_nul_free("a program")),
            field("args", &A::Program::args, json::list_of(records::read_nul_free("a program argument")),
                  json::default_init)),
        json::data_variant<A::Log>(
            "log", "Log", field("path", &A::Log::path, records::read_nul_free("a path")),
            field("format", &A::Log::format, read_log_format, json::default_value(LogFormat::Csv))));
}

std::expected<Action, std::string> deserialize_action(std::string_view text) {
    return json::read_text(text, read_action);
}
std::expected<Action, std::string> deserialize_action(const json::Value& value) {
    return json::read_value(value, read_action);
}
std::expected<Action, std::string> action_arg(const json::Value& args, std::string_view command, std::string_view key) {
    return json::read_arg(args, command, key, read_action);
}

json::Value action_outcome_to_value(const ActionOutcome& outcome) {
    json::Value v = json::Value::object();
    v.set("action", outcome.action);
    v.set("ok", outcome.ok);
    v.set("message", outcome.message);
    v.set("path", outcome.path ? json::Value(*outcome.path) : json::Value(nullptr));
    return v;
}

json::Value action_outcome_to_value(const std::vector<ActionOutcome>& outcomes) {
    json::Value list{json::Array{}};
    for (const auto& outcome : outcomes) {
        list.push(action_outcome_to_value(outcome));
    }
    return list;
}

}  // namespace vistrel
