#include "rules/rule_evaluation.hpp"

#include "json/tagged_union.hpp"
#include "platform/ascii.hpp"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace vistrel {

namespace {

// Seconds as the conditions compare them: 32-bit, so that reaching the value exactly fires.
float seconds_f32(RuleInstant from, RuleInstant to) { return static_cast<float>(seconds_between(from, to)); }

RuleFiring track_firing(const Rule& rule, const Track& track, EventKind kind) {
    RuleFiring f;
    f.rule_name = rule.name;
    f.label = track.label;
    f.track_id = track.id;
    f.kind = kind;
    f.rule_id = rule.id;
    f.bbox = track.box;
    f.score = track.score;
    return f;
}

RuleFiring feed_lost_firing(const Rule& rule) {
    RuleFiring f;
    f.rule_name = rule.name;
    f.label = "feed";
    f.kind = EventKind::FeedLost;
    f.rule_id = rule.id;
    f.score = 1.0F;
    f.count = 0;
    return f;
}

std::string count_label(const What& what) {
    if (const auto* labels = std::get_if<What::Labels>(&what.value); labels != nullptr && labels->labels.size() == 1) {
        return labels->labels.front();
    }
    return "things";
}

bool direction_allows(LineDirection direction, std::int8_t side) {
    switch (direction) {
    case LineDirection::WithArrow: return side > 0;
    case LineDirection::AgainstArrow: return side < 0;
    case LineDirection::Either: return side != 0;
    }
    return false;
}

// The box that decides a track's side of a line: where it was seen on this frame. The smoothed box runs
// on past an object that stops and comes back only frames later, so an object stopping on the line
// would seem to cross it and cross back. A track not matched on this frame has only its smoothed box.
const Box& sighted_box(const Track& track) { return track.misses == 0 && track.seen ? *track.seen : track.box; }

// A stay stops counting from now on (if it had started).
void pause_stay(TrackRuleState& ts, RuleInstant now) {
    if (ts.qualify_since && !ts.pause_since) ts.pause_since = now;
}

// One qualifying track, by condition. Firings go to `out`.
void on_qualifying(const Rule& rule, const Track& track, TrackRuleState& ts, RuleInstant now, bool feed_live,
                   bool scheduled, std::vector<RuleFiring>& out) {
    std::visit(json::Overloaded{
                   [&](const Condition::Appears&) {
                       if (const auto* line = std::get_if<Zone::Line>(&rule.zone.value)) {
                           const LineCrossing c = line_crossing(
                               ts.line, reference_point(sighted_box(track), rule.anchor), line->a, line->b);
                           if (c.crossed && scheduled && direction_allows(line->direction, c.side)) {
                               RuleFiring f = track_firing(rule, track, EventKind::Crossed);
                               f.direction = std::string(c.side > 0 ? kWithArrow : kAgainstArrow);
                               out.push_back(std::move(f));
                           }
                       } else if (scheduled && !ts.appeared_fired) {
                           ts.appeared_fired = true;
                           out.push_back(track_firing(rule, track, EventKind::Appears));
                       }
                   },
                   [&](const Condition::Stays& stays) {
                       if (!feed_live) {
                           pause_stay(ts, now);
                           return;
                       }
                       const std::optional<RuleInstant> paused = std::exchange(ts.pause_since, std::nullopt);
                       if (!ts.qualify_since) {
                           ts.qualify_since = now;
                       } else if (paused) {
                           *ts.qualify_since += elapsed_between(*paused, now);
                       }
                       if (scheduled && !ts.stays_fired && seconds_f32(*ts.qualify_since, now) >= stays.seconds) {
                           ts.stays_fired = true;
                           out.push_back(track_firing(rule, track, EventKind::Stays));
                       }
                   },
                   // Counted over the whole pass (evaluate_tracks).
                   [](const Condition::Count&) {},
                   // Fires when the track stops qualifying.
                   [](const Condition::Leaves&) {},
                   // Never evaluated per track.
                   [](const Condition::FeedLost&) {},
               },
               rule.condition.value);
    ts.qualified = true;
}

// One track that does not qualify, by condition. A lost track keeps its qualified flag, so that a
// track briefly lost and confirmed again has not left.
void on_not_qualifying(const Rule& rule, const Track& track, TrackRuleState& ts, RuleInstant now, bool feed_live,
                       bool scheduled, std::vector<RuleFiring>& out) {
    const bool lost = track.state == TrackState::Lost;
    std::visit(json::Overloaded{
                   [&](const Condition::Appears&) {
                       // Keep following a confirmed track that is seen but does not count, so that a later
                       // crossing is measured from where it is now and not from where it last counted.
                       // A track not yet confirmed is followed up to the line but not across it: an object
                       // that crosses while the tracker is still making sure of it has crossed once it is
                       // confirmed. The box of a track that was not matched on this frame (lost, or
                       // tentative and missed) is only a guess and is not followed.
                       const auto* line = std::get_if<Zone::Line>(&rule.zone.value);
                       if (line == nullptr || track.state == TrackState::Lost || track.misses > 0) return;
                       LineCrossState next = ts.line;
                       const LineCrossing c =
                           line_crossing(next, reference_point(sighted_box(track), rule.anchor), line->a, line->b);
                       if (track.state == TrackState::Confirmed || !c.crossed) ts.line = next;
                   },
                   [&](const Condition::Stays&) {
                       if (feed_live && !lost) {
                           ts.qualify_since.reset();
                           ts.pause_since.reset();
                           ts.stays_fired = false;
                       } else {
                           pause_stay(ts, now);
                       }
                   },
                   [](const Condition::Count&) {},
                   [&](const Condition::Leaves&) {
                       if (scheduled && feed_live && !lost && ts.qualified) {
                           out.push_back(track_firing(rule, track, EventKind::Leaves));
                       }
                   },
                   [](const Condition::FeedLost&) {},
               },
               rule.condition.value);
    if (!lost) ts.qualified = false;
}

// Drops the entries of tracks that were not in this pass's list and clears `seen` on the others. For a
// leaves rule, a vanished track that still counted as qualifying has left (when the feed is live: a
// track that the tracker dropped while no frames came has not been seen to go). Those firings are
// appended by ascending track id.
void sweep_vanished(const Rule& rule, RuleState& rs, bool feed_live, bool scheduled, std::vector<RuleFiring>& out) {
    const bool leaves = std::holds_alternative<Condition::Leaves>(rule.condition.value);
    const std::size_t first = out.size();
    for (auto it = rs.tracks.begin(); it != rs.tracks.end();) {
        if (it->second.seen) {
            it->second.seen = false;
            ++it;
            continue;
        }
        if (leaves && scheduled && feed_live && it->second.qualified) {
            RuleFiring f;
            f.rule_name = rule.name;
            f.track_id = it->first;
            f.kind = EventKind::Leaves;
            f.rule_id = rule.id;
            f.score = 0.0F;
            out.push_back(std::move(f));
        }
        it = rs.tracks.erase(it);
    }
    const auto begin = out.begin() + static_cast<std::ptrdiff_t>(first);
    std::sort(begin, out.end(), [](const RuleFiring& l, const RuleFiring& r) { return *l.track_id < *r.track_id; });
}

void evaluate_feed_lost(const Rule& rule, const Condition::FeedLost& condition, RuleState& rs, RuleInstant now,
                        bool feed_live, bool scheduled, std::vector<RuleFiring>& out) {
    // The rule looks at no track; memory left over from an earlier condition of the same rule would
    // only resurface if the rule were edited back.
    if (!rs.tracks.empty()) rs.tracks.clear();
    if (feed_live) {
        rs.feed_down_since.reset();
        rs.feed_lost_fired = false;
        return;
    }
    if (!rs.feed_down_since) rs.feed_down_since = now;
    if (scheduled && !rs.feed_lost_fired && seconds_f32(*rs.feed_down_since, now) >= condition.seconds) {
        rs.feed_lost_fired = true;
        out.push_back(feed_lost_firing(rule));
    }
}

void evaluate_tracks(const Rule& rule, RuleState& rs, std::span<const Track> tracks, RuleInstant now, bool feed_live,
                     bool scheduled, std::vector<RuleFiring>& out) {
    const std::size_t first = out.size();
    std::uint32_t matched = 0;
    for (const Track& track : tracks) {
        TrackRuleState& ts = rs.tracks.try_emplace(track.id).first->second;
        ts.seen = true;
        if (track_qualifies(rule, track)) {
            ++matched;
            on_qualifying(rule, track, ts, now, feed_live, scheduled, out);
        } else {
            on_not_qualifying(rule, track, ts, now, feed_live, scheduled, out);
        }
    }

    sweep_vanished(rule, rs, feed_live, scheduled, out);

    if (const auto* count = std::get_if<Condition::Count>(&rule.condition.value)) {
        if (matched < std::max<std::uint32_t>(count->min, 1)) {
            rs.count_armed = true;
        } else if (scheduled && rs.count_armed) {
            rs.count_armed = false;
            RuleFiring f;
            f.rule_name = rule.name;
            f.label = count_label(rule.what);
            f.kind = EventKind::Count;
            f.rule_id = rule.id;
            f.score = 1.0F;
            f.count = matched;
            out.push_back(std::move(f));
        }
    }

    // A crossing counts the objects that crossed on this pass: the others in view, wherever they are,
    // did not cross with it.
    const auto crossings = static_cast<std::uint32_t>(std::count_if(
        out.begin() + static_cast<std::ptrdiff_t>(first), out.end(),
        [](const RuleFiring& f) { return f.kind == EventKind::Crossed; }));
    for (auto it = out.begin() + static_cast<std::ptrdiff_t>(first); it != out.end(); ++it) {
        it->count = it->kind == EventKind::Crossed ? crossings : std::max(it->count, matched);
    }
}

}  // namespace

