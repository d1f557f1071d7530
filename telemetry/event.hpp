#pragma once

// The usage event record and the JSON forms it travels in: one line of the queue file (keys in
// declared order "e", "d", "s", "t") and an element of an upload batch (a generic object, so its keys
// come out sorted: "d", "e", "s", "t"). Absent fields are left out, never written as null.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"

namespace vistrel::telemetry {

struct Event {
    // "e": the event name.
    std::string e;
    // "d": the event's value; a non-finite value is written as null, which reads back as absent.
    std::optional<double> d;
    // "s": the session id of the run that made the event.
    std::optional<std::string> s;
    // "t": milliseconds since that run's client started.
    std::optional<std::uint64_t> t;

    friend bool operator==(const Event&, const Event&) = default;
};

// One compact queue-file line, without the line end.
[[nodiscard]] std::string write_queue_line(const Event& event);

// Reads one queue-file line. Nothing for an empty line, text that is not a JSON object, a missing
// "e", or a field of the wrong JSON type (null stands for an absent optional field); other keys are
// ignored.
[[nodiscard]] std::optional<Event> read_event(std::string_view line);

// Every readable line of a queue file, in file order ("\n" ends a line, a "\r" before it is dropped).
[[nodiscard]] std::vector<Event> read_queue(std::string_view text);

// The event as a generic object inside a batch.
[[nodiscard]] json::Value event_value(const Event& event);

// Who sends: the fields every upload carries besides its payload.
struct Sender {
    std::string app;
    std::string version;
    std::string install_id;
    std::string os;
};

// The compact body of "/api/telemetry": {"app","events","installId","os","version"}.
[[nodiscard]] std::string batch_body(const Sender& sender, const std::vector<Event>& events);

}  // namespace vistrel::telemetry
