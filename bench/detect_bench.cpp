// The detector's own cost per frame: scaling and normalising a frame into the model input (beside
// libswscale's bilinear scaler doing the same work), everything run_detector does around the
// inference session, and what the session's threads cost in CPU time between runs.

#include "detect/detector.hpp"
#include "detect/triangle_resize.hpp"

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <stdexcept>
#include <thread>
#include <ctime>
#include <vector>

namespace {

constexpr std::uint32_t kSide = 640;

std::vector<std::uint8_t> noise(std::uint32_t width, std::uint32_t height) {
    std::mt19937 rng(42);
    std::vector<std::uint8_t> px(std::size_t{width} * height * 3);
    for (auto& b : px) b = static_cast<std::uint8_t>(rng());
    return px;
}

void BM_TriangleResizeNormalise(benchmark::State& state) {
    const auto width = static_cast<std::uint32_t>(state.range(0));
    const auto height = static_cast<std::uint32_t>(state.range(1));
    const auto src = noise(width, height);
    std::vector<float> planar(std::size_t{3} * kSide * kSide);
    vistrel::TriangleResizer resizer;
    for (auto _ : state) {
        resizer.to_planar(src, width, height, kSide, kSide, vistrel::unit_tables(), planar);
        benchmark::DoNotOptimize(planar.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_TriangleResizeNormalise)->Args({960, 540})->Args({1920, 1080})->Unit(benchmark::kMillisecond);

struct SwsDeleter {
    void operator()(SwsContext* c) const { sws_freeContext(c); }
};

// libswscale's bilinear scaler to RGB24 at the model's side, then the same table lookup into the
// planar float input as ours: the comparison the resize targets are read against.
class SwscaleNormalise {
public:
    SwscaleNormalise(int width, int height)
        : ctx_(sws_getContext(width, height, AV_PIX_FMT_RGB24, kSide, kSide, AV_PIX_FMT_RGB24, SWS_BILINEAR,
                              nullptr, nullptr, nullptr)),
          width_(width),
          height_(height),
          rgb_(std::size_t{kSide} * kSide * 3) {}

    [[nodiscard]] bool ok() const { return ctx_ != nullptr; }

    void run(const std::vector<std::uint8_t>& src, std::vector<float>& planar) {
        const std::uint8_t* const src_planes[] = {src.data()};
        const int src_strides[] = {width_ * 3};
        std::uint8_t* const dst_planes[] = {rgb_.data()};
        const int dst_strides[] = {static_cast<int>(kSide * 3)};
        sws_scale(ctx_.get(), src_planes, src_strides, 0, height_, dst_planes, dst_strides);
        const auto& tables = vistrel::unit_tables();
        constexpr std::size_t plane = std::size_t{kSide} * kSide;
        for (std::size_t i = 0; i < plane; ++i) {
            planar[i] = tables[0][rgb_[i * 3]];
            planar[plane + i] = tables[1][rgb_[i * 3 + 1]];
            planar[2 * plane + i] = tables[2][rgb_[i * 3 + 2]];
        }
    }

private:
    std::unique_ptr<SwsContext, SwsDeleter> ctx_;
    int width_;
    int height_;
    std::vector<std::uint8_t> rgb_;
};

// libswscale's bilinear scaler to RGB24, then the same table lookup into the planar float input.
void BM_SwscaleBilinearNormalise(benchmark::State& state) {
    const auto width = static_cast<int>(state.range(0));
    const auto height = static_cast<int>(state.range(1));
    const auto src = noise(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
    SwscaleNormalise swscale(width, height);
    if (!swscale.ok()) {
        state.SkipWithError("sws_getContext failed");
        return;
    }
    std::vector<float> planar(std::size_t{3} * kSide * kSide);
    for (auto _ : state) {
        swscale.run(src, planar);
        benchmark::DoNotOptimize(planar.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_SwscaleBilinearNormalise)->Args({960, 540})->Args({1920, 1080})->Unit(benchmark::kMillisecond);

// libswscale straight to planar float RGB (GBRPF32), where this libswscale supports it; values are
// 0..1 already, so no table is needed, but the planes come out in G, B, R order.
void BM_SwscaleBilinearToFloat(benchmark::State& state) {
    const auto width = static_cast<int>(state.range(0));
    const auto height = static_cast<int>(state.range(1));
    if (sws_isSupportedOutput(AV_PIX_FMT_GBRPF32LE) == 0) {
        state.SkipWithError("GBRPF32 output not supported by this libswscale");
        return;
    }
    const auto src = noise(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
    std::unique_ptr<SwsContext, SwsDeleter> ctx(sws_getContext(width, height, AV_PIX_FMT_RGB24, kSide, kSide,
                                                                AV_PIX_FMT_GBRPF32LE, SWS_BILINEAR, nullptr, nullptr,
                                                                nullptr));
    if (!ctx) {
        state.SkipWithError("sws_getContext failed");
        return;
    }
    std::vector<float> planar(std::size_t{3} * kSide * kSide);
    constexpr std::size_t plane = std::size_t{kSide} * kSide;
    const std::uint8_t* const src_planes[] = {src.data()};
    const int src_strides[] = {width * 3};
    // G, B, R planes.
    std::uint8_t* const dst_planes[] = {reinterpret_cast<std::uint8_t*>(planar.data() + plane),
                                        reinterpret_cast<std::uint8_t*>(planar.data() + 2 * plane),
                                        reinterpret_cast<std::uint8_t*>(planar.data())};
    const int dst_strides[] = {static_cast<int>(kSide * 4), static_cast<int>(kSide * 4), static_cast<int>(kSide * 4)};
    for (auto _ : state) {
        sws_scale(ctx.get(), src_planes, src_strides, 0, height, dst_planes, dst_strides);
        benchmark::DoNotOptimize(planar.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_SwscaleBilinearToFloat)->Args({960, 540})->Args({1920, 1080})->Unit(benchmark::kMillisecond);

double thread_cpu_ms() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Ours (best instructions), ours on the x86-64 baseline, and libswscale's bilinear scaler followed by
// the same normalisation, taking turns on the same input, so the machine's load drifts alike over all
// three. Each turn is charged its thread's CPU time, which a busy machine disturbs far less than wall
// time; the ratios are what the targets are read from.
void BM_ResizeTakingTurns(benchmark::State& state) {
    const auto width = static_cast<int>(state.range(0));
    const auto height = static_cast<int>(state.range(1));
    const auto src = noise(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
    SwscaleNormalise swscale(width, height);
    if (!swscale.ok()) {
        state.SkipWithError("sws_getContext failed");
        return;
    }
    std::vector<float> planar(std::size_t{3} * kSide * kSide);
    const auto& tables = vistrel::unit_tables();
    vistrel::TriangleResizer best;
    vistrel::TriangleResizer baseline(vistrel::ResizeInstructions::Baseline);
    const auto w = static_cast<std::uint32_t>(width);
    const auto h = static_cast<std::uint32_t>(height);
    std::array<double, 3> cpu{};
    for (auto _ : state) {
        double t0 = thread_cpu_ms();
        best.to_planar(src, w, h, kSide, kSide, tables, planar);
        benchmark::DoNotOptimize(planar.data());
        double t1 = thread_cpu_ms();
        cpu[0] += t1 - t0;
        baseline.to_planar(src, w, h, kSide, kSide, tables, planar);
        benchmark::DoNotOptimize(planar.data());
        t0 = thread_cpu_ms();
        cpu[1] += t0 - t1;
        swscale.run(src, planar);
        benchmark::DoNotOptimize(planar.data());
        cpu[2] += thread_cpu_ms() - t0;
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["ours_cpu_ms"] = cpu[0] / n;
    state.counters["baseline_cpu_ms"] = cpu[1] / n;
    state.counters["swscale_cpu_ms"] = cpu[2] / n;
    state.counters["ours_vs_swscale"] = cpu[0] / cpu[2];
    state.counters["ours_vs_baseline"] = cpu[0] / cpu[1];
    state.counters["avx2"] = best.uses_avx2() ? 1 : 0;
}
BENCHMARK(BM_ResizeTakingTurns)->Args({960, 540})->Args({1920, 1080})->Unit(benchmark::kMillisecond)->MinTime(2.0);

std::filesystem::path fixture_dir() {
    if (const char* env = std::getenv("VISTREL_FIXTURES"); env != nullptr && *env != '\0') return env;
    return VISTREL_FIXTURE_DIR;
}

// run_detector on a 960 x 540 frame, against the session's own Run on the same input: the difference
// is what the detector adds (frame check, resize and normalise, tensor, output checks, decoding).
void BM_DetectorOverhead(benchmark::State& state) {
    auto made = vistrel::create_detector(fixture_dir(), vistrel::Model::Standard, vistrel::Processor::Cpu, 640, 1);
    if (!made) {
        state.SkipWithError(made.error().text().c_str());
        return;
    }
    vistrel::Detector& detector = *made;
    vistrel::SourceFrame frame;
    frame.width = 960;
    frame.height = 540;
    frame.pixels = std::make_shared<const std::vector<std::uint8_t>>(noise(960, 540));

    const auto memory = Ort::MemoryInfo::CreateCpu(OrtDeviceAllocator, OrtMemTypeCPU);
    const std::array<std::int64_t, 4> shape{1, 3, kSide, kSide};
    const char* input_name = "pixel_values";
    const std::array<const char*, 2> output_names{"logits", "pred_boxes"};

    using Clock = std::chrono::steady_clock;
    Clock::duration detector_total{};
    Clock::duration session_total{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        auto found = vistrel::run_detector(detector, frame, 0.1F);
        const auto t1 = Clock::now();
        benchmark::DoNotOptimize(found);
        Ort::Value tensor = Ort::Value::CreateTensor<float>(memory, detector.input.data(), detector.input.size(),
                                                            shape.data(), shape.size());
        const auto t2 = Clock::now();
        auto outputs = detector.session.session->Run(Ort::RunOptions{nullptr}, &input_name, &tensor, 1,
                                                    output_names.data(), output_names.size());
        const auto t3 = Clock::now();
        benchmark::DoNotOptimize(outputs);
        detector_total += t1 - t0;
        session_total += t3 - t2;
    }
    const auto ms = [&](Clock::duration d) {
        return std::chrono::duration<double, std::milli>(d).count() / static_cast<double>(state.iterations());
    };
    state.counters["frame_ms"] = ms(detector_total);
    state.counters["session_ms"] = ms(session_total);
    state.counters["overhead_ms"] = ms(detector_total) - ms(session_total);
}
BENCHMARK(BM_DetectorOverhead)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// The detector's steps on one frame, each between its own timers (thread CPU time, which the
// machine's load disturbs far less than wall time): resize and normalise, the session's run, and
// the output checks with decoding. "outside_cpu_ms" is all the detector adds to the session.
void BM_DetectorSteps(benchmark::State& state) {
    const auto width = static_cast<std::uint32_t>(state.range(0));
    const auto height = static_cast<std::uint32_t>(state.range(1));
    auto made = vistrel::create_detector(fixture_dir(), vistrel::Model::Standard, vistrel::Processor::Cpu, 640, 1);
    if (!made) {
        state.SkipWithError(made.error().text().c_str());
        return;
    }
    vistrel::Detector& detector = *made;
    const auto pixels = noise(width, height);
    const std::array<const char*, 2> output_names{"logits", "pred_boxes"};
    std::array<double, 3> cpu{};
    for (auto _ : state) {
        const double t0 = thread_cpu_ms();
        detector.resizer.to_planar(pixels, width, height, detector.size, detector.size, vistrel::unit_tables(),
                                   detector.input);
        const double t1 = thread_cpu_ms();
        auto outputs = vistrel::run_planar_image(detector.session, detector.input, detector.size, "pixel_values",
                                                 output_names);
        const double t2 = thread_cpu_ms();
        auto logits = vistrel::float_output(outputs[0], output_names[0], 3);
        auto boxes = vistrel::float_output(outputs[1], output_names[1], 0);
        if (!logits || !boxes) {
            state.SkipWithError("model outputs");
            return;
        }
        const auto queries = static_cast<std::size_t>(logits->dims[1]);
        const auto classes = static_cast<std::size_t>(logits->dims[2]);
        auto found = vistrel::decode_detections(logits->data, boxes->data, queries, classes, detector.class_names,
                                                0.1F, std::nullopt);
        benchmark::DoNotOptimize(found);
        const double t3 = thread_cpu_ms();
        cpu[0] += t1 - t0;
        cpu[1] += t2 - t1;
        cpu[2] += t3 - t2;
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["resize_cpu_ms"] = cpu[0] / n;
    state.counters["session_cpu_ms"] = cpu[1] / n;
    state.counters["decode_cpu_ms"] = cpu[2] / n;
    state.counters["outside_cpu_ms"] = (cpu[0] + cpu[2]) / n;
}
BENCHMARK(BM_DetectorSteps)->Args({960, 540})->Args({1920, 1080})->Unit(benchmark::kMillisecond)->MinTime(2.0);

double process_cpu_ms() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// The detector's session at a monitoring cadence (5 runs a second), with the runtime's default
// spinning threads beside ours, which block between runs. The two sides alternate run by run on the
// same input, and each run is charged the whole process's CPU time until the next run starts: what
// spinning costs lands in the pause after the run. VISTREL_BENCH_MODEL picks another fixture model
// file (the nano or small capacity detector).
void BM_SessionSpinning(benchmark::State& state) {
    const auto threads = static_cast<std::uint32_t>(state.range(0));
    const char* model_env = std::getenv("VISTREL_BENCH_MODEL");
    const std::filesystem::path model =
        fixture_dir() / (model_env != nullptr && *model_env != '\0' ? model_env : "detector_coco_s.onnx");
    auto blocking = vistrel::build_session(model, threads, false);
    if (!blocking) {
        state.SkipWithError(blocking.error().text().c_str());
        return;
    }
    Ort::SessionOptions spin_options;
    spin_options.SetGraphOptimizationLevel(static_cast<GraphOptimizationLevel>(vistrel::kOrtEnableLayout));
    spin_options.SetIntraOpNumThreads(static_cast<int>(threads));
    Ort::Session spinning(vistrel::ort_env(), model.c_str(), spin_options);

    std::vector<float> input(std::size_t{3} * kSide * kSide, 0.5F);
    const auto memory = Ort::MemoryInfo::CreateCpu(OrtDeviceAllocator, OrtMemTypeCPU);
    const std::array<std::int64_t, 4> shape{1, 3, kSide, kSide};
    const char* input_name = "pixel_values";
    const std::array<const char*, 2> output_names{"logits", "pred_boxes"};
    using Clock = std::chrono::steady_clock;
    constexpr auto period = std::chrono::milliseconds(200);

    struct Side {
        double cpu_ms = 0;
        double wall_ms = 0;
        int runs = 0;
    };
    std::array<Side, 2> sides{};  // 0: spinning, 1: blocking
    std::array<Ort::Session*, 2> sessions{&spinning, &*blocking};
    for (Ort::Session* s : sessions) {  // the first run of each is slow
        Ort::Value tensor = Ort::Value::CreateTensor<float>(memory, input.data(), input.size(), shape.data(), 4);
        (void)s->Run(Ort::RunOptions{nullptr}, &input_name, &tensor, 1, output_names.data(), 2);
    }
    std::this_thread::sleep_for(period);
    for (auto _ : state) {
        for (std::size_t side = 0; side < 2; ++side) {
            const auto start = Clock::now();
            const double cpu_start = process_cpu_ms();
            Ort::Value tensor = Ort::Value::CreateTensor<float>(memory, input.data(), input.size(), shape.data(), 4);
            auto outputs = sessions[side]->Run(Ort::RunOptions{nullptr}, &input_name, &tensor, 1,
                                               output_names.data(), 2);
            benchmark::DoNotOptimize(outputs);
            const auto done = Clock::now();
            std::this_thread::sleep_until(start + period);
            sides[side].cpu_ms += process_cpu_ms() - cpu_start;
            sides[side].wall_ms += std::chrono::duration<double, std::milli>(done - start).count();
            ++sides[side].runs;
        }
    }
    const auto per_run = [](double total, int runs) { return runs > 0 ? total / runs : 0.0; };
    state.counters["spin_cpu_ms"] = per_run(sides[0].cpu_ms, sides[0].runs);
    state.counters["spin_wall_ms"] = per_run(sides[0].wall_ms, sides[0].runs);
    state.counters["block_cpu_ms"] = per_run(sides[1].cpu_ms, sides[1].runs);
    state.counters["block_wall_ms"] = per_run(sides[1].wall_ms, sides[1].runs);
    state.counters["cpu_block_vs_spin"] = sides[0].cpu_ms > 0 ? sides[1].cpu_ms / sides[0].cpu_ms : 0.0;
    state.counters["wall_block_vs_spin"] = sides[0].wall_ms > 0 ? sides[1].wall_ms / sides[0].wall_ms : 0.0;
}
BENCHMARK(BM_SessionSpinning)->Arg(1)->Arg(2)->Arg(4)->Iterations(15)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
