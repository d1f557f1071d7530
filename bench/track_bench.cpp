// The tracker's per-frame cost with a busy scene: 50 tracks and 50 detections per update; and with
// objects too fast for box overlap, which the nearness stage pairs.

#include "allocation_counter.hpp"
#include "track/tracker.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <random>
#include <vector>

namespace {

using vistrel::Detection;

// 50 objects drifting slowly on a 10 × 5 grid, each with a little jitter; every frame sees all of them.
std::vector<std::vector<Detection>> scene(std::size_t objects, std::size_t frames) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> jitter(-0.002F, 0.002F);
    std::vector<std::vector<Detection>> out(frames);
    for (std::size_t f = 0; f < frames; ++f) {
        for (std::size_t i = 0; i < objects; ++i) {
            const float x = 0.02F + 0.095F * static_cast<float>(i % 10) + 0.0005F * static_cast<float>(f);
            const float y = 0.02F + 0.19F * static_cast<float>(i / 10);
            const float j = jitter(rng);
            out[f].push_back(Detection{"person", {x + j, y - j, x + 0.07F + j, y + 0.15F - j}, 0.8F, 0});
        }
    }
    return out;
}

void BM_TrackerUpdate(benchmark::State& state) {
    const auto objects = static_cast<std::size_t>(state.range(0));
    constexpr std::size_t kFrames = 64;
    const auto frames = scene(objects, kFrames);
    vistrel::Tracker tracker = vistrel::create_tracker(0.5F, 10.0F);
    auto now = std::chrono::steady_clock::time_point{};
    // Warm up so that every object has a confirmed track before timing.
    for (std::size_t f = 0; f < 5; ++f) {
        vistrel::update_tracks(tracker, frames[f], now += std::chrono::milliseconds(100));
    }
    std::size_t f = 0;
    const std::uint64_t allocations_before = vistrel::bench::allocation_count();
    for (auto _ : state) {
        const auto& tracks = vistrel::update_tracks(tracker, frames[f], now += std::chrono::milliseconds(100));
        benchmark::DoNotOptimize(tracks.data());
        f = (f + 1) % kFrames;
    }
    state.counters["tracks"] = static_cast<double>(tracker.tracks.size());
    state.counters["allocs/update"] = static_cast<double>(vistrel::bench::allocation_count() - allocations_before) /
                                      static_cast<double>(state.iterations());
}
BENCHMARK(BM_TrackerUpdate)->Arg(10)->Arg(50)->Unit(benchmark::kMicrosecond);

// Objects that move further than their own width between analysed frames (a low rate or a pipeline
// behind), at irregular gaps: box overlap never pairs them, so every update goes through the nearness
// stage. 20 objects on a 5 × 4 grid, each 0.04 wide, moving 0.06 a frame and wrapping.
void BM_TrackerUpdateFastObjects(benchmark::State& state) {
    constexpr std::size_t kObjects = 20;
    constexpr std::size_t kFrames = 64;
    std::vector<std::vector<Detection>> frames(kFrames);
    for (std::size_t f = 0; f < kFrames; ++f) {
        for (std::size_t i = 0; i < kObjects; ++i) {
            const float x = std::fmod(0.01F + 0.19F * static_cast<float>(i % 5) + 0.06F * static_cast<float>(f), 0.9F);
            const float y = 0.02F + 0.24F * static_cast<float>(i / 5);
            frames[f].push_back(Detection{"person", {x, y, x + 0.04F, y + 0.12F}, 0.8F, 0});
        }
    }
    vistrel::Tracker tracker = vistrel::create_tracker(0.5F, 2.0F);
    auto now = std::chrono::steady_clock::time_point{};
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> gap_ms(300, 900);
    std::size_t f = 0;
    const std::uint64_t allocations_before = vistrel::bench::allocation_count();
    for (auto _ : state) {
        const auto& tracks =
            vistrel::update_tracks(tracker, frames[f], now += std::chrono::milliseconds(gap_ms(rng)));
        benchmark::DoNotOptimize(tracks.data());
        f = (f + 1) % kFrames;
    }
    state.counters["tracks"] = static_cast<double>(tracker.tracks.size());
    state.counters["allocs/update"] = static_cast<double>(vistrel::bench::allocation_count() - allocations_before) /
                                      static_cast<double>(state.iterations());
}
BENCHMARK(BM_TrackerUpdateFastObjects)->Unit(benchmark::kMicrosecond);

// The solver alone on a dense square matrix of tracker-like costs.
void BM_AssignMinCost(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    std::mt19937 rng(9);
    std::uniform_real_distribution<float> unit(0.0F, 1.0F);
    std::vector<float> cost(n * n);
    for (float& c : cost) {
        c = unit(rng);
        if (c > 0.8F) c += vistrel::kOverLimitPenalty;
    }
    vistrel::AssignScratch scratch;
    std::vector<vistrel::Assignment> out;
    for (auto _ : state) {
        vistrel::assign_min_cost(cost, n, n, scratch, out);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_AssignMinCost)->Arg(50)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
