// Objects passing through a scene, followed by the real tracker and rules at every analysis rate a
// source may use and with the irregular gaps of a pipeline that falls behind: each pass must keep one
// track from entry to exit, fire its area rule once and its line rule once, whatever the detector
// misses along the way.
#include "rules/rule_evaluation.hpp"
#include "track/tracker.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace vistrel {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint16_t kPerson = 0;
constexpr std::uint16_t kCar = 2;

// One object crossing the frame horizontally from edge to edge.
struct Pass {
    double start = 0.0;     // seconds: the moment its leading edge enters
    double duration = 0.0;  // seconds until it has wholly left
    bool rightward = true;
    float y = 0.3F;         // top of its box
    float w = 0.08F;
    float h = 0.25F;
    std::uint16_t class_id = kPerson;
    std::string label = "person";
    // The detector does not see it during [miss_from, miss_from + miss_for) seconds into the pass, and
    // sees it only weakly (below the high score) during [weak_from, weak_from + weak_for).
    double miss_from = 0.0;
    double miss_for = 0.0;
    double weak_from = 0.0;
    double weak_for = 0.0;
};

struct Scene {
    std::vector<Pass> passes;
    double length = 0.0;
};

// Six people, alternating direction and height, 8 s in view and 11 s apart, each missed for a third of a second at a
// different point of its way (one of them right at the line) and seen only weakly for 0.8 s at another;
// two cars drive the other way while people are in view.
Scene scene() {
    Scene s;
    for (int i = 0; i < 6; ++i) {
        Pass p;
        p.start = 1.0 + 11.0 * i;
        p.duration = 8.0;
        p.rightward = i % 2 == 0;
        p.y = i % 2 == 0 ? 0.3F : 0.45F;
        p.miss_from = 1.5 + 0.8 * i;  // 1.5 .. 5.5 s into an 8 s pass; ~4 s is the line
        p.miss_for = 0.35;
        p.weak_from = 6.0 - 0.8 * i;  // 6.0 .. 2.0 s
        p.weak_for = 0.8;
        s.passes.push_back(p);
    }
    for (const int i : {1, 4}) {
        Pass car;
        car.start = 1.0 + 11.0 * i + 4.0;  // crosses 2 s after the person, who is still in view
        car.duration = 4.5;
        car.rightward = i % 2 == 0;
        car.y = 0.7F;
        car.w = 0.2F;
        car.h = 0.12F;
        car.class_id = kCar;
        car.label = "car";
        s.passes.push_back(car);
    }
    s.length = 1.0 + 11.0 * 6;
    return s;
}

// What the detector reports at `t`: every object more than a sliver inside the frame and not being
// missed, with its box clipped to the frame, a little jitter, and a weak score while it is seen weakly.
std::vector<Detection> detect(const Scene& scene, double t, std::mt19937& random) {
    std::uniform_real_distribution<float> jitter(-0.008F, 0.008F);
    std::vector<Detection> out;
    for (const Pass& p : scene.passes) {
        const double into = t - p.start;
        if (into < 0.0 || into > p.duration) continue;
        if (into >= p.miss_from && into < p.miss_from + p.miss_for) continue;
        const float travelled = static_cast<float>(into / p.duration) * (1.0F + p.w);
        const float x1 = p.rightward ? travelled - p.w : 1.0F - travelled;
        const float cx1 = std::max(x1, 0.0F) + jitter(random);
        const float cx2 = std::min(x1 + p.w, 1.0F) + jitter(random);
        if (cx2 - cx1 < 0.015F) continue;
        const bool weak = into >= p.weak_from && into < p.weak_from + p.weak_for;
        const float score = weak ? 0.35F : 0.9F;
        out.push_back(Detection{p.label, {cx1, p.y + jitter(random), cx2, p.y + p.h + jitter(random)}, score, p.class_id});
    }
    return out;
}

Rule person_rule(std::int64_t id, Zone zone) {
    Rule r;
    r.id = id;
    r.name = "rule " + std::to_string(id);
    r.what = What::Labels{{"person"}};
    r.zone = std::move(zone);
    r.condition = Condition::Appears{};
    return r;
}

struct Outcome {
    int appears = 0;
    int crossings = 0;
    int any_crossings = 0;
    // Crossing firings whose "at once" count is not the number of objects that crossed on that pass.
    int wrong_counts = 0;
    std::set<std::uint32_t> person_tracks;
};

