#pragma once

// What a rule does when it fires (Action), and the result of running one action (ActionOutcome).
// JSON of Action: tagged by "type" ("notify", "sound", "snapshot", "clip", "webhook", "program",
// "log"). The records accept any text; the action runner refuses at run time what it cannot use.
// Two exceptions, refused when read: a NUL character in a text that becomes a path, program, program
// argument or URL, and a CR or LF in a webhook header name or value.

#include "json/read.hpp"
#include "json/value.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vistrel {

enum class LogFormat : std::uint8_t { Csv, JsonLines };
// "csv", "json_lines". No default: a new format does not compile without its name.
constexpr std::string_view log_format_name(LogFormat f) {
    switch (f) {
        case LogFormat::Csv: return "csv";
        case LogFormat::JsonLines: return "json_lines";
    }
    return {};
}

struct Action {
    struct Notify {
        friend bool operator==(const Notify&, const Notify&) = default;
    };
    // No file (or a blank one): the built-in chime.
    struct Sound {
        std::optional<std::string> file;
        friend bool operator==(const Sound&, const Sound&) = default;
    };
    struct Snapshot {
        friend bool operator==(const Snapshot&, const Snapshot&) = default;
    };
    // Whole seconds of video before and after the event.
    struct Clip {
        std::uint32_t pre_seconds = 5;
        std::uint32_t post_seconds = 10;
        friend bool operator==(const Clip&, const Clip&) = default;
    };
    struct Webhook {
        std::string url;
        bool include_snapshot = false;
        std::vector<std::pair<std::string, std::string>> headers;  // (name, value), in order
        friend bool operator==(const Webhook&, const Webhook&) = default;
    };
    struct Program {
        std::string exe;
        std::vector<std::string> args;
        friend bool operator==(const Program&, const Program&) = default;
    };
    struct Log {
        std::string path;
        LogFormat format = LogFormat::Csv;
        friend bool operator==(const Log&, const Log&) = default;
    };
    using Variant = std::variant<Notify, Sound, Snapshot, Clip, Webhook, Program, Log>;

    Variant value;

    Action() = default;
    Action(Notify v) : value(v) {}
    Action(Sound v) : value(std::move(v)) {}
    Action(Snapshot v) : value(v) {}
    Action(Clip v) : value(v) {}
    Action(Webhook v) : value(std::move(v)) {}
    Action(Program v) : value(std::move(v)) {}
    Action(Log v) : value(std::move(v)) {}

    // The tag text; also the "action" of its outcome.
    [[nodiscard]] std::string_view tag() const;
    friend bool operator==(const Action&, const Action&) = default;
};

// The result of one action; every word in it comes from the runner.
struct ActionOutcome {
    std::string action;  // the action's tag, or "all" for a job the full queue refused
    bool ok = false;
    std::string message;
    std::optional<std::string> path;
    friend bool operator==(const ActionOutcome&, const ActionOutcome&) = default;
};

void serialize_action(const Action& action, std::string& out);
// "[" actions "," ... "]".
void serialize_actions(const std::vector<Action>& actions, std::string& out);
[[nodiscard]] json::ReadResult<Action> read_action(const json::Reader& in);
[[nodiscard]] std::expected<Action, std::string> deserialize_action(json::Input in);
// The argument "action" of `test_action`; the error is the full command error text.
[[nodiscard]] std::expected<Action, std::string> action_arg(const json::Value& args,
                                                            std::string_view command = "test_action",
                                                            std::string_view key = "action");

// Text form (the events table's actions column), keys in declaration order.
void serialize_action_outcome(const ActionOutcome& outcome, std::string& out);
void serialize_action_outcomes(const std::vector<ActionOutcome>& outcomes, std::string& out);
[[nodiscard]] std::string action_outcomes_json(const std::vector<ActionOutcome>& outcomes);
// Generic-object form (the "action:test" payload): keys come out in byte order.
[[nodiscard]] json::Value action_outcome_to_value(const ActionOutcome& outcome);
[[nodiscard]] json::Value action_outcome_to_value(const std::vector<ActionOutcome>& outcomes);

}  // namespace vistrel
