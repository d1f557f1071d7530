#include "telemetry/event.hpp"

#include "json/write.hpp"

namespace vistrel::telemetry {

std::string write_queue_line(const Event& event) {
    std::string out;
    json::ObjectWriter writer(out);
    writer.write_field_str("e", event.e);
    if (event.d) writer.write_field_value("d", json::Value(*event.d));
    if (event.s) writer.write_field_str("s", *event.s);
    if (event.t) writer.write_field_u64("t", *event.t);
    writer.finish();
    return out;
}

namespace {

std::optional<double> as_f64(const json::Value& value) {
    if (const auto* v = value.get_f64()) return *v;
    if (const auto* v = value.get_u64()) return static_cast<double>(*v);
    if (const auto* v = value.get_i64()) return static_cast<double>(*v);
    if (const auto* v = value.get_f32()) return static_cast<double>(*v);
    return std::nullopt;
}

}  // namespace

std::optional<Event> read_event(std::string_view line) {
    auto parsed = json::parse(line);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const json::Value& object = *parsed;

    Event event;
    const json::Value* e = object.find("e");
    if (e == nullptr || !e->is_string()) return std::nullopt;
    event.e = *e->get_string();

    if (const json::Value* d = object.find("d"); d != nullptr && !d->is_null()) {
        event.d = as_f64(*d);
        if (!event.d) return std::nullopt;
    }
    if (const json::Value* s = object.find("s"); s != nullptr && !s->is_null()) {
        if (!s->is_string()) return std::nullopt;
        event.s = *s->get_string();
    }
    if (const json::Value* t = object.find("t"); t != nullptr && !t->is_null()) {
        if (!t->is_u64()) return std::nullopt;
        event.t = *t->get_u64();
    }
    return event;
}

std::vector<Event> read_queue(std::string_view text) {
    std::vector<Event> events;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (auto event = read_event(line)) events.push_back(std::move(*event));
    }
    return events;
}

json::Value event_value(const Event& event) {
    json::Value value = json::Value::object();
    value.set("e", event.e);
    if (event.d) value.set("d", *event.d);
    if (event.s) value.set("s", *event.s);
    if (event.t) value.set("t", *event.t);
    return value;
}

std::string batch_body(const Sender& sender, const std::vector<Event>& events) {
    json::Array list;
    list.reserve(events.size());
    for (const Event& event : events) list.push_back(event_value(event));
    json::Value body = json::Value::object();
    body.set("app", sender.app);
    body.set("events", json::Value(std::move(list)));
    body.set("installId", sender.install_id);
    body.set("os", sender.os);
    body.set("version", sender.version);
    return json::to_string(body);
}

}  // namespace vistrel::telemetry
