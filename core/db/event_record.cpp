/*
 * Turns event records into JSON and JSON into event filters. Each direction rests on one field
 * list that pairs a JSON key with a struct member. Both filter entry points use read_event_filter,
 * so they accept the same input and differ only in where the value comes from and how errors are
 * worded.
 */
#include "db/event_record.hpp"

#include "json/read.hpp"
#include "json/record.hpp"
#include "json/write.hpp"

namespace vistrel {

namespace {

// Written only: the readers are never used.
auto event_record_fields() {
    using E = EventRecord;
    using json::field;
    // The keys are written in this order, and the tests compare the exact text. `actions` goes out
    // as a JSON string, so its inner quotes are escaped.
    return json::record_of<EventRecord>(
        "EventRecord", field("id", &E::id), field("time", &E::time), field("ts", &E::ts),
        field("sourceId", &E::source_id), field("sourceName", &E::source_name), field("ruleId", &E::rule_id),
        field("ruleName", &E::rule_name), field("kind", &E::kind), field("label", &E::label),
        field("trackId", &E::track_id), field("score", &E::score), field("count", &E::count),
        field("bbox", &E::bbox), field("snapshot", &E::snapshot), field("clip", &E::clip),
        field("actions", &E::actions), field("throttled", &E::throttled));
}

}  // namespace

void serialize_event_record(const EventRecord& event, std::string& out) { event_record_fields().write(out, event); }

std::string serialize_event_records(const std::vector<EventRecord>& events) {
    std::string out;
    // serialize_event_record appends to `out`, which lets one string collect the whole list.
    json::write_list(out, events, serialize_event_record);
    return out;
}

namespace {

json::ReadResult<EventFilter> read_event_filter(const json::Reader& in) {
    using json::field;
    // The order matters for reading too: a JSON array fills the fields by position, so
    // [1,null,"cat"] sets source_id and label.
    return in.record<EventFilter>("EventFilter", field("sourceId", &EventFilter::source_id),
                                  field("ruleId", &EventFilter::rule_id), field("label", &EventFilter::label),
                                  field("day", &EventFilter::day), field("beforeId", &EventFilter::before_id),
                                  field("limit", &EventFilter::limit, json::optional_of(json::read_usize)));
}

}  // namespace

std::expected<EventFilter, std::string> deserialize_event_filter(const json::Value& value) {
    return json::read_value(value, read_event_filter);
}

std::expected<EventFilter, std::string> event_filter_arg(const json::Value& args, std::string_view command,
                                                         std::string_view key) {
    return json::read_arg(args, command, key, read_event_filter);
}

}  // namespace vistrel
