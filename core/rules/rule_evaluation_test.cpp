/*
 * Checks the rule evaluator by replaying hand-made passes and comparing the firings it returns
 * with expected text. Builder functions produce tracks and rules, and a scenario lists passes in
 * time order with what each should fire. One state table lives through all passes of a scenario,
 * so an expectation depends on the passes before it and their order matters. Tests that change the
 * rule list midway, or need fields the text leaves out, call the evaluator directly with a table
 * of their own. The later tests take single steps, such as the schedule, label, size and mask
 * checks, and run them from tables of cases.
 */
#include "rules/rule_evaluation.hpp"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vistrel {
namespace {

// Used as a cooldown that no elapsed time can reach; it cannot be converted to a clock duration,
// so it has to be compared as seconds.
constexpr float kInf = std::numeric_limits<float>::infinity();

// Pass times as seconds after an arbitrary origin (far from the clock's epoch, so times may step back).
RuleInstant at(double seconds) {
    // The cast truncates to whole clock ticks. Moments where something must fire are therefore
    // exact in binary (5, 9.5, 15), while near misses such as 4.9 or 10.9 may lose a tick without
    // changing the result.
    return RuleInstant{} + std::chrono::hours(1000) +
           std::chrono::duration_cast<RuleInstant::duration>(std::chrono::duration<double>(seconds));
}

// --- Fixture builders ------------------------------------------------------------------------------

// A confirmed "person" 0.1 wide and 0.2 tall whose foot point is (x, y), latest score and peak 0.9.
Track make_track(std::uint32_t id, float x = 0.3F, float y = 0.6F) {
    // The defaults suit most tests: the foot (0.3, 0.6) lies inside left_half and below the line
    // of across, and the box is {0.25, 0.4, 0.35, 0.6}. The seen box is left unset here, and line
    // tests then follow the ordinary box.
    Track t;
    t.id = id;
    t.label = "person";
    t.class_id = 0;
    t.state = TrackState::Confirmed;
    t.box = {x - 0.05F, y - 0.2F, x + 0.05F, y};
    t.score = 0.9F;
    t.peak = 0.9F;
    return t;
}

// Keeps the box as given, so a test can place a lost track somewhere it must not be judged by,
// such as outside the area or across the line.
Track lost(Track t) {
    t.state = TrackState::Lost;
    return t;
}

// A tentative track never qualifies, but its position can still feed the line memory, which the
// crossing tests depend on.
Track tentative(Track t) {
    t.state = TrackState::Tentative;
    return t;
}

// The label can differ between passes for the same id, which is how tests make a followed track
// stop or start matching a rule.
Track labelled(Track t, std::string label) {
    t.label = std::move(label);
    return t;
}

// The two values are set apart because they serve different ends: the peak decides whether the
// track qualifies, and the latest score is what a firing reports.
Track scored(Track t, float score, float peak) {
    t.score = score;
    t.peak = peak;
    return t;
}

// The track as the tracker gives it when its detection was seen with its foot point at y while its
// smoothed box (kept) lies elsewhere.
Track seen_at(Track t, float y) {
    // Recovers the horizontal centre from the kept box, so the seen box has the usual 0.1 by 0.2
    // size and differs from it in height on the screen alone.
    const float x = (t.box[0] + t.box[2]) / 2.0F;
    t.seen = Box{x - 0.05F, y - 0.2F, x + 0.05F, y};
    return t;
}

// Rule 1, "watch": any label, minScore 0.5, no size bounds, no cooldown, no schedule.
Rule make_rule(Condition condition, Zone zone = Zone::Anywhere{}, std::int64_t id = 1) {
    // The minimum score, cooldown, size bounds and anchor are not set here and come from the
    // defaults of Rule. A change to those defaults changes what many expectations below mean, for
    // instance that a peak of 0.49 fails and 0.5 passes.
    Rule r;
    r.id = id;
    r.name = "watch";
    r.source_id = 7;
    r.condition = std::move(condition);
    r.zone = std::move(zone);
    return r;
}

// Like the other modifiers, takes the rule by value and returns the changed copy. Calls can be
// nested, and a rule shared by several scenarios stays as it was.
Rule with_cooldown(Rule r, float seconds) {
    r.cooldown_seconds = seconds;
    return r;
}

// An empty list is a real setting that matches no label. It is not the same as leaving the rule on
// any label.
Rule with_labels(Rule r, std::vector<std::string> labels) {
    r.what = What::Labels{std::move(labels)};
    return r;
}

// Needed where foot and centre lie on different sides of a line or edge; with a box 0.2 tall the
// centre is 0.1 above the foot.
Rule with_anchor(Rule r, Anchor anchor) {
    r.anchor = anchor;
    return r;
}

// Compared with the peak score, and a peak equal to the minimum passes.
Rule with_min_score(Rule r, float min_score) {
    r.min_score = min_score;
    return r;
}

// Switches off firing but not the memory: the rule keeps following tracks, as the test of a
// disabled line rule shows.
Rule disabled(Rule r) {
    r.enabled = false;
    return r;
}

// Active 09:00 to 17:00 every day.
Rule office_hours(Rule r) {
    // Gives the window 540 to 1020, start included and end excluded. The days have to be filled
    // because a day left false closes the window on that weekday.
    Schedule s;
    s.start_min = 9 * 60;
    s.end_min = 17 * 60;
    s.days.fill(true);
    r.schedule = s;
    return r;
}
// Lies between 540 and 1020. Moving a scenario from the closed to the open minute shows which
// conditions hold a firing back and which lose it: appears, stays, count and feed_lost fire once
// the schedule opens, while a crossing or a leave that happened outside the hours is gone.
constexpr std::uint32_t kInHours = 12 * 60;
// Minute 1200, past the end at 1020, so an office_hours rule updates its memory in such a pass but
// fires nothing.
constexpr std::uint32_t kOutOfHours = 20 * 60;

// The left half of the frame.
Zone left_half() { return Zone::Area{{{0.0F, 0.0F}, {0.5F, 0.0F}, {0.5F, 1.0F}, {0.0F, 1.0F}}}; }
constexpr float kIn = 0.3F;   // a foot x inside left_half
constexpr float kOut = 0.7F;  // and one outside

// A line across the frame at y = 0.5, its arrow pointing right: moving down the screen crosses with
// the arrow, moving up against it.
Zone across(LineDirection direction) { return Zone::Line{{0.1F, 0.5F}, {0.9F, 0.5F}, direction}; }
// Both heights are 0.1 away from the line at 0.5, well clear of the dead band around it, so a move
// from one to the other counts as a real crossing.
constexpr float kAbove = 0.4F;
constexpr float kBelow = 0.6F;

// "kind label #track [direction] n=count [throttled]", with "-" for an empty label or no track, and the
// rule id in front when it is not rule 1.
std::string describe(const RuleFiring& f) {
    // Box and score are not part of the text, so a scenario cannot notice a mistake in them; the
    // FiringContents test compares whole firings for that.
    std::string s;
    if (f.rule_id != 1) s += "r" + std::to_string(f.rule_id) + " ";
    // The dash marks a missing value. A vanished track of which only the id is known reads "leaves
    // - #3 n=1", and a count, which belongs to no single track, reads "count things #- n=2".
    s += std::string(event_kind_name(f.kind)) + " " + (f.label.empty() ? "-" : f.label) + " #" + (f.track_id ? std::to_string(*f.track_id) : "-");
    if (f.direction) s += " " + *f.direction;
    s += " n=" + std::to_string(f.count);
    if (f.throttled) s += " throttled";
    return s;
}

// Keeps the order of the firings, so comparing two lists also checks the promised order and not
// merely which firings came.
std::vector<std::string> describe(const std::vector<RuleFiring>& firings) {
    std::vector<std::string> out;
    for (const auto& f : firings) out.push_back(describe(f));
    return out;
}

// One call of evaluate_rules (and, for a failed source's final pass, check_feed_lost after it).
struct Pass {
    // Seconds for at(). The members are filled by position in the scenarios, so their order is
    // fixed, and those with defaults come last so that a pass can leave them out.
    double t;
    std::vector<Track> tracks;
    // The complete expected output of the pass in order; a firing too many fails just like a
    // missing one.
    std::vector<std::string> fired;
    // False means the feed is down in this pass: stays pause, leaves are suppressed and the outage
    // clock of a feed_lost rule runs.
    bool live = true;
    std::uint32_t minute = kInHours;
    std::uint32_t weekday = 0;
    // Marks the final pass of a failed source. What check_feed_lost returns is appended to the
    // firings of the ordinary evaluation before the comparison.
    bool failed = false;
};

// The rule list holds for all passes of the scenario. A test that edits, removes or adds rules
// along the way has to call evaluate_rules itself.
struct Scenario {
    const char* name;
    std::vector<Rule> rules;
    std::vector<Pass> passes;
};

// Plays the passes in the order written. The traces put the scenario's name and the pass time in
// front of a failure, which the shared comparison line could not tell apart.
void run(const Scenario& s) {
    SCOPED_TRACE(s.name);
    // Created once per scenario and outside the loop: the passes must share it for cooldowns,
    // stays and armed counts to carry over, and scenarios must not share it.
    RuleStateTable states;
    for (const Pass& p : s.passes) {
        SCOPED_TRACE("t=" + std::to_string(p.t));
        auto got = evaluate_rules(states, s.rules, p.tracks, at(p.t), p.live, p.minute, p.weekday);
        if (p.failed) {
            // Has to come after evaluate_rules on the same table. An outage that has just fired
            // there is then already marked and is not reported a second time.
            auto more = check_feed_lost(states, s.rules, at(p.t), p.minute, p.weekday);
            got.insert(got.end(), more.begin(), more.end());
        }
        // Does not stop at a mismatch, so the remaining passes still run. Because the table
        // carries over, one wrong pass can cause further failures, and the earliest is the one to
        // look at first.
        EXPECT_EQ(describe(got), p.fired);
    }
}

// Scenarios are independent of each other since run gives each its own table, so they can be
// reordered or removed freely.
void run_all(std::initializer_list<Scenario> scenarios) {
    for (const auto& s : scenarios) run(s);
}

using Fired = std::vector<std::string>;
const Fired kNothing{};

// --- Conditions, pass by pass ----------------------------------------------------------------------

TEST(RuleEvaluation, Appears) {
    // The n of an appearance counts the qualifying tracks of the pass, including those that fired
    // earlier. At t=1 of the first scenario tracks 1 and 2 both qualify and only 2 is new, hence
    // one firing with n=2.
    const Rule appears = make_rule(Condition::Appears{});
    // With an area the rule waits for the first pass in which the foot is inside. Its mark then
    // outlives an exit: x going 0.7, 0.3, 0.7, 0.3 fires once, at the first 0.3.
    const Rule area = make_rule(Condition::Appears{}, left_half());
    // Two scenarios differ only in how a track is missing. One still listed as lost keeps its
    // memory and does not appear again; one absent from the list for a single pass loses it, so
    // the same id counts as new.
    run_all({
        {"once per track; count is every qualifying track of the pass",
         {appears},
         {{0, {make_track(1)}, {"appears person #1 n=1"}},
          {1, {make_track(1), make_track(2)}, {"appears person #2 n=2"}},
          {2, {make_track(1), make_track(2)}, kNothing},
          {3, {make_track(3), make_track(4)}, {"appears person #3 n=2", "appears person #4 n=2"}}}},
        {"a tentative track fires once confirmed",
         {appears},
         {{0, {tentative(make_track(1))}, kNothing}, {1, {make_track(1)}, {"appears person #1 n=1"}}}},
        {"briefly lost and confirmed again is not a new appearance",
         {appears},
         {{0, {make_track(1)}, {"appears person #1 n=1"}},
          {1, {lost(make_track(1))}, kNothing},
          {2, {make_track(1)}, kNothing}}},
        {"a track that vanished is new when its id comes back",
         {appears},
         {{0, {make_track(1)}, {"appears person #1 n=1"}},
          {1, {}, kNothing},
          {2, {make_track(1)}, {"appears person #1 n=1"}}}},
        {"leaving the area and coming back does not appear again",
         {area},
         {{0, {make_track(1, kOut)}, kNothing},
          {1, {make_track(1, kIn)}, {"appears person #1 n=1"}},
          {2, {make_track(1, kOut)}, kNothing},
          {3, {make_track(1, kIn)}, kNothing}}},
        {"the peak score counts, not the latest",
         {appears},
         {{0,
           {scored(make_track(1), 0.2F, 0.8F), scored(make_track(2), 0.49F, 0.49F), scored(make_track(3), 0.5F, 0.5F)},
           {"appears person #1 n=2", "appears person #3 n=2"}}}},
        {"an empty label list matches nothing",
         {with_labels(appears, {})},
         {{0, {make_track(1), labelled(make_track(2), "")}, kNothing}}},
        {"labels compare ignoring ASCII case",
         {with_labels(appears, {"Person", "car"})},
         {{0,
           {labelled(make_track(1), "PERSON"), labelled(make_track(2), "dog"), labelled(make_track(3), "CAR")},
           {"appears PERSON #1 n=2", "appears CAR #3 n=2"}}}},
        {"present before the schedule opens: appears when it opens",
         {office_hours(appears)},
         {{0, {make_track(1)}, kNothing, true, kOutOfHours},
          {1, {make_track(1)}, {"appears person #1 n=1"}, true, kInHours}}},
        {"a disabled rule fires nothing",
         {disabled(appears)},
         {{0, {make_track(1)}, kNothing}, {1, {make_track(1), make_track(2)}, kNothing}}},
        {"the feed state does not matter",
         {appears},
         {{0, {make_track(1)}, {"appears person #1 n=1"}, false}}},
    });
}

// A crossing needs an earlier position to be measured from, so a track's first pass never fires.
// Crossings made by a tentative track are kept until it is confirmed: the one at t=1 fires at t=3,
// though the foot then moves merely from 0.7 to 0.75. Crossings made by a confirmed track with the
// wrong label, or outside the schedule, are used up silently.
TEST(RuleEvaluation, Crossed) {
    // A move in the direction not allowed fires nothing but must still update the remembered side.
    // Without that the upward move at t=2 would be missed and the second downward crossing at t=3
    // could not fire.
    const Rule with = make_rule(Condition::Appears{}, across(LineDirection::WithArrow));
    const Rule against = make_rule(Condition::Appears{}, across(LineDirection::AgainstArrow));
    // With both directions allowed, n counts the tracks crossing in the pass whichever way they
    // go: one going down and one going up give two firings, each with n=2.
    const Rule either = make_rule(Condition::Appears{}, across(LineDirection::Either));
    // Heights 0.495 and 0.505 lie on different sides of the line and still fire nothing, while the
    // centre anchor's move from 0.45 to 0.55 does. At x = 0.95 the path passes beyond the line's
    // end at 0.9, so a full move from 0.4 to 0.6 does not count either.
    run_all({
        {"with the arrow: only downward crossings, every time",
         {with},
         {{0, {make_track(1, 0.5F, kAbove)}, kNothing},
          {1, {make_track(1, 0.5F, kBelow)}, {"crossed person #1 with_arrow n=1"}},
          {2, {make_track(1, 0.5F, kAbove)}, kNothing},
          {3, {make_track(1, 0.5F, kBelow)}, {"crossed person #1 with_arrow n=1"}}}},
        {"against the arrow: only upward crossings",
         {against},
         {{0, {make_track(1, 0.5F, kAbove)}, kNothing},
          {1, {make_track(1, 0.5F, kBelow)}, kNothing},
          {2, {make_track(1, 0.5F, kAbove)}, {"crossed person #1 against_arrow n=1"}}}},
        {"either: both ways, each named",
         {either},
         {{0, {make_track(1, 0.5F, kAbove), make_track(2, 0.3F, kBelow)}, kNothing},
          {1,
           {make_track(1, 0.5F, kBelow), make_track(2, 0.3F, kAbove)},
           {"crossed person #1 with_arrow n=2", "crossed person #2 against_arrow n=2"}}}},
        {"a new track below the line has crossed nothing",
         {either},
         {{0, {make_track(1, 0.5F, kBelow)}, kNothing}, {1, {make_track(1, 0.5F, kBelow)}, kNothing}}},
        {"jitter inside the dead band does not fire",
         {either},
         {{0, {make_track(1, 0.5F, 0.495F)}, kNothing},
          {1, {make_track(1, 0.5F, 0.505F)}, kNothing},
          {2, {make_track(1, 0.5F, 0.495F)}, kNothing},
          {3, {make_track(1, 0.5F, 0.505F)}, kNothing}}},
        {"passing beside the end of the line",
         {either},
         {{0, {make_track(1, 0.95F, kAbove)}, kNothing}, {1, {make_track(1, 0.95F, kBelow)}, kNothing}}},
        {"a track that does not count still moves its line memory",
         {with_labels(either, {"person"})},
         {{0, {make_track(1, 0.5F, kAbove)}, kNothing},
          {1, {labelled(make_track(1, 0.5F, kBelow), "dog")}, kNothing},
          // A person again, but it crossed while it did not count.
          {2, {make_track(1, 0.5F, kBelow)}, kNothing},
          {3, {make_track(1, 0.5F, kAbove)}, {"crossed person #1 against_arrow n=1"}}}},
        {"a crossing counts the objects that crossed with it, not every object in view",
         {either},
         {{0, {make_track(1, 0.5F, kAbove), make_track(2, 0.3F, 0.8F), make_track(3, 0.7F, 0.2F)}, kNothing},
          {1,
           {make_track(1, 0.5F, kBelow), make_track(2, 0.3F, 0.8F), make_track(3, 0.7F, 0.2F)},
           {"crossed person #1 with_arrow n=1"}}}},
        {"a track that crosses before it is confirmed has crossed once it is",
         {either},
         {{0, {tentative(make_track(1, 0.5F, kAbove))}, kNothing},
          {1, {tentative(make_track(1, 0.5F, kBelow))}, kNothing},
          {2, {tentative(make_track(1, 0.5F, 0.7F))}, kNothing},
          {3, {make_track(1, 0.5F, 0.75F)}, {"crossed person #1 with_arrow n=1"}},
          {4, {make_track(1, 0.5F, 0.8F)}, kNothing}}},
        {"the guessed box of a missed tentative track is not followed",
         {either},
         {{0, {[] {
              Track t = tentative(make_track(1, 0.5F, kBelow));
              // A miss means the box was not backed by a detection in this pass, so its position
              // must not enter the line memory. If 0.6 were remembered, the first real sighting at
              // 0.4 in the next pass would be reported as an upward crossing.
              t.misses = 1;
              return t;
          }()},
           kNothing},
          {1, {make_track(1, 0.5F, kAbove)}, kNothing}}},
        {"a person stopping on the line and turning back, its smoothed box running on past it",
         {either},
         {{0, {seen_at(make_track(1, 0.5F, kAbove), kAbove)}, kNothing},
          {1, {seen_at(make_track(1, 0.5F, kBelow), 0.5F)}, kNothing},
          {2, {seen_at(make_track(1, 0.5F, 0.5F), 0.5F)}, kNothing},
          {3, {seen_at(make_track(1, 0.5F, kAbove), kAbove)}, kNothing},
          // Where it is seen decides, also for a real crossing.
          {4, {seen_at(make_track(1, 0.5F, kAbove), kBelow)}, {"crossed person #1 with_arrow n=1"}}}},
        {"a lost track is measured from where it was last seen confirmed",
         {either},
         {{0, {make_track(1, 0.5F, kAbove)}, kNothing},
          {1, {lost(make_track(1, 0.5F, kBelow))}, kNothing},
          {2, {make_track(1, 0.5F, kBelow)}, {"crossed person #1 with_arrow n=1"}}}},
        {"a crossing while unscheduled is not fired later",
         {office_hours(either)},
         {{0, {make_track(1, 0.5F, kAbove)}, kNothing, true, kOutOfHours},
          {1, {make_track(1, 0.5F, kBelow)}, kNothing, true, kOutOfHours},
          {2, {make_track(1, 0.5F, kBelow)}, kNothing, true, kInHours}}},
        {"the centre anchor crosses where the foot does not",
         {with_anchor(with, Anchor::Center), make_rule(Condition::Appears{}, across(LineDirection::WithArrow), 2)},
         {{0, {make_track(1, 0.5F, 0.55F)}, kNothing},   // centre 0.45, foot 0.55
          {1, {make_track(1, 0.5F, 0.65F)}, {"crossed person #1 with_arrow n=1"}}}},  // centre 0.55
    });
}

// A stay is measured from its start to the pass time, and each pause moves the start forward by
// its length. For the briefly lost track the pause runs from 2 to 4, so the start moves from 0 to
// 2 and the 5 seconds are complete at 7, not at 5.
TEST(RuleEvaluation, Stays) {
    // The stay is marked as fired only when the rule was able to fire. The one completed at 5
    // outside office hours is therefore still pending at t=10 and comes out at t=11, when the
    // schedule opens.
    const Rule stays = make_rule(Condition::Stays{5.0F});
    // Adds real exits to the picture. Going outside while the feed is live ends the stay and
    // re-arms it, so entering at 4 fires at 9; going outside while the feed is down is a pause
    // like any other, because positions then prove nothing.
    const Rule area = make_rule(Condition::Stays{5.0F}, left_half());
    // In the scenario whose time steps back the stay starts at 10, and the pass at 9.5 counts as
    // zero elapsed time rather than moving the start, so it fires at 15 and not at 14.5.
    run_all({
        {"fires once when the stay reaches its seconds exactly",
         {stays},
         {{0, {make_track(1)}, kNothing},
          {4.9, {make_track(1)}, kNothing},
          {5, {make_track(1)}, {"stays person #1 n=1"}},
          {6, {make_track(1)}, kNothing},
          {60, {make_track(1)}, kNothing}}},
        {"stopping qualifying starts the stay again",
         {area},
         {{0, {make_track(1, kIn)}, kNothing},
          {3, {make_track(1, kOut)}, kNothing},
          {4, {make_track(1, kIn)}, kNothing},
          {8.9, {make_track(1, kIn)}, kNothing},
          {9, {make_track(1, kIn)}, {"stays person #1 n=1"}}}},
        {"a new stay after leaving fires again",
         {area},
         {{0, {make_track(1, kIn)}, kNothing},
          {5, {make_track(1, kIn)}, {"stays person #1 n=1"}},
          {6, {make_track(1, kOut)}, kNothing},
          {7, {make_track(1, kIn)}, kNothing},
          {12, {make_track(1, kIn)}, {"stays person #1 n=1"}}}},
        {"time while the feed is down does not count",
         {stays},
         {{0, {make_track(1)}, kNothing},
          {2, {make_track(1)}, kNothing, false},
          {6, {make_track(1)}, kNothing, false},
          // Back after a 4.5 s pause: 2 s + 2.5 s so far.
          {6.5, {make_track(1)}, kNothing},
          {9.4, {make_track(1)}, kNothing},
          {9.5, {make_track(1)}, {"stays person #1 n=1"}}}},
        {"a track leaving while the feed is down pauses rather than resets",
         {area},
         {{0, {make_track(1, kIn)}, kNothing},
          {2, {make_track(1, kOut)}, kNothing, false},
          {4, {make_track(1, kIn)}, kNothing},
          {6.9, {make_track(1, kIn)}, kNothing},
          {7, {make_track(1, kIn)}, {"stays person #1 n=1"}}}},
        {"a briefly lost track pauses rather than resets",
         {stays},
         {{0, {make_track(1)}, kNothing},
          {2, {lost(make_track(1))}, kNothing},
          {4, {make_track(1)}, kNothing},
          {6.9, {make_track(1)}, kNothing},
          {7, {make_track(1)}, {"stays person #1 n=1"}}}},
        {"a track first seen while the feed is down starts its stay when the feed is back",
         {stays},
         {{0, {make_track(1)}, kNothing, false},
          {10, {make_track(1)}, kNothing},
          {14.9, {make_track(1)}, kNothing},
          {15, {make_track(1)}, {"stays person #1 n=1"}}}},
        {"a stay reached while unscheduled fires when the schedule opens",
         {office_hours(stays)},
         {{0, {make_track(1)}, kNothing, true, kOutOfHours},
          {10, {make_track(1)}, kNothing, true, kOutOfHours},
          {11, {make_track(1)}, {"stays person #1 n=1"}, true, kInHours}}},
        {"zero seconds fires on the first qualifying pass",
         {make_rule(Condition::Stays{0.0F})},
         {{0, {tentative(make_track(1))}, kNothing}, {1, {make_track(1)}, {"stays person #1 n=1"}}}},
        {"a pass time that steps back does not run the stay backwards",
         {stays},
         {{10, {make_track(1)}, kNothing},
          {9.5, {make_track(1)}, kNothing},
          {14.9, {make_track(1)}, kNothing},
          {15, {make_track(1)}, {"stays person #1 n=1"}}}},
    });
}

// The count fires on the rise and then stays disarmed while it is at or above the minimum. With
// minimum 2 the numbers 1, 2, 3, 2, 1, 2 fire at the first 2 and at the last; the 2 in between
// does not re-arm because it is not below the minimum.
TEST(RuleEvaluation, Count) {
    // The label in a count firing comes from the rule, not from a track: a single listed label is
    // used in the rule's own spelling ("car", even when a track says "Car"), while any label or
    // several labels give "things".
    const Rule two = make_rule(Condition::Count{2});
    // A minimum of 0 has to be raised to 1. Taken literally it would be met by an empty frame, and
    // the number could never drop below it to arm the rule again.
    run_all({
        {"fires when the count rises to min, re-armed below it",
         {two},
         {{0, {make_track(1)}, kNothing},
          {1, {make_track(1), make_track(2)}, {"count things #- n=2"}},
          {2, {make_track(1), make_track(2), make_track(3)}, kNothing},
          {3, {make_track(1), make_track(2)}, kNothing},
          {4, {make_track(1)}, kNothing},
          {5, {make_track(1), make_track(4)}, {"count things #- n=2"}}}},
        {"min 0 behaves as min 1",
         {make_rule(Condition::Count{0})},
         {{0, {}, kNothing},
          {1, {make_track(1)}, {"count things #- n=1"}},
          {2, {}, kNothing},
          {3, {make_track(2)}, {"count things #- n=1"}}}},
        {"only qualifying tracks count; a lost one does not",
         {two},
         {{0, {make_track(1), lost(make_track(2)), tentative(make_track(3))}, kNothing},
          {1, {make_track(1), make_track(2)}, {"count things #- n=2"}}}},
        {"a single label names the count",
         {with_labels(two, {"car"})},
         {{0, {labelled(make_track(1), "Car"), labelled(make_track(2), "car")}, {"count car #- n=2"}}}},
        {"several labels count as things",
         {with_labels(two, {"car", "truck"})},
         {{0, {labelled(make_track(1), "truck"), labelled(make_track(2), "car")}, {"count things #- n=2"}}}},
        {"reached while unscheduled: fires when the schedule opens",
         {office_hours(two)},
         {{0, {make_track(1), make_track(2)}, kNothing, true, kOutOfHours},
          {1, {make_track(1), make_track(2)}, {"count things #- n=2"}, true, kInHours}}},
    });
}

// The n of a leave is how many tracks still qualify in that pass, without the one that left, so
// the last one out reports n=0. A track that was never inside has nothing to leave and stays
// silent even when it vanishes.
TEST(RuleEvaluation, Leaves) {
    // A track still in the list has left when it qualified before and does not now, and its
    // current label is reported. One that vanished is known only from the per-track memory, which
    // holds no label, hence the dash.
    const Rule leaves = make_rule(Condition::Leaves{}, left_half());
    // A lost track's box is not judged, so lost at x = 0.7 is no exit; the earlier state is kept
    // and reported if the tracker then drops the track. Exits during an outage or outside the
    // schedule still update the memory, which is why the following pass owes nothing. The vanished
    // need sorting by id because the memory is an unordered map.
    run_all({
        {"each exit from the area, with the track's label",
         {leaves},
         {{0, {make_track(1, kIn)}, kNothing},
          {1, {make_track(1, kOut)}, {"leaves person #1 n=0"}},
          {2, {make_track(1, kIn), make_track(2, kIn)}, kNothing},
          {3, {make_track(1, kOut), make_track(2, kIn)}, {"leaves person #1 n=1"}}}},
        {"a vanished track leaves with no label",
         {leaves},
         {{0, {make_track(1, kIn), make_track(2, kIn)}, kNothing}, {1, {make_track(2, kIn)}, {"leaves - #1 n=1"}}}},
        {"briefly lost is not leaving",
         {leaves},
         {{0, {make_track(1, kIn)}, kNothing},
          {1, {lost(make_track(1, kOut))}, kNothing},
          {2, {make_track(1, kIn)}, kNothing}}},
        {"lost and then dropped by the tracker has left",
         {leaves},
         {{0, {make_track(1, kIn)}, kNothing},
          {1, {lost(make_track(1, kIn))}, kNothing},
          {2, {}, {"leaves - #1 n=0"}}}},
        {"while the feed is down nothing leaves, and dropped tracks vanish silently",
         {leaves},
         {{0, {make_track(1, kIn), make_track(2, kIn)}, kNothing},
          {1, {make_track(1, kOut), make_track(2, kIn)}, kNothing, false},
          {2, {}, kNothing, false},
          {3, {}, kNothing}}},
        {"a track that never qualified leaves nothing",
         {leaves},
         {{0, {make_track(1, kOut)}, kNothing}, {1, {}, kNothing}}},
        {"a track that no longer matches the label has left",
         {with_labels(leaves, {"person"})},
         {{0, {make_track(1, kIn)}, kNothing}, {1, {labelled(make_track(1, kIn), "dog")}, {"leaves dog #1 n=0"}}}},
        {"unscheduled: nothing leaves, and nothing is owed later",
         {office_hours(leaves)},
         {{0, {make_track(1, kIn), make_track(2, kIn)}, kNothing},
          {1, {make_track(1, kOut)}, kNothing, true, kOutOfHours},
          {2, {make_track(1, kOut)}, kNothing}}},
        {"track order first, then the vanished by id",
         {leaves},
         {{0, {make_track(3, kIn), make_track(5, kIn), make_track(1, kIn), make_track(2, kIn), make_track(4, kOut)},
           kNothing},
          {1,
           {make_track(2, kOut), make_track(1, kOut)},
           {"leaves person #2 n=0", "leaves person #1 n=0", "leaves - #3 n=0", "leaves - #5 n=0"}}}},
    });
}

// The outage starts at the first pass that sees the feed down, not at the last good one. Down from
// t=1 with 10 seconds gives nothing at 10.9 and a firing at 11; the live pass at 31 clears the
// outage, so the one starting at 32 fires anew at 42.
TEST(RuleEvaluation, FeedLost) {
    // Not tied to a track: the firing carries the label "feed", no track id and n=0, whatever is
    // in view.
    const Rule feed = make_rule(Condition::FeedLost{10.0F});
    // The two scenarios with a failed source cover both orders. At t=1 the outage is 0 seconds
    // old, so only check_feed_lost fires; at t=10 the evaluation itself reaches the 10 seconds and
    // the check afterwards adds nothing.
    run_all({
        {"once per outage, after its seconds",
         {feed},
         {{0, {}, kNothing},
          {1, {}, kNothing, false},
          {10.9, {}, kNothing, false},
          {11, {}, {"feed_lost feed #- n=0"}, false},
          {30, {}, kNothing, false},
          {31, {}, kNothing},
          {32, {}, kNothing, false},
          {42, {}, {"feed_lost feed #- n=0"}, false}}},
        {"tracks play no part",
         {feed},
         {{0, {make_track(1), make_track(2)}, kNothing}, {20, {make_track(1)}, kNothing}}},
        {"an outage that began unscheduled fires once the schedule opens",
         {office_hours(feed)},
         {{0, {}, kNothing, false, kOutOfHours},
          {20, {}, kNothing, false, kOutOfHours},
          {21, {}, {"feed_lost feed #- n=0"}, false, kInHours}}},
        {"disabled: never",
         {disabled(feed)},
         {{0, {}, kNothing, false}, {100, {}, kNothing, false}}},
        {"a failed source fires at once on its final pass",
         {feed},
         {{0, {}, kNothing}, {1, {}, {"feed_lost feed #- n=0"}, false, kInHours, 0, true}}},
        {"a failed source does not fire an outage twice",
         {feed},
         {{0, {}, kNothing, false}, {10, {}, {"feed_lost feed #- n=0"}, false, kInHours, 0, true}}},
    });
}

// The five rules differ in the one property that decides: 1 and 5 may fire, 2 is disabled, 3 has
// another condition and 4 is outside its hours. The waits of 60 and 3600 seconds must not hold
// back the first and last.
TEST(RuleEvaluation, CheckFeedLostFiresEveryScheduledFeedLostRuleOnce) {
    const std::vector<Rule> rules{
        make_rule(Condition::FeedLost{60.0F}, Zone::Anywhere{}, 1),
        disabled(make_rule(Condition::FeedLost{1.0F}, Zone::Anywhere{}, 2)),
        make_rule(Condition::Appears{}, Zone::Anywhere{}, 3),
        office_hours(make_rule(Condition::FeedLost{1.0F}, Zone::Anywhere{}, 4)),
        make_rule(Condition::FeedLost{3600.0F}, Zone::Anywhere{}, 5),
    };
    // Filled by a live pass first, so the check meets rules that have state but no outage recorded
    // yet.
    RuleStateTable states;
    EXPECT_EQ(describe(evaluate_rules(states, rules, std::vector{make_track(1)}, at(0), true, kOutOfHours, 0)),
              (Fired{"r3 appears person #1 n=1"}));
    EXPECT_EQ(describe(check_feed_lost(states, rules, at(1), kOutOfHours, 0)),
              (Fired{"feed_lost feed #- n=0", "r5 feed_lost feed #- n=0"}));
    // The first check marked the outage as fired for rules 1 and 5, so repeating it a second later
    // is silent.
    EXPECT_EQ(describe(check_feed_lost(states, rules, at(2), kOutOfHours, 0)), kNothing);
    // Without a state of its own yet, a rule still fires.
    RuleStateTable fresh;
    // At noon rule 4 is inside its hours and joins the other two. The unknown rules get their
    // entries here, without an evaluation before.
    EXPECT_EQ(describe(check_feed_lost(fresh, rules, at(0), kInHours, 0)),
              (Fired{"feed_lost feed #- n=0", "r4 feed_lost feed #- n=0", "r5 feed_lost feed #- n=0"}));
}

// Throttling is decided from the last unthrottled firing. In the first scenario that is t=0, so 4
// is throttled and 11 is not; had the throttled one moved the mark to 4, the firing at 11 would be
// only 7 seconds later and throttled too.
TEST(RuleEvaluation, Cooldown) {
    const Rule appears = make_rule(Condition::Appears{});
    // Each of the three lists adds one new track to the one before. An appears rule then fires
    // exactly once per pass, and the passes differ only in their time.
    const std::vector<Track> one{make_track(1)};
    const std::vector<Track> two{make_track(1), make_track(2)};
    const std::vector<Track> three{make_track(1), make_track(2), make_track(3)};
    // Two firings of one rule in the same pass are zero seconds apart, so the second is throttled,
    // as the leave of track 3 shows. A time stepping back from 10 to 9 also counts as zero. The
    // huge cooldowns cannot be held in a 64-bit count of nanoseconds, while the pass at 1e9
    // seconds, about 1e18 ticks, still can.
    run_all({
        {"a throttled firing is returned and does not restart the cooldown",
         {with_cooldown(appears, 10.0F)},
         {{0, one, {"appears person #1 n=1"}},
          {4, two, {"appears person #2 n=2 throttled"}},
          {11, three, {"appears person #3 n=3"}}}},
        {"exactly the cooldown later is no longer throttled",
         {with_cooldown(appears, 10.0F)},
         {{0, one, {"appears person #1 n=1"}}, {10, two, {"appears person #2 n=2"}}}},
        {"one cooldown for all tracks and kinds of a rule",
         {with_cooldown(make_rule(Condition::Leaves{}, left_half()), 10.0F)},
         {{0, {make_track(1, kIn), make_track(2, kIn), make_track(3, kIn)}, kNothing},
          {1, {make_track(1, kOut), make_track(2, kIn)}, {"leaves person #1 n=1", "leaves - #3 n=1 throttled"}},
          {2, {make_track(1, kOut)}, {"leaves - #2 n=0 throttled"}}}},
        {"each rule has its own cooldown",
         {with_cooldown(appears, 10.0F), with_cooldown(make_rule(Condition::Appears{}, Zone::Anywhere{}, 2), 10.0F)},
         {{0, one, {"appears person #1 n=1", "r2 appears person #1 n=1"}}}},
        {"zero never throttles",
         {appears},
         {{0, one, {"appears person #1 n=1"}}, {0, two, {"appears person #2 n=2"}}}},
        {"negative never throttles",
         {with_cooldown(appears, -5.0F)},
         {{0, one, {"appears person #1 n=1"}}, {0, two, {"appears person #2 n=2"}}}},
        {"2^64 seconds never expires",
         {with_cooldown(appears, 18446744073709551616.0F)},
         {{0, one, {"appears person #1 n=1"}}, {1e9, two, {"appears person #2 n=2 throttled"}}}},
        {"the largest float never expires",
         {with_cooldown(appears, std::numeric_limits<float>::max())},
         {{0, one, {"appears person #1 n=1"}}, {1e9, two, {"appears person #2 n=2 throttled"}}}},
        {"infinity never expires",
         {with_cooldown(appears, kInf)},
         {{0, one, {"appears person #1 n=1"}}, {1e9, two, {"appears person #2 n=2 throttled"}}}},
        {"a pass time that steps back is within the cooldown, not before it",
         {with_cooldown(appears, 10.0F)},
         {{10, one, {"appears person #1 n=1"}},
          {9, two, {"appears person #2 n=2 throttled"}},
          {20, three, {"appears person #3 n=3"}}}},
    });
}

// Works on one state without any rule, so the movement of the mark can be read after each call
// instead of being inferred from later firings.
TEST(RuleEvaluation, ApplyCooldownMovesTheMarkOnlyOnUnthrottledFirings) {
    RuleState state;
    // Three firings of one pass: the first meets no mark and sets it to 0, and the other two then
    // find it zero seconds old.
    std::vector<RuleFiring> firings(3);
    apply_cooldown(10.0F, state, firings, at(0));
    EXPECT_FALSE(firings[0].throttled);
    EXPECT_TRUE(firings[1].throttled);
    EXPECT_TRUE(firings[2].throttled);
    EXPECT_EQ(state.last_fire, at(0));

    std::vector<RuleFiring> later(1);
    apply_cooldown(10.0F, state, later, at(9.999));
    EXPECT_TRUE(later[0].throttled);
    EXPECT_EQ(state.last_fire, at(0));
    // Passes in the same firing that the call before marked as throttled. The flag has to be
    // written both ways, since a function that only ever set it would leave it true here.
    apply_cooldown(10.0F, state, later, at(10));
    EXPECT_FALSE(later[0].throttled);
    EXPECT_EQ(state.last_fire, at(10));
    // No cooldown: every firing moves the mark, so a cooldown set afterwards counts from the latest.
    apply_cooldown(0.0F, state, later, at(50));
    // The preceding call throttles nothing, yet the mark has to move from 10 to 50.
    EXPECT_EQ(state.last_fire, at(50));
}

// --- Firing contents ---------------------------------------------------------------------------------

TEST(RuleEvaluation, FiringContents) {
    // The rules have different ids so that each expected firing shows which one made it. Together
    // they cover all the fields that the text form leaves out.
    Rule appears = make_rule(Condition::Appears{}, Zone::Anywhere{}, 11);
    appears.name = "door";
    Rule crossed = make_rule(Condition::Appears{}, across(LineDirection::Either), 12);
    Rule count = with_labels(make_rule(Condition::Count{1}, Zone::Anywhere{}, 13), {"person"});
    Rule leaves = make_rule(Condition::Leaves{}, Zone::Anywhere{}, 14);
    Rule feed = make_rule(Condition::FeedLost{0.0F}, Zone::Anywhere{}, 15);
    const std::vector<Rule> rules{appears, crossed, count, leaves};

    RuleStateTable states;
    // The latest score of 0.4 is below the minimum of 0.5 and the track qualifies by its peak. The
    // foot starts above the line, so the crossing rule merely takes note of it.
    Track t = scored(make_track(9, 0.5F, kAbove), 0.4F, 0.95F);
    auto first = evaluate_rules(states, rules, std::vector{t}, at(0), true, kInHours, 0);
    // Stops the test on a wrong size, because the elements are read by index right after.
    ASSERT_EQ(first.size(), 2U);

    // Compared as a whole, so members not set here are checked as well: no direction, not
    // throttled.
    RuleFiring want;
    want.rule_name = "door";
    want.label = "person";
    want.track_id = 9;
    want.kind = EventKind::Appears;
    want.rule_id = 11;
    want.bbox = t.box;
    want.score = 0.4F;  // the latest score, although the peak made it qualify
    want.count = 1;
    EXPECT_EQ(first[0], want);

    // Starts again from defaults so that the box and track id of the previous expectation do not
    // leak in. A count belongs to no track, so both stay unset and the score is a fixed 1.
    want = RuleFiring{};
    want.rule_name = "watch";
    want.label = "person";
    want.kind = EventKind::Count;
    want.rule_id = 13;
    want.score = 1.0F;
    want.count = 1;
    EXPECT_EQ(first[1], want);

    // Moves the foot over the line while the track stays in view. The appearance has already fired
    // and the count is still disarmed, which leaves the crossing as the only firing.
    t = scored(make_track(9, 0.5F, kBelow), 0.7F, 0.95F);
    auto second = evaluate_rules(states, rules, std::vector{t}, at(1), true, kInHours, 0);
    ASSERT_EQ(second.size(), 1U);
    want = RuleFiring{};
    want.rule_name = "watch";
    want.label = "person";
    want.track_id = 9;
    want.kind = EventKind::Crossed;
    want.rule_id = 12;
    want.direction = "with_arrow";
    want.bbox = t.box;
    want.score = 0.7F;
    want.count = 1;
    EXPECT_EQ(second[0], want);

    // With no tracks left, the leaves rule fires from memory alone, so label and box are empty and
    // the score is 0. The count drops below its minimum, which re-arms it without a firing.
    auto third = evaluate_rules(states, rules, std::vector<Track>{}, at(2), true, kInHours, 0);
    ASSERT_EQ(third.size(), 1U);
    want = RuleFiring{};
    want.rule_name = "watch";
    want.track_id = 9;
    want.kind = EventKind::Leaves;
    want.rule_id = 14;
    want.score = 0.0F;
    EXPECT_EQ(third[0], want);

    // The list now holds the feed rule alone, which drops the memory of the other four. Zero
    // seconds are reached on the first pass that finds the feed down.
    auto fourth = evaluate_rules(states, std::vector{feed}, std::vector<Track>{}, at(3), false, kInHours, 0);
    ASSERT_EQ(fourth.size(), 1U);
    want = RuleFiring{};
    want.rule_name = "watch";
    want.label = "feed";
    want.kind = EventKind::FeedLost;
    want.rule_id = 15;
    want.score = 1.0F;
    want.count = 0;
    EXPECT_EQ(fourth[0], want);
}

// The ids 30, 10, 20 are deliberately out of order, so sorting by id or walking the unordered
// table would give a different output.
TEST(RuleEvaluation, OutputFollowsTheRuleList) {
    const std::vector<Rule> rules{
        make_rule(Condition::Count{1}, Zone::Anywhere{}, 30),
        make_rule(Condition::Appears{}, Zone::Anywhere{}, 10),
        make_rule(Condition::Leaves{}, Zone::Anywhere{}, 20),
    };
    RuleStateTable states;
    // Track 2 stands before track 1, and the appearances must follow this order rather than the
    // ids.
    const std::vector<Track> first{make_track(2), make_track(1)};
    EXPECT_EQ(describe(evaluate_rules(states, rules, first, at(0), true, kInHours, 0)),
              (Fired{"r30 count things #- n=2", "r10 appears person #2 n=2", "r10 appears person #1 n=2"}));
    // Track 3 replaces 2, so two tracks still qualify: the count stays disarmed and silent, while
    // the appearance and the leave both report n=2.
    EXPECT_EQ(describe(evaluate_rules(states, rules, std::vector{make_track(3), make_track(1)}, at(1),
                                      true, kInHours, 0)),
              (Fired{"r10 appears person #3 n=2", "r20 leaves - #2 n=2"}));
}

// --- State across passes -------------------------------------------------------------------------------

TEST(RuleEvaluation, ReplacingTheRuleListKeepsTheStateOfRulesThatStay) {
    // State is kept by rule id alone. An edited rule with the same id goes on with its memory, and
    // an id that is missing from one pass loses it.
    const Rule a = make_rule(Condition::Appears{}, Zone::Anywhere{}, 1);
    const Rule b = with_cooldown(make_rule(Condition::Appears{}, Zone::Anywhere{}, 2), 100.0F);
    // Name and minimum score change but not the id, so to the table this is still the same rule.
    Rule b_edited = b;
    b_edited.name = "edited";
    b_edited.min_score = 0.3F;
    const Rule c = make_rule(Condition::Appears{}, Zone::Anywhere{}, 3);

    RuleStateTable states;
    const std::vector<Track> one{make_track(1)};
    const std::vector<Track> two{make_track(1), make_track(2)};
    EXPECT_EQ(describe(evaluate_rules(states, std::vector{a, b}, one, at(0), true, kInHours, 0)),
              (Fired{"appears person #1 n=1", "r2 appears person #1 n=1"}));

    // The pipeline reloads its rules: a is gone, b was edited, c is new.
    EXPECT_EQ(describe(evaluate_rules(states, std::vector{b_edited, c}, one, at(1), true, kInHours, 0)),
              (Fired{"r3 appears person #1 n=1"}));
    // The entry goes in the first pass that does not list the rule, so a later return of the same
    // id starts from nothing.
    EXPECT_FALSE(states.contains(1));
    EXPECT_TRUE(states.contains(2));
    EXPECT_TRUE(states.contains(3));

    // b kept its per-track memory and its cooldown.
    EXPECT_EQ(describe(evaluate_rules(states, std::vector{b_edited, c}, two, at(2), true, kInHours, 0)),
              (Fired{"r2 appears person #2 n=2 throttled", "r3 appears person #2 n=2"}));

    // a comes back with nothing remembered.
    EXPECT_EQ(describe(evaluate_rules(states, std::vector{a}, two, at(3), true, kInHours, 0)),
              (Fired{"appears person #1 n=2", "appears person #2 n=2"}));
    // The pass listed only rule 1, so the entries of 2 and 3 were dropped just as that of 1 was
    // before.
    EXPECT_EQ(states.size(), 1U);

    EXPECT_EQ(describe(evaluate_rules(states, std::vector<Rule>{}, two, at(4), true, kInHours, 0)), kNothing);
    // An empty list is a valid pass too and must still clean up, although there is no rule to
    // evaluate.
    EXPECT_TRUE(states.empty());
}

// The side of the line has to be updated before deciding whether the rule may fire. If a disabled
// rule skipped that, the table would still hold the position above the line, and enabling the rule
// would report an old crossing.
TEST(RuleEvaluation, DisabledRuleStillFollowsTheTracks) {
    const Rule line = make_rule(Condition::Appears{}, across(LineDirection::Either));
    RuleStateTable states;
    // Crossing while the rule is off...
    EXPECT_EQ(describe(evaluate_rules(states, std::vector{disabled(line)}, std::vector{make_track(1, 0.5F, kAbove)},
                                      at(0), true, kInHours, 0)),
              kNothing);
    EXPECT_EQ(describe(evaluate_rules(states, std::vector{disabled(line)}, std::vector{make_track(1, 0.5F, kBelow)},
                                      at(1), true, kInHours, 0)),
              kNothing);
    // ...is not fired when it is switched on; the next crossing is.
    EXPECT_EQ(describe(evaluate_rules(states, std::vector{line}, std::vector{make_track(1, 0.5F, kBelow)}, at(2), true,
                                      kInHours, 0)),
              kNothing);
    EXPECT_EQ(describe(evaluate_rules(states, std::vector{line}, std::vector{make_track(1, 0.5F, kAbove)}, at(3), true,
                                      kInHours, 0)),
              (Fired{"crossed person #1 against_arrow n=1"}));
}

// The three rules share id 1 and therefore one entry in the table, whatever their condition is.
TEST(RuleEvaluation, AnEditedConditionDoesNotReplayStaleTracks) {
    // A leaves rule edited into a feed-lost rule and back: tracks it knew before must not "leave" when
    // it becomes a leaves rule again long after they are gone.
    const Rule leaves = make_rule(Condition::Leaves{});
    const Rule feed = make_rule(Condition::FeedLost{100.0F});
    RuleStateTable states;
    EXPECT_EQ(describe(evaluate_rules(states, std::vector{leaves}, std::vector{make_track(1)}, at(0), true, 0, 0)),
              kNothing);
    // A feed rule has no use for tracks, but its pass must still sweep the vanished track 1 out of
    // the memory. This is the step that keeps the next pass quiet.
    EXPECT_EQ(describe(evaluate_rules(states, std::vector{feed}, std::vector<Track>{}, at(1), true, kInHours, 0)),
              kNothing);
    EXPECT_EQ(describe(evaluate_rules(states, std::vector{leaves}, std::vector<Track>{}, at(2), true, kInHours, 0)),
              kNothing);
}

// Two rules with different zones are used because the track must be forgotten in the memory of
// each, not just in that of the first.
TEST(RuleEvaluation, ForgetTrackStateMakesATrackNewToEveryRule) {
    const std::vector<Rule> rules{make_rule(Condition::Appears{}, Zone::Anywhere{}, 1),
                                  make_rule(Condition::Appears{}, left_half(), 2)};
    const std::vector<Track> tracks{make_track(1, kIn), make_track(2, kIn)};
    RuleStateTable states;
    // Two rules times two tracks gives four first appearances, after which a repeated pass would
    // be silent.
    EXPECT_EQ(evaluate_rules(states, rules, tracks, at(0), true, kInHours, 0).size(), 4U);
    forget_track_state(states, 1);
    forget_track_state(states, 99);  // unknown ids are no error
    // Only the forgotten track fires again. Track 2 keeps its marks but still counts as
    // qualifying, hence n=2.
    EXPECT_EQ(describe(evaluate_rules(states, rules, tracks, at(1), true, kInHours, 0)),
              (Fired{"appears person #1 n=2", "r2 appears person #1 n=2"}));
    forget_track_state(states, 2);
    EXPECT_EQ(describe(evaluate_rules(states, rules, tracks, at(2), true, kInHours, 0)),
              (Fired{"appears person #2 n=2", "r2 appears person #2 n=2"}));
}

// Separates the two kinds of empty input: without rules no entry is made even if tracks are
// present, while a rule without tracks does get its entry.
TEST(RuleEvaluation, EmptyInputs) {
    RuleStateTable states;
    EXPECT_TRUE(evaluate_rules(states, std::vector<Rule>{}, std::vector{make_track(1)}, at(0), true, 0, 0).empty());
    EXPECT_TRUE(check_feed_lost(states, std::vector<Rule>{}, at(0), 0, 0).empty());
    EXPECT_TRUE(states.empty());
    const std::vector<Rule> rules{make_rule(Condition::Appears{})};
    EXPECT_TRUE(evaluate_rules(states, rules, std::vector<Track>{}, at(0), true, 0, 0).empty());
    // The entry exists from the rule's first pass on, before it has ever seen a track or fired.
    EXPECT_EQ(states.size(), 1U);
}

// --- The steps ----------------------------------------------------------------------------------

TEST(RuleSchedule, Table) {
    struct Case {
        const char* name;
        std::optional<Schedule> schedule;
        bool enabled;
        std::uint32_t minute;
        std::uint32_t weekday;
        bool scheduled;
    };
    // Returns an optional so that a window and the absence of a schedule fit the same member of
    // Case.
    const auto window = [](std::uint32_t start, std::uint32_t end, std::array<bool, 7> days) {
        Schedule s;
        s.start_min = start;
        s.end_min = end;
        s.days = days;
        return std::optional<Schedule>(s);
    };
    constexpr std::array<bool, 7> kEveryDay{true, true, true, true, true, true, true};
    // Index 4 is Friday, as the week counts from Monday at 0.
    constexpr std::array<bool, 7> kFridays{false, false, false, false, true, false, false};
    const auto office = window(540, 1020, kEveryDay);
    // The end lies before the start, so the window is the union of minutes from 1320 on and
    // minutes below 360.
    const auto night = window(1320, 360, kEveryDay);  // 22:00 to 05:59
    const auto friday_night = window(1320, 360, kFridays);
    // The day test looks at the current weekday, not at the day the night began. Friday 01:00 is
    // therefore inside the Friday window although that night began on Thursday, and Saturday 01:00
    // is outside. Weekday 7 has no entry in the array and must skip the lookup rather than read
    // past its end.
    const Case cases[] = {
        {"no schedule: always", std::nullopt, true, 0, 0, true},
        {"no schedule, disabled", std::nullopt, false, 600, 0, false},
        {"inside, disabled", office, false, 600, 0, false},
        {"08:59", office, true, 539, 0, false},
        {"09:00 opens", office, true, 540, 0, true},
        {"16:59", office, true, 1019, 0, true},
        {"17:00 is outside", office, true, 1020, 0, false},
        {"night 21:59", night, true, 1319, 0, false},
        {"night 22:00", night, true, 1320, 0, true},
        {"night 23:59", night, true, 1439, 0, true},
        {"night 00:00", night, true, 0, 0, true},
        {"night 05:59", night, true, 359, 0, true},
        {"night 06:00", night, true, 360, 0, false},
        {"night 12:00", night, true, 720, 0, false},
        {"start = end is never", window(600, 600, kEveryDay), true, 600, 0, false},
        {"start = end is never, other minute", window(600, 600, kEveryDay), true, 100, 0, false},
        {"0 to 0 is never", window(0, 0, kEveryDay), true, 0, 0, false},
        {"whole day", window(0, 1440, kEveryDay), true, 1439, 0, true},
        {"minutes past the day compare as numbers", window(2000, 2100, kEveryDay), true, 2050, 0, true},
        {"Friday night, Friday 01:00", friday_night, true, 60, 4, true},
        {"Friday night, Friday 23:00", friday_night, true, 1380, 4, true},
        {"Friday night, Saturday 01:00 (today's weekday counts)", friday_night, true, 60, 5, false},
        {"Friday night, Thursday 23:00", friday_night, true, 1380, 3, false},
        {"weekday beyond Sunday skips the day test", window(0, 1440, kFridays), true, 600, 7, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rule r = make_rule(Condition::Appears{});
        r.schedule = c.schedule;
        r.enabled = c.enabled;
        EXPECT_EQ(rule_scheduled(r, c.minute, c.weekday), c.scheduled);
    }
}

// Runs all 49 pairs of allowed and current day, so an index shifted by one would show, which a
// window open every day cannot reveal.
TEST(RuleSchedule, EachWeekdayOnItsOwn) {
    for (std::uint32_t day = 0; day < 7; ++day) {
        SCOPED_TRACE("only day " + std::to_string(day));
        Schedule s;
        s.start_min = 0;
        s.end_min = 1440;
        // Relies on the days of a new Schedule being all false; the schedule is created inside the
        // loop so that the previous day does not stay set.
        s.days[day] = true;
        Rule r = make_rule(Condition::Appears{});
        r.schedule = s;
        for (std::uint32_t weekday = 0; weekday < 7; ++weekday) {
            EXPECT_EQ(rule_scheduled(r, 720, weekday), weekday == day) << "weekday " << weekday;
        }
    }
}

TEST(LabelMatches, Table) {
    struct Case {
        const char* name;
        What what;
        std::string label;
        bool matches;
    };
    // The characters @ and ` differ by the same bit as an upper-case and a lower-case letter, so
    // folding without a check for A to Z would make them equal. The literal with \x9F is split
    // before the e because a hex escape takes every hex digit that follows it. Bytes outside ASCII
    // have to match exactly, whatever their Unicode meaning.
    const Case cases[] = {
        {"any matches anything", What::Any{}, "whatever", true},
        {"any matches an empty label", What::Any{}, "", true},
        {"exact", What::Labels{{"person"}}, "person", true},
        {"upper-case label", What::Labels{{"person"}}, "PERSON", true},
        {"mixed-case entry", What::Labels{{"PerSon"}}, "pERsoN", true},
        {"second entry", What::Labels{{"car", "truck"}}, "Truck", true},
        {"prefix is no match", What::Labels{{"person"}}, "persons", false},
        {"other label", What::Labels{{"person"}}, "dog", false},
        {"empty list", What::Labels{{}}, "person", false},
        {"empty list, empty label", What::Labels{{}}, "", false},
        {"empty entry matches only an empty label", What::Labels{{""}}, "", true},
        {"non-ASCII letters are not folded", What::Labels{{"\xC3\x89T\xC3\x89"}}, "\xC3\xA9t\xC3\xA9", false},
        {"non-ASCII bytes compare exactly", What::Labels{{"\xC3\x89t\xC3\xA9"}}, "\xC3\x89T\xC3\xA9", true},
        {"no Unicode expansions", What::Labels{{"stra\xC3\x9F" "e"}}, "STRASSE", false},
        {"Kelvin sign is not k", What::Labels{{"\xE2\x84\xAA"}}, "k", false},
        {"punctuation is not folded", What::Labels{{"@"}}, "`", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(label_matches(c.what, c.label), c.matches);
    }
}

// The conditions are joined by and: each case starts from a rule and track that qualify and
// changes one side, so a failing case points at a single check.
TEST(TrackQualifies, Table) {
    struct Case {
        const char* name;
        Rule rule;
        Track track;
        bool qualifies;
    };
    const Rule base = make_rule(Condition::Appears{});
    // A box of exactly 0.25 of the frame.
    Track quarter = make_track(1);
    // The corners are exact in binary, so the area is 0.5 times 0.5 = 0.25 without rounding and
    // the cases with a bound equal to the area are reliable.
    quarter.box = {0.25F, 0.25F, 0.75F, 0.75F};
    // Zero or a negative value switches that bound off. Bounds above zero are inclusive, so 0.25
    // passes as either one.
    const auto sized = [&](float min_size, float max_size) {
        Rule r = base;
        r.min_size = min_size;
        r.max_size = max_size;
        return r;
    };
    // Ends at y = 0.5, between the centre and the foot of the box below, so the anchor alone
    // decides whether that track is inside.
    const Zone top_half = Zone::Area{{{0.0F, 0.0F}, {1.0F, 0.0F}, {1.0F, 0.5F}, {0.0F, 0.5F}}};
    Track straddling = make_track(1);
    straddling.box = {0.4F, 0.3F, 0.6F, 0.6F};  // centre y 0.45 (top half), foot y 0.6 (bottom half)
    // An area of two corners or none encloses nothing, so no track qualifies for it. A line zone
    // puts no limit on the position: a foot at (0.99, 0.99) qualifies, and whether it crossed is
    // decided separately.
    const Case cases[] = {
        {"confirmed", base, make_track(1), true},
        {"tentative", base, tentative(make_track(1)), false},
        {"lost", base, lost(make_track(1)), false},
        {"peak equal to minScore", base, scored(make_track(1), 0.5F, 0.5F), true},
        {"peak just below minScore", base, scored(make_track(1), 0.49F, 0.49F), false},
        {"low latest score, high peak", base, scored(make_track(1), 0.05F, 0.9F), true},
        {"minScore 0 takes any peak", with_min_score(base, 0.0F), scored(make_track(1), 0.0F, 0.0F), true},
        {"label", with_labels(base, {"Person"}), make_track(1), true},
        {"other label", with_labels(base, {"car"}), make_track(1), false},
        {"no size bounds", sized(0.0F, 0.0F), quarter, true},
        {"negative bounds bound nothing", sized(-1.0F, -1.0F), quarter, true},
        {"area equal to minSize", sized(0.25F, 0.0F), quarter, true},
        {"area below minSize", sized(0.2501F, 0.0F), quarter, false},
        {"area equal to maxSize", sized(0.0F, 0.25F), quarter, true},
        {"area above maxSize", sized(0.0F, 0.2499F), quarter, false},
        {"within both", sized(0.1F, 0.3F), quarter, true},
        {"maxSize below minSize: nothing fits", sized(0.3F, 0.1F), quarter, false},
        {"area zone, foot outside", make_rule(Condition::Appears{}, top_half), straddling, false},
        {"area zone, centre inside", with_anchor(make_rule(Condition::Appears{}, top_half), Anchor::Center), straddling,
         true},
        {"area zone of two corners", make_rule(Condition::Appears{}, Zone::Area{{{0.0F, 0.0F}, {1.0F, 1.0F}}}),
         make_track(1), false},
        {"empty area zone", make_rule(Condition::Appears{}, Zone::Area{}), make_track(1), false},
        {"line zone: anywhere on the frame", make_rule(Condition::Appears{}, across(LineDirection::Either)),
         make_track(1, 0.99F, 0.99F), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(track_qualifies(c.rule, c.track), c.qualifies);
    }
}

// Both points share the horizontal middle, (0.2 + 0.4) / 2 = 0.3. The foot takes the bottom edge
// at 0.6, the largest y as y grows downwards, and the centre takes (0.2 + 0.6) / 2 = 0.4.
TEST(ReferencePoint, FootAndCentre) {
    const Box box{0.2F, 0.2F, 0.4F, 0.6F};
    EXPECT_EQ(reference_point(box, Anchor::Foot), (NormPoint{0.3F, 0.6F}));
    EXPECT_EQ(reference_point(box, Anchor::Center), (NormPoint{0.3F, 0.4F}));
}

TEST(ElapsedBetween, NeverNegative) {
    // Both times and their difference are exact in binary, which allows an exact comparison of the
    // seconds.
    EXPECT_EQ(seconds_between(at(1), at(3.5)), 2.5);
    EXPECT_EQ(seconds_between(at(3.5), at(1)), 0.0);
    EXPECT_EQ(elapsed_between(at(3), at(3)), RuleInstant::duration::zero());
    // The order must be compared before subtracting: the difference of these extremes does not fit
    // the signed tick count, so clamping a finished subtraction would come too late.
    EXPECT_EQ(elapsed_between(RuleInstant::max(), RuleInstant::min()), RuleInstant::duration::zero());
    // Too far apart for the signed count: saturates instead of wrapping.
    EXPECT_EQ(elapsed_between(RuleInstant::min(), RuleInstant::max()), RuleInstant::duration::max());
}

// --- Masks -----------------------------------------------------------------------------------------

TEST(ApplyMasks, RemovesDetectionsStandingInAMask) {
    // The label carries the description of the case, and its first letter identifies the detection
    // in the results.
    const auto det = [](std::string label, Box box) {
        Detection d;
        d.label = std::move(label);
        d.bbox = box;
        d.score = 0.9F;
        return d;
    };
    // The second detection has its centre (0.15, 0.25) in this square and its foot (0.15, 0.4)
    // below it, so it shows that a mask goes by the foot point.
    const std::vector<NormPoint> corner{{0.0F, 0.0F}, {0.3F, 0.0F}, {0.3F, 0.3F}, {0.0F, 0.3F}};
    const std::vector<NormPoint> floor{{0.6F, 0.7F}, {1.0F, 0.7F}, {1.0F, 1.0F}, {0.6F, 1.0F}};
    // Its two points span the whole frame, so treating them as the corners of a rectangle would
    // remove all the detections.
    const std::vector<NormPoint> two_points{{0.0F, 0.0F}, {1.0F, 1.0F}};
    const std::vector<Detection> input{
        det("a: foot in the corner", {0.1F, 0.05F, 0.2F, 0.25F}),
        det("b: centre in the corner, foot below it", {0.1F, 0.1F, 0.2F, 0.4F}),
        det("c: free", {0.4F, 0.4F, 0.5F, 0.6F}),
        det("d: foot on the floor", {0.7F, 0.5F, 0.8F, 0.9F}),
        det("e: free", {0.4F, 0.1F, 0.5F, 0.2F}),
    };
    // Works on a copy because apply_masks removes elements in place, and each set of masks has to
    // start from the full input.
    const auto labels_after = [&](const std::vector<std::vector<NormPoint>>& masks) {
        std::vector<Detection> d = input;
        apply_masks(d, masks);
        std::vector<std::string> out;
        for (const auto& x : d) out.push_back(x.label.substr(0, 1));
        return out;
    };
    using L = std::vector<std::string>;
    EXPECT_EQ(labels_after({}), (L{"a", "b", "c", "d", "e"}));
    EXPECT_EQ(labels_after({corner}), (L{"b", "c", "d", "e"}));
    // One polygon is enough to remove a detection: a stands in the first, d in the second, and the
    // rest keep their order.
    EXPECT_EQ(labels_after({corner, floor}), (L{"b", "c", "e"}));
    EXPECT_EQ(labels_after({two_points}), (L{"a", "b", "c", "d", "e"}));
    // This is a list with one polygon that has no corners, unlike the first call, which passes no
    // polygon at all.
    EXPECT_EQ(labels_after({{}}), (L{"a", "b", "c", "d", "e"}));
    // A polygon that masks nothing must be skipped without ending the search, as the valid one
    // behind it still removes d.
    EXPECT_EQ(labels_after({two_points, floor}), (L{"a", "b", "c", "e"}));

    std::vector<Detection> none;
    apply_masks(none, std::vector<std::vector<NormPoint>>{corner});
    EXPECT_TRUE(none.empty());
}

}  // namespace
}  // namespace vistrel
