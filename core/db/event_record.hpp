#pragma once

// One event as the store inserts and reads it and the web interface receives it (EventRecord; the
// insert leaves out id, snapshot, clip and actions, see events_table.hpp) and the event query filter
// it sends (EventFilter).

#include "geometry/geometry.hpp"
#include "json/value.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vistrel {

struct EventRecord {
    std::int64_t id = 0;
    std::string time;     // local time, "%Y-%m-%dT%H:%M:%S"
    std::int64_t ts = 0;  // Unix seconds
    std::int64_t source_id = 0;
    std::string source_name;
    std::int64_t rule_id = 0;
    std::string rule_name;
    std::string kind;
    std::string label;
    std::optional<std::uint32_t> track_id;
    float score = 0.0F;
    std::uint32_t count = 0;
    std::optional<Box> bbox;
    std::optional<std::string> snapshot;
    std::optional<std::string> clip;
    std::optional<std::string> actions;  // JSON text of the ActionOutcome list, passed through unparsed
    bool throttled = false;
    friend bool operator==(const EventRecord&, const EventRecord&) = default;
};

// Every field optional; absent sets no condition.
struct EventFilter {
    std::optional<std::int64_t> source_id;
    std::optional<std::int64_t> rule_id;
    std::optional<std::string> label;  // compared ignoring ASCII case
    std::optional<std::string> day;    // "YYYY-MM-DD"; any other length sets no condition
    std::optional<std::int64_t> before_id;
    std::optional<std::uint64_t> limit;  // absent: 200; above 2000 counts as 2000
    friend bool operator==(const EventFilter&, const EventFilter&) = default;
};

void serialize_event_record(const EventRecord& event, std::string& out);
// The `list_events` answer: a JSON array in the given order.
[[nodiscard]] std::string serialize_event_records(const std::vector<EventRecord>& events);

[[nodiscard]] std::expected<EventFilter, std::string> deserialize_event_filter(const json::Value& value);
// The argument "filter" of `list_events` / `export_events_csv`; the error is the full command error.
[[nodiscard]] std::expected<EventFilter, std::string> event_filter_arg(const json::Value& args,
                                                                       std::string_view command,
                                                                       std::string_view key = "filter");

}  // namespace vistrel
