#pragma once

// What happened when a rule fired (EventKind) and its name: "appears", "crossed", "stays", "count",
// "leaves", "feed_lost". Rule evaluation produces the kind; the events table, the event JSON and the
// actions carry its name as text. A stored row may hold any text (written by an older or newer
// program): readers keep that text as it is and read it with event_kind_from_name, which answers none
// for a name this program does not know. Header only, so the records and the rules read it without
// the action runner.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace vistrel {

enum class EventKind : std::uint8_t { Appears, Crossed, Stays, Count, Leaves, FeedLost };

// No default: a new kind does not compile without its name.
constexpr std::string_view event_kind_name(EventKind kind) {
    switch (kind) {
        case EventKind::Appears: return "appears";
        case EventKind::Crossed: return "crossed";
        case EventKind::Stays: return "stays";
        case EventKind::Count: return "count";
        case EventKind::Leaves: return "leaves";
        case EventKind::FeedLost: return "feed_lost";
    }
    return {};
}

// Every kind, in the enumeration's order.
inline constexpr std::array<EventKind, 6> kEventKinds{EventKind::Appears, EventKind::Crossed, EventKind::Stays,
                                                      EventKind::Count,   EventKind::Leaves,  EventKind::FeedLost};

// The kind of a name, exactly as written (no trimming, no case folding); none for any other text.
[[nodiscard]] constexpr std::optional<EventKind> event_kind_from_name(std::string_view name) {
    for (const EventKind kind : kEventKinds) {
        if (event_kind_name(kind) == name) return kind;
    }
    return std::nullopt;
}

namespace detail {
// The list holds each kind once, at its own place, and every name reads back as its kind.
constexpr bool event_kinds_checked() {
    for (std::size_t i = 0; i < kEventKinds.size(); ++i) {
        if (static_cast<std::size_t>(kEventKinds[i]) != i) return false;
        const std::string_view name = event_kind_name(kEventKinds[i]);
        if (name.empty() || event_kind_from_name(name) != kEventKinds[i]) return false;
    }
    return true;
}
static_assert(event_kinds_checked(), "kEventKinds needs every EventKind once, in order, each with its own name");
// The value after the last listed kind has no name: a kind added to the enumeration (which the switch
// above makes name) and left out of the list stops the build here.
static_assert(event_kind_name(static_cast<EventKind>(kEventKinds.size())).empty(),
              "a new EventKind goes last and into kEventKinds");
}  // namespace detail

}  // namespace vistrel
