#include "db/event_record.hpp"

#include "json/read.hpp"
#include "json/write.hpp"

namespace vistrel {

void serialize_event_record(const EventRecord& event, std::string& out) {
    json::ObjectWriter w(out);
    w.write_field_i64("id", event.id);
    w.write_field_str("time", event.time);
    w.write_field_i64("ts", event.ts);
    w.write_field_i64("sourceId", event.source_id);
    w.write_field_str("sourceName", event.source_name);
    w.write_field_i64("ruleId", event.rule_id);
    w.write_field_str("ruleName", event.rule_name);
    w.write_field_str("kind", event.kind);
    w.write_field_str("label", event.label);
    w.write_field_opt_u32("trackId", event.track_id);
    w.write_field_f32("score", event.score);
    w.write_field_u32("count", event.count);
    w.write_field_opt_box("bbox", event.bbox);
    w.write_field_opt_str("snapshot", event.snapshot);
    w.write_field_opt_str("clip", event.clip);
    w.write_field_opt_str("actions", event.actions);
    w.write_field_bool("throttled", event.throttled);
    w.finish();
}

std::string serialize_event_records(const std::vector<EventRecord>& events) {
    std::string out;
    json::write_list(out, events, serialize_event_record);
    return out;
}

namespace {

json::ReadResult<EventFilter> read_event_filter(const json::Reader& in) {
    using json::field;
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