std::chrono::steady_clock::duration elapsed_between(RuleInstant from, RuleInstant to) {
    using Duration = std::chrono::steady_clock::duration;
    if (!(to > from)) return Duration::zero();
    // Unsigned arithmetic: the true difference is positive but may not fit the signed count.
    using Rep = Duration::rep;
    using URep = std::make_unsigned_t<Rep>;
    const URep diff =
        static_cast<URep>(to.time_since_epoch().count()) - static_cast<URep>(from.time_since_epoch().count());
    if (diff > static_cast<URep>(std::numeric_limits<Rep>::max())) return Duration::max();
    return Duration(static_cast<Rep>(diff));
}

double seconds_between(RuleInstant from, RuleInstant to) {
    return std::chrono::duration<double>(elapsed_between(from, to)).count();
}

bool label_matches(const What& what, std::string_view label) {
    if (std::holds_alternative<What::Any>(what.value)) return true;
    const auto& labels = std::get<What::Labels>(what.value).labels;
    return std::any_of(labels.begin(), labels.end(),
                       [label](const std::string& entry) { return platform::ascii_iequals(entry, label); });
}

bool rule_scheduled(const Rule& rule, std::uint32_t minute_of_day, std::uint32_t weekday) {
    if (!rule.enabled) return false;
    if (!rule.schedule) return true;
    const Schedule& s = *rule.schedule;
    if (weekday <= 6 && !s.days[weekday]) return false;
    const std::uint32_t m = minute_of_day;
    if (s.start_min <= s.end_min) return s.start_min <= m && m < s.end_min;
    return m >= s.start_min || m < s.end_min;
}

