// Rule evaluation's per-pass cost with a busy source: 20 rules of every kind over 50 tracks.

#include "allocation_counter.hpp"
#include "rules/rule_evaluation.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace vistrel;

// Twenty rules cycling through the conditions and zones, half of them for one label.
std::vector<Rule> make_rules(std::size_t n) {
    const Zone area = Zone::Area{{{0.1F, 0.1F}, {0.6F, 0.15F}, {0.7F, 0.8F}, {0.3F, 0.9F}, {0.05F, 0.5F}}};
    const Zone line = Zone::Line{{0.5F, 0.05F}, {0.5F, 0.95F}, LineDirection::Either};
    std::vector<Rule> rules;
    for (std::size_t i = 0; i < n; ++i) {
        Rule r;
        r.id = static_cast<std::int64_t>(i + 1);
        r.name = "rule " + std::to_string(i + 1);
        if (i % 2 == 1) r.what = What::Labels{{"Person", "dog"}};
        // The cycle of seven and the label filter on odd indexes share no factor, so 14 rules
        // cover each case with and without labels: index 0 is a plain Appears, index 7 the same
        // with labels.
        switch (i % 7) {
        case 0: r.condition = Condition::Appears{}; break;
        case 1: r.condition = Condition::Appears{}; r.zone = area; break;
        case 2: r.condition = Condition::Appears{}; r.zone = line; break;
        case 3: r.condition = Condition::Stays{5.0F}; r.zone = area; break;
        case 4: r.condition = Condition::Count{10}; break;
        case 5: r.condition = Condition::Leaves{}; r.zone = area; break;
        default: r.condition = Condition::FeedLost{30.0F}; break;
        }
        // At the benchmark's 200 ms per pass this is 50 passes, as long as one drift cycle of the
        // tracks.
        r.cooldown_seconds = 10.0F;
        rules.push_back(std::move(r));
    }
    return rules;
}

// 50 confirmed objects on a 10 × 5 grid drifting right, so that some cross the line and the area's
// edges every few passes.
void move_tracks(std::vector<Track>& tracks, std::size_t pass) {
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        // The drift grows from 0 to 0.098 and jumps back every 50 passes. The fifth column's box,
        // for example, goes from 0.40–0.47 to 0.498–0.568 and so passes over the line at x = 0.5.
        const float x = 0.02F + 0.095F * static_cast<float>(i % 10) + 0.002F * static_cast<float>(pass % 50);
        const float y = 0.02F + 0.19F * static_cast<float>(i / 10);
        tracks[i].box = {x, y, x + 0.07F, y + 0.15F};
    }
}

void BM_EvaluateRules(benchmark::State& state) {
    const auto rules = make_rules(static_cast<std::size_t>(state.range(0)));
    std::vector<Track> tracks(static_cast<std::size_t>(state.range(1)));
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        tracks[i].id = static_cast<std::uint32_t>(i + 1);
        // With 50 tracks this gives 17 persons and 33 cars.
        tracks[i].label = i % 3 == 0 ? "person" : "car";
        tracks[i].state = TrackState::Confirmed;
        tracks[i].score = 0.7F;
        tracks[i].peak = 0.8F;
    }
    RuleStateTable states;
    // Time is simulated: each pass adds 200 ms however long it really takes, so the 5 s stay spans
    // 25 passes on any machine.
    auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    std::size_t pass = 0;
    // Warm up: every rule has met every track.
    for (; pass < 5; ++pass) {
        move_tracks(tracks, pass);
        (void)evaluate_rules(states, rules, tracks, now += std::chrono::milliseconds(200), true, 720, 2);
    }
    std::size_t firings = 0;
    // Read after the warm-up, so that setup and the first passes stay out of the per-pass figure.
    const std::uint64_t allocations_before = vistrel::bench::allocation_count();
    for (auto _ : state) {
        // Moving the tracks is inside the timed loop, and pass carries on from the warm-up so that
        // positions continue without a break.
        move_tracks(tracks, pass++);
        const auto out = evaluate_rules(states, rules, tracks, now += std::chrono::milliseconds(200), true, 720, 2);
        firings += out.size();
        benchmark::DoNotOptimize(out.data());
    }
    const auto iterations = static_cast<double>(state.iterations());
    state.counters["firings/pass"] = static_cast<double>(firings) / iterations;
    state.counters["allocs/pass"] = static_cast<double>(vistrel::bench::allocation_count() - allocations_before) / iterations;
}
// Arguments are rules, then tracks. With five rules only the first five cases of make_rules occur,
// so Leaves and FeedLost are absent from the smaller run.
BENCHMARK(BM_EvaluateRules)->Args({20, 50})->Args({5, 10})->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
