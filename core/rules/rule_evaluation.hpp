#pragma once

// Rule evaluation: turns the tracker's view of one source into rule firings.
//
// The pipeline thread of a source owns one RuleStateTable and calls, once per pass,
// `evaluate_rules` with the source's current rules and tracks; every firing it returns becomes one
// stored event. The same thread masks raw detections with `apply_masks` before tracking, fires the
// feed-lost rules of a failed source with `check_feed_lost`, and lets the sort stage make the rules
// see a relabelled track as new with `forget_track_state`.
//
// Everything here is pure code over the table: no locks, no clocks. The pass time, the local minute
// of the day, the local weekday and whether the feed is live all come in as arguments, so the rules
// can be replayed from tables in tests.
//
// Conditions and what they fire:
//   appears (anywhere, area)  "appears"   once per track per rule, the first time it qualifies while
//                                         the rule is scheduled
//   appears (line)            "crossed"   each time a qualifying track crosses the line in an allowed
//                                         direction (measured from where it was seen last, also before
//                                         it was confirmed, so a crossing between two analysed frames
//                                         or while the tracker makes sure of the object still counts)
//   stays{seconds}            "stays"     once per continuous stay, when its time qualifying reaches
//                                         seconds (time while the feed is down does not count)
//   count{min}                "count"     when the number of qualifying tracks rises to max(min, 1);
//                                         re-armed when it drops below
//   leaves                    "leaves"    when a qualifying track stops qualifying or vanishes from the
//                                         tracker while the feed is live (never for a brief loss)
//   feed_lost{seconds}        "feed_lost" once per outage, when the feed has been down for seconds
//
// A disabled or unscheduled rule fires nothing but still updates its memory. Every firing passes the
// rule's cooldown: a firing within cooldownSeconds of the rule's last unthrottled firing is returned
// with `throttled` set, not dropped.

#include "detect/detection.hpp"
#include "geometry/geometry.hpp"
#include "rules/rule.hpp"
#include "rules/rule_firing.hpp"
#include "rules/zone_geometry.hpp"
#include "track/tracker.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vistrel {

// Pass times are monotonic instants, like frame times and track times.
using RuleInstant = std::chrono::steady_clock::time_point;

// The time from `from` to `to`, zero when `to` is not later. Pass times are frame times on passes with
// a frame and the current instant otherwise, so they can step back a little; a span never goes
// negative.
[[nodiscard]] std::chrono::steady_clock::duration elapsed_between(RuleInstant from, RuleInstant to);
// The same span in seconds.
[[nodiscard]] double seconds_between(RuleInstant from, RuleInstant to);

// What one rule remembers about one track id.
struct TrackRuleState {
    // Start of the current stay, moved forward by the pauses taken during it.
    std::optional<RuleInstant> qualify_since;
    // Start of the current pause of a stay (feed down, or the track lost).
    std::optional<RuleInstant> pause_since;
    LineCrossState line;
    // The track is in the current pass's list; cleared again by the end-of-pass sweep.
    bool seen = false;
    // Whether the track qualified on the last pass in which it was not lost.
    bool qualified = false;
    bool appeared_fired = false;
    bool stays_fired = false;
};

// What one rule remembers between passes.
struct RuleState {
    // The last firing that was not throttled.
    std::optional<RuleInstant> last_fire;
    // When the current outage of the feed was first seen.
    std::optional<RuleInstant> feed_down_since;
    std::unordered_map<std::uint32_t, TrackRuleState> tracks;
    bool count_armed = true;
    bool feed_lost_fired = false;
};

// One pipeline's memory of its rules, by rule id. Created empty with the pipeline and dropped with it;
// a rule's entry survives a replacement of the rule list as long as its id is still listed.
using RuleStateTable = std::unordered_map<std::int64_t, RuleState>;

// One pass: updates `states` and answers the firings, rules in list order; within a rule the firings
// of the tracks in list order, then the "leaves" of vanished tracks (by ascending track id), then the
// "count" firing.
//
// `now` is the pass time; `feed_live` whether the source's capture is running and delivering frames;
// `minute_of_day` is hour × 60 + minute and `weekday` 0 = Monday .. 6 = Sunday, both local.
// States of rules no longer listed are dropped.
[[nodiscard]] std::vector<RuleFiring> evaluate_rules(RuleStateTable& states, std::span<const Rule> rules,
                                                     std::span<const Track> tracks, RuleInstant now, bool feed_live,
                                                     std::uint32_t minute_of_day, std::uint32_t weekday);

// For a source whose capture has failed, on its final pass after `evaluate_rules`: fires every enabled,
// scheduled feed_lost rule that has not fired for this outage, at once, whatever its seconds.
[[nodiscard]] std::vector<RuleFiring> check_feed_lost(RuleStateTable& states, std::span<const Rule> rules,
                                                      RuleInstant now, std::uint32_t minute_of_day,
                                                      std::uint32_t weekday);

// Forgets everything every rule remembers about one track id, so the rules see it as new.
void forget_track_state(RuleStateTable& states, std::uint32_t track_id);

// Removes, keeping the order of the rest, every detection whose foot point lies inside any of the mask
// polygons (a source's masks). Polygons of fewer than three corners mask nothing.
void apply_masks(std::vector<Detection>& detections, std::span<const std::vector<NormPoint>> masks);

// --- The steps of a pass, public for their tests. ---

// Whether `label` equals one of the rule's labels, folding only the ASCII letters A-Z. `What` any
// matches every label; an empty label list matches nothing.
[[nodiscard]] bool label_matches(const What& what, std::string_view label);

// Whether the rule may fire now: enabled, and inside its schedule if it has one. A window whose end is
// before its start runs past midnight (the weekday tested is always today's); equal start and end
// give an empty window. A weekday above 6 skips the day test.
[[nodiscard]] bool rule_scheduled(const Rule& rule, std::uint32_t minute_of_day, std::uint32_t weekday);

// The point of the box that the rule's anchor names.
[[nodiscard]] NormPoint reference_point(const Box& box, Anchor anchor);

// Whether the track counts for the rule: confirmed, peak score at least minScore, label matching, box
// area within the bounds that are above 0, and for an area zone its reference point inside the polygon.
[[nodiscard]] bool track_qualifies(const Rule& rule, const Track& track);

// Marks the firings (in order) throttled when they come within `cooldown_seconds` of the rule's last
// unthrottled firing, and moves that mark to `now` for each one that is not. A cooldown of 0 or less
// (or not a number) never throttles; one too long to be a time span is compared as seconds and never
// expires.
void apply_cooldown(float cooldown_seconds, RuleState& state, std::span<RuleFiring> firings, RuleInstant now);

}  // namespace vistrel