NormPoint reference_point(const Box& box, Anchor anchor) {
    return anchor == Anchor::Center ? center_point(box) : foot_point(box);
}

bool track_qualifies(const Rule& rule, const Track& track) {
    if (track.state != TrackState::Confirmed) return false;
    // The best the track has shown, not its latest: a good sighting keeps counting through weak frames.
    if (!(rule.min_score <= track.peak)) return false;
    if (!label_matches(rule.what, track.label)) return false;
    const float area = box_area(track.box);
    if (rule.min_size > 0.0F && area < rule.min_size) return false;
    if (rule.max_size > 0.0F && area > rule.max_size) return false;
    if (const auto* zone = std::get_if<Zone::Area>(&rule.zone.value)) {
        return point_in_polygon(reference_point(track.box, rule.anchor), zone->points);
    }
    return true;
}

void apply_cooldown(float cooldown_seconds, RuleState& state, std::span<RuleFiring> firings, RuleInstant now) {
    // Compared as seconds in double: any float cooldown, however large, stays a plain number and never
    // has to become a time span that could overflow.
    const double cooldown = static_cast<double>(cooldown_seconds);
    for (RuleFiring& f : firings) {
        if (!(cooldown > 0.0) || !state.last_fire) {
            f.throttled = false;
        } else {
            f.throttled = seconds_between(*state.last_fire, now) < cooldown;
        }
        if (!f.throttled) state.last_fire = now;
    }
}

