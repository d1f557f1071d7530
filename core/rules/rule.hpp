#pragma once

// A rule of one source: which tracked objects (What), where (Zone, tested at the Anchor point of the
// box), what has to happen (Condition), thresholds, when it is active (Schedule), its cooldown and
// its actions. One JSON form for the rules table, the `save_rule` argument and `list_rules`.

#include "actions/action.hpp"
#include "json/read.hpp"
#include "json/value.hpp"
#include "rules/condition.hpp"
#include "rules/zone.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vistrel {

// Which labels count. JSON: tagged by "type" ("any", "labels").
struct What {
    struct Any {
        friend bool operator==(const Any&, const Any&) = default;
    };
    // Matches a label equal to one of these, ignoring ASCII case; an empty list matches nothing.
    struct Labels {
        std::vector<std::string> labels;
        friend bool operator==(const Labels&, const Labels&) = default;
    };
    using Variant = std::variant<Any, Labels>;

    Variant value;

    What() = default;
    What(Any v) : value(v) {}
    What(Labels v) : value(std::move(v)) {}

    [[nodiscard]] std::string_view tag() const;
    friend bool operator==(const What&, const What&) = default;
};

// The point of a box tested against the zone.
enum class Anchor : std::uint8_t { Center, Foot };
// "center", "foot". No default: a new anchor does not compile without its name.
constexpr std::string_view anchor_name(Anchor a) {
    switch (a) {
        case Anchor::Center: return "center";
        case Anchor::Foot: return "foot";
    }
    return {};
}

// Active on days[weekday] (0 Monday .. 6 Sunday) for minutes of the local day in [start_min, end_min),
// or, when end_min < start_min, from start_min past midnight to end_min.
struct Schedule {
    std::uint32_t start_min = 0;
    std::uint32_t end_min = 0;
    std::array<bool, 7> days{};
    friend bool operator==(const Schedule&, const Schedule&) = default;
};

struct Rule {
    std::int64_t id = 0;  // 0: not stored yet
    std::string name;
    std::int64_t source_id = 0;
    bool enabled = true;
    What what;
    Zone zone;
    Anchor anchor = Anchor::Foot;
    Condition condition;
    float min_score = 0.5F;
    float min_size = 0.0F;          // box area as a fraction of the frame; <= 0: no lower bound
    float max_size = 0.0F;          // <= 0: no upper bound
    float cooldown_seconds = 0.0F;  // <= 0: no cooldown
    std::optional<Schedule> schedule;
    std::vector<Action> actions;
    friend bool operator==(const Rule&, const Rule&) = default;
};

void serialize_what(const What& what, std::string& out);
void serialize_schedule(const Schedule& schedule, std::string& out);
// The compact text of a rule, all fourteen keys.
[[nodiscard]] std::string serialize_rule(const Rule& rule);
void serialize_rule(const Rule& rule, std::string& out);
// A JSON array of rules (the `list_rules` answer).
[[nodiscard]] std::string serialize_rules(const std::vector<Rule>& rules);

[[nodiscard]] json::ReadResult<What> read_what(const json::Reader& in);
[[nodiscard]] json::ReadResult<Anchor> read_anchor(const json::Reader& in);
[[nodiscard]] json::ReadResult<Schedule> read_schedule(const json::Reader& in);
[[nodiscard]] json::ReadResult<Rule> read_rule(const json::Reader& in);

[[nodiscard]] std::expected<What, std::string> deserialize_what(json::Input in);
[[nodiscard]] std::expected<Schedule, std::string> deserialize_schedule(json::Input in);
// Text flavour: the stored rule. Exactly one value; only whitespace may follow.
[[nodiscard]] std::expected<Rule, std::string> deserialize_rule(json::Input in);

// The corners an area zone may have: far beyond a hand-drawn area.
inline constexpr std::size_t kMaxAreaPoints = 1000;

// The argument "rule" of `save_rule` (or `command`); the error is the full command error text, or
// "an area can have at most 1000 corners".
[[nodiscard]] std::expected<Rule, std::string> rule_arg(const json::Value& args, std::string_view command = "save_rule",
                                                        std::string_view key = "rule");

}  // namespace vistrel