// Runs the scene at `rate` analyses a second; with `load`, each gap between analysed frames is drawn
// at random from 0.6 to 1.8 intervals (a pipeline that keeps falling behind and catching up).
Outcome run(const Scene& s, float rate, bool load, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> gap(0.6, 1.8);
    std::uniform_real_distribution<double> jitter(-0.01, 0.01);
    Tracker tracker = create_tracker(0.5F, rate);
    RuleStateTable states;
    const std::vector<Rule> rules{
        person_rule(1, Zone::Area{{{0.25F, 0.0F}, {0.75F, 0.0F}, {0.75F, 1.0F}, {0.25F, 1.0F}}}),
        person_rule(2, Zone::Line{{0.5F, 0.0F}, {0.5F, 1.0F}, LineDirection::Either}),
        [] {
            Rule any = person_rule(3, Zone::Line{{0.5F, 0.0F}, {0.5F, 1.0F}, LineDirection::Either});
            any.what = What::Any{};
            return any;
        }(),
    };
    Outcome o;
    const double interval = 1.0 / static_cast<double>(rate);
    for (double t = 0.0; t < s.length; t += load ? interval * gap(random) : interval) {
        const double frame_time = t + (load ? 0.0 : jitter(random));
        const Clock::time_point now =
            Clock::time_point{} + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(frame_time));
        const auto& tracks = update_tracks(tracker, detect(s, frame_time, random), now);
        for (const Track& tr : tracks) {
            if (tr.state == TrackState::Confirmed && tr.label == "person") o.person_tracks.insert(tr.id);
        }
        const std::vector<RuleFiring> firings = evaluate_rules(states, rules, tracks, now, true, 600, 0);
        const auto crossed_together = std::count_if(firings.begin(), firings.end(), [](const RuleFiring& f) {
            return f.rule_id == 3 && f.kind == EventKind::Crossed;
        });
        for (const RuleFiring& f : firings) {
            if (f.rule_id == 1 && f.kind == EventKind::Appears) ++o.appears;
            if (f.rule_id == 2 && f.kind == EventKind::Crossed) ++o.crossings;
            if (f.rule_id == 3 && f.kind == EventKind::Crossed) {
                ++o.any_crossings;
                if (f.count != static_cast<std::uint32_t>(crossed_together)) ++o.wrong_counts;
            }
        }
    }
    return o;
}

TEST(PassCounting, OneTrackOneAppearsAndOneCrossingPerPass) {
    const Scene s = scene();
    for (const float rate : {1.0F, 2.0F, 3.0F, 5.0F, 10.0F, 15.0F}) {
        for (const bool load : {false, true}) {
            for (const std::uint32_t seed : {1U, 2U, 3U}) {
                SCOPED_TRACE("rate " + std::to_string(rate) + (load ? " under load" : " steady") + " seed " +
                             std::to_string(seed));
                const Outcome o = run(s, rate, load, seed);
                // Every object crosses the line once (the "any" rule sees the two cars too); a crossing
                // counts the objects that crossed with it, not every object in view (a car and a person
                // are in view together).
                const auto summary = [](std::size_t tracks, int appears, int crossings, int any, int wrong_counts) {
                    return "person tracks " + std::to_string(tracks) + ", appears " + std::to_string(appears) +
                           ", crossings " + std::to_string(crossings) + ", any crossings " + std::to_string(any) +
                           ", wrong counts " + std::to_string(wrong_counts);
                };
                EXPECT_EQ(summary(o.person_tracks.size(), o.appears, o.crossings, o.any_crossings, o.wrong_counts),
                          summary(6, 6, 6, 8, 0));
            }
        }
    }
}

// A person walks up to the middle line at 0.1 to 0.3 frame widths a second, stops abruptly with the
// centre of its box on the line for 2 s and walks back the way it came: it never changed sides, so no
// crossing fires, at any rate. The tracker's smoothed box runs on past the stop by more than the dead
// band; where the person was seen stays on the line.
TEST(PassCounting, StoppingOnTheLineAndTurningBackNeverCrosses) {
    for (const float rate : {1.0F, 2.0F, 3.0F, 5.0F, 10.0F, 15.0F}) {
        for (const float speed : {0.1F, 0.2F, 0.3F}) {
            SCOPED_TRACE("rate " + std::to_string(rate) + ", speed " + std::to_string(speed));
            Tracker tracker = create_tracker(0.5F, rate);
            RuleStateTable states;
            const std::vector<Rule> rules{
                person_rule(2, Zone::Line{{0.5F, 0.0F}, {0.5F, 1.0F}, LineDirection::Either})};
            const float w = 0.06F;
            const double walk = 0.5 / static_cast<double>(speed);  // seconds until the centre is on the line
            int crossings = 0;
            std::set<std::uint32_t> confirmed;
            for (double t = 0.0; t < 2.0 * walk + 2.0; t += 1.0 / static_cast<double>(rate)) {
                const double out = t < walk ? t : t < walk + 2.0 ? walk : 2.0 * walk + 2.0 - t;
                const float x1 = static_cast<float>(out) * speed - w / 2.0F;
                std::vector<Detection> detections;
                if (x1 + w > 0.01F)
                    detections.push_back(Detection{"person", {std::max(x1, 0.0F), 0.3F, x1 + w, 0.6F}, 0.9F, kPerson});
                const Clock::time_point now =
                    Clock::time_point{} + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(t));
                const auto& tracks = update_tracks(tracker, detections, now);
                for (const Track& tr : tracks) {
                    if (tr.state == TrackState::Confirmed) confirmed.insert(tr.id);
                }
                for (const RuleFiring& f : evaluate_rules(states, rules, tracks, now, true, 600, 0)) {
                    if (f.kind == EventKind::Crossed) ++crossings;
                }
            }
            EXPECT_EQ(confirmed.size(), 1U);
            EXPECT_EQ(crossings, 0);
        }
    }
}

}  // namespace
}  // namespace vistrel