std::vector<RuleFiring> evaluate_rules(RuleStateTable& states, std::span<const Rule> rules,
                                       std::span<const Track> tracks, RuleInstant now, bool feed_live,
                                       std::uint32_t minute_of_day, std::uint32_t weekday) {
    std::erase_if(states, [rules](const auto& entry) {
        return std::none_of(rules.begin(), rules.end(), [&](const Rule& r) { return r.id == entry.first; });
    });

    std::vector<RuleFiring> out;
    for (const Rule& rule : rules) {
        RuleState& rs = states.try_emplace(rule.id).first->second;
        const bool scheduled = rule_scheduled(rule, minute_of_day, weekday);
        const std::size_t first = out.size();
        if (const auto* feed_lost = std::get_if<Condition::FeedLost>(&rule.condition.value)) {
            evaluate_feed_lost(rule, *feed_lost, rs, now, feed_live, scheduled, out);
        } else {
            evaluate_tracks(rule, rs, tracks, now, feed_live, scheduled, out);
        }
        apply_cooldown(rule.cooldown_seconds, rs, std::span(out).subspan(first), now);
    }
    return out;
}

std::vector<RuleFiring> check_feed_lost(RuleStateTable& states, std::span<const Rule> rules, RuleInstant now,
                                        std::uint32_t minute_of_day, std::uint32_t weekday) {
    std::vector<RuleFiring> out;
    for (const Rule& rule : rules) {
        if (!std::holds_alternative<Condition::FeedLost>(rule.condition.value)) continue;
        if (!rule_scheduled(rule, minute_of_day, weekday)) continue;
        RuleState& rs = states.try_emplace(rule.id).first->second;
        if (rs.feed_lost_fired) continue;
        rs.feed_lost_fired = true;
        out.push_back(feed_lost_firing(rule));
        apply_cooldown(rule.cooldown_seconds, rs, std::span(out).last(1), now);
    }
    return out;
}

void forget_track_state(RuleStateTable& states, std::uint32_t track_id) {
    for (auto& entry : states) entry.second.tracks.erase(track_id);
}

void apply_masks(std::vector<Detection>& detections, std::span<const std::vector<NormPoint>> masks) {
    if (masks.empty()) return;
    std::erase_if(detections, [masks](const Detection& d) {
        const NormPoint foot = foot_point(d.bbox);
        return std::any_of(masks.begin(), masks.end(),
                           [foot](const std::vector<NormPoint>& polygon) { return point_in_polygon(foot, polygon); });
    });
}

}  // namespace vistrel
