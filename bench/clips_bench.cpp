// Clips: what the pipeline thread pays per preview frame for the history and the clip being recorded,
// how fast the video tool turns a clip into MP4 next to the clip's own length, and how much memory a
// clip of the longest length holds.
//
// Frames are 960×540 JPEGs at quality 70 of a textured scene with a moving square (the previews a
// camera source sends), 10 a second.

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "allocation_counter.hpp"
#include "clips/clip_encoder.hpp"
#include "clips/clip_recorder.hpp"
#include "clips/clip_test_support.hpp"
#include "pipeline/pending_clips.hpp"
#include "platform/process.hpp"

namespace {

using namespace std::chrono_literals;
using namespace vistrel;

constexpr std::uint32_t kWidth = 960;
constexpr std::uint32_t kHeight = 540;
constexpr std::int64_t kStepMs = 100;  // 10 fps

const std::vector<ClipFrame>& fifteen_seconds() {
    static const auto frames = testing::scene_frames(kWidth, kHeight, 150, kStepMs);
    return frames;
}

std::filesystem::path ffmpeg() {
    auto tool = platform::ffmpeg_program();
    if (!tool) throw std::runtime_error("no ffmpeg");
    return *tool;
}

double children_cpu_seconds() {
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// One 15-second clip (150 frames) encoded with one codec; "x_clip_length" is the encode (wall) time as
// a share of the clip's own length, "tool_cpu_s" the CPU time the tool used per clip (all its threads),
// which a busy machine does not inflate.
void BM_EncodeClip(benchmark::State& state, std::string_view codec) {
    const auto& frames = fifteen_seconds();
    const auto tool = ffmpeg();
    const auto output = std::filesystem::temp_directory_path() /
                        ("vistrel-clips-bench-" + std::to_string(::getpid()) + "-" + std::string(codec) + ".mp4");
    double total = 0;
    std::uintmax_t bytes = 0;
    const double cpu_before = children_cpu_seconds();
    for (auto _ : state) {
        const auto started = std::chrono::steady_clock::now();
        auto encoded = encode_clip_with(tool, frames, output, codec);
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        if (!encoded) {
            state.SkipWithError(encoded.error().c_str());
            break;
        }
        bytes = std::filesystem::file_size(output);
    }
    std::filesystem::remove(output);
    const double clip_seconds = static_cast<double>(frames.size()) * kStepMs / 1000.0;
    state.counters["x_clip_length"] = total / static_cast<double>(state.iterations()) / clip_seconds;
    state.counters["tool_cpu_s"] = (children_cpu_seconds() - cpu_before) / static_cast<double>(state.iterations());
    state.counters["mp4_kB"] = static_cast<double>(bytes) / 1000.0;
}
BENCHMARK_CAPTURE(BM_EncodeClip, libx264, "libx264")->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK_CAPTURE(BM_EncodeClip, mpeg4, "mpeg4")->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// push_pre_record + push_clip_frame for one preview while a clip records (a finished clip is handed to
// a launcher that drops it, so no encoding runs here), with the bytes allocated per frame: a JPEG is
// about 30 kB, so anything near that would be a copy.
void BM_PushFrame(benchmark::State& state) {
    const auto& frames = fifteen_seconds();
    ClipRecorder recorder{"ffmpeg", {.launch = [](std::function<void()>) -> std::expected<void, platform::Error> {
                                         return {};
                                     }}};
    PreRecordBuffer buffer;
    std::int64_t ms = 0;
    std::size_t i = 0;
    std::vector<PendingClip> pending;
    const auto allocated_before = bench::allocated_bytes();
    for (auto _ : state) {
        const ClipFrame frame{frames[i].jpeg, testing::clip_at_ms(ms)};
        push_pre_record(buffer, frame);
        push_clip_frame(recorder, frame);
        if (!recorder.active()) {
            state.PauseTiming();
            pending.clear();
            pending.push_back({1, request_clip(recorder, buffer, 10s, 1000s, "/tmp/none.mp4", frame.time)});
            state.ResumeTiming();
        }
        ms += kStepMs;
        i = (i + 1) % frames.size();
    }
    state.counters["alloc_bytes_per_frame"] =
        static_cast<double>(bench::allocated_bytes() - allocated_before) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_PushFrame);

// The memory a clip of the longest length holds: 120 s at 10 fps, every frame its own JPEG.
void BM_LongestClipMemory(benchmark::State& state) {
    std::size_t bytes = 0;
    for (auto _ : state) {
        bytes = 0;
        for (std::uint32_t i = 0; i < 1200; ++i) bytes += testing::scene_jpeg(kWidth, kHeight, i)->size();
    }
    state.counters["clip_MB"] = static_cast<double>(bytes) / 1e6;
    state.counters["jpeg_kB"] = static_cast<double>(bytes) / 1200.0 / 1000.0;
}
BENCHMARK(BM_LongestClipMemory)->Unit(benchmark::kSecond)->Iterations(1);

// The memory of the longest history a source keeps (30 s of lead-in at 10 previews a second), at
// 960x540 and at 1080p.
void BM_LongestHistoryMemory(benchmark::State& state) {
    const auto width = static_cast<std::uint32_t>(state.range(0));
    const auto height = static_cast<std::uint32_t>(state.range(1));
    constexpr std::uint32_t kFrames = 300;
    std::size_t bytes = 0;
    for (auto _ : state) {
        bytes = 0;
        for (std::uint32_t i = 0; i < kFrames; ++i) bytes += testing::scene_jpeg(width, height, i)->size();
    }
    state.counters["history_MB"] = static_cast<double>(bytes) / 1e6;
    state.counters["jpeg_kB"] = static_cast<double>(bytes) / kFrames / 1000.0;
}
BENCHMARK(BM_LongestHistoryMemory)->Args({960, 540})->Args({1920, 1080})->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
