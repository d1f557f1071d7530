// The motion gate's per-frame cost; it should not depend on the frame size.

#include "motion/motion_gate.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

namespace {

vistrel::SourceFrame noise_frame(std::uint32_t width, std::uint32_t height, unsigned seed) {
    std::mt19937 rng(seed);
    auto px = std::make_shared<std::vector<std::uint8_t>>(std::size_t{width} * height * 3);
    for (auto& b : *px) b = static_cast<std::uint8_t>(rng());
    vistrel::SourceFrame f;
    f.width = width;
    f.height = height;
    f.pixels = std::move(px);
    return f;
}

void BM_CheckMotion(benchmark::State& state) {
    const auto width = static_cast<std::uint32_t>(state.range(0));
    const auto height = static_cast<std::uint32_t>(state.range(1));
    // Two different frames alternate, so every check counts changes and passes the frame on.
    const vistrel::SourceFrame frames[2] = {noise_frame(width, height, 1), noise_frame(width, height, 2)};
    vistrel::MotionGate gate = vistrel::create_motion_gate(std::chrono::seconds(2), 3.0F);
    auto now = std::chrono::steady_clock::time_point{};
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(vistrel::check_motion(gate, frames[i], false, now += std::chrono::milliseconds(40)));
        i ^= 1U;
    }
}
BENCHMARK(BM_CheckMotion)->Args({960, 540})->Args({1920, 1080})->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
