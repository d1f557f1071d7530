#pragma once

// One firing of a rule: what rule evaluation hands to event recording, which stores it as an event
// and runs the rule's actions.

#include "actions/event_kind.hpp"
#include "geometry/geometry.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vistrel {

// The crossing directions of a "crossed" firing.
inline constexpr std::string_view kWithArrow = "with_arrow";
inline constexpr std::string_view kAgainstArrow = "against_arrow";

struct RuleFiring {
    std::string rule_name;
    // The track's label; "feed" for feed_lost; the rule's single label or "things" for count; empty for
    // a track that vanished.
    std::string label;
    // The track that fired; none for count and feed_lost.
    std::optional<std::uint32_t> track_id;
    // Stored by its name (the events table's `kind` column, also handed to actions).
    EventKind kind = EventKind::Appears;
    std::int64_t rule_id = 0;
    // "with_arrow" or "against_arrow", only for "crossed".
    std::optional<std::string> direction;
    // The track's box when the firing has a live track.
    std::optional<Box> bbox;
    // The track's latest score; 1 for count and feed_lost; 0 for a track that vanished.
    float score = 0.0F;
    // Tracks qualifying for the rule on this pass (0 for feed_lost); for a crossing, the tracks that
    // crossed the line on this pass (the page shows it as "n at once").
    std::uint32_t count = 0;
    // Within the rule's cooldown: still recorded, but its noisy actions are kept quiet.
    bool throttled = false;

    friend bool operator==(const RuleFiring&, const RuleFiring&) = default;
};

}  // namespace vistrel
