// What one running source costs outside the detector's model: an analysed frame (motion gate, tracks,
// rules, preview), a preview-only frame, recording one event, and stopping a pipeline; all at 960 × 540.
//
// BM_SecondDetector: a second detector of a model in use, loading its own session or sharing.
// With --capacity it runs 1, 4, 6 and 10 sources with a detector of a real one's cost, once with one
// inference session per source and once with the sessions shared as the desktop program shares
// them (see run_capacity), and times how soon a second source analyses its first frame (see
// run_second_start). With --source-runs it also plays generated 30 s videos through real pipelines
// side by side:
//   1. four sources at 5 fps (paced): CPU seconds per source per second of video outside run_detector
//      and outside ffmpeg, peak memory per source, and whether any analysed frame was dropped;
//   2. the analysed rate at fps 5, 1, 2.5 and 15, paced (wall clock) and unpaced (frame time).
//
//   build/release/bench/pipeline_bench --benchmark_filter=NONE --capacity

#include "process_memory.hpp"
#include "actions/action_runner.hpp"
#include "db/event_store.hpp"
#include "detect/detector.hpp"
#include "detect/session_cache.hpp"
#include "motion/motion_gate.hpp"
#include "pipeline/event_recording.hpp"
#include "pipeline/pipeline_handle.hpp"
#include "pipeline/pipeline_loop.hpp"

#include <benchmark/benchmark.h>
#include <fmt/core.h>
#include <fmt/ranges.h>

#include "../telemetry/test_server.hpp"

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace vistrel;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr std::uint32_t kWidth = 960;
constexpr std::uint32_t kHeight = 540;

fs::path scratch(const std::string& name) {
    const fs::path dir = fs::temp_directory_path() / fmt::format("vistrel-pipeline-bench-{}-{}", ::getpid(), name);
    fs::create_directories(dir);
    return dir;
}

// A dark frame with five coloured boxes, shifted by `step` pixels.
SourceFrame boxes_frame(std::uint32_t step, std::uint64_t seq) {
    std::vector<std::uint8_t> px(std::size_t{kWidth} * kHeight * 3, 16);
    for (std::uint32_t b = 0; b < 5; ++b) {
        const std::uint32_t x0 = 40 + b * 180 + step % 40;
        const std::uint32_t y0 = 60 + b * 80;
        for (std::uint32_t y = y0; y < y0 + 80; ++y) {
            for (std::uint32_t x = x0; x < x0 + 100; ++x) {
                std::uint8_t* p = px.data() + (std::size_t{y} * kWidth + x) * 3;
                p[0] = b % 2 == 0 ? 255 : 0;
                p[1] = b == 2 ? 255 : 0;
                p[2] = b % 2 == 1 ? 255 : 0;
            }
        }
    }
    SourceFrame f;
    f.seq = seq;
    f.width = kWidth;
    f.height = kHeight;
    f.captured_at = std::chrono::steady_clock::now();
    f.pixels = std::make_shared<const std::vector<std::uint8_t>>(std::move(px));
    return f;
}

// The five boxes of boxes_frame as the detector would report them.
std::vector<Detection> boxes_detections(std::uint32_t step) {
    std::vector<Detection> out;
    for (std::uint32_t b = 0; b < 5; ++b) {
        const float x0 = static_cast<float>(40 + b * 180 + step % 40) / kWidth;
        const float y0 = static_cast<float>(60 + b * 80) / kHeight;
        out.push_back({b % 2 == 0 ? "person" : "car", {x0, y0, x0 + 100.0F / kWidth, y0 + 80.0F / kHeight}, 0.9F,
                       static_cast<std::uint16_t>(b % 2 == 0 ? 0 : 2)});
    }
    return out;
}

// Ten rules of every condition that watches tracks, none with actions.
std::vector<Rule> ten_rules() {
    std::vector<Rule> rules;
    for (std::int64_t i = 0; i < 10; ++i) {
        Rule r;
        r.id = i + 1;
        r.name = fmt::format("rule {}", i);
        r.what = i % 2 == 0 ? What{What::Labels{{"person"}}} : What{What::Any{}};
        switch (i % 5) {
            case 0: r.condition = Condition::Appears{}; break;
            case 1: r.condition = Condition::Stays{30.0F}; break;
            case 2: r.condition = Condition::Count{6}; break;
            case 3: r.condition = Condition::Leaves{}; break;
            default:
                r.condition = Condition::Appears{};
                r.zone = Zone::Line{{0.5F, 0.0F}, {0.5F, 1.0F}, LineDirection::Either};
        }
        if (i >= 5) r.zone = Zone::Area{{{0.0F, 0.0F}, {0.6F, 0.0F}, {0.6F, 1.0F}, {0.0F, 1.0F}}};
        rules.push_back(std::move(r));
    }
    return rules;
}

class NullObserver : public PipelineObserver {
public:
    void on_preview(PreviewFrame) override {}
    void on_phase(std::int64_t, SourcePhase) override {}
    void on_event_new(std::int64_t, std::int64_t) override {}
    void on_event_updated(std::int64_t, std::int64_t, std::optional<std::string>) override {}
};

// A loop with the fixture detector and a store in a scratch folder, driven step by step.
struct LoopRig {
    explicit LoopRig(const std::string& name) : dir(scratch(name)) {
        config.source_id = 1;
        config.source_name = "bench";
        config.kind = SourceKind::Webcam{"bench"};
        config.config.fps = 5.0F;
        config.rules = ten_rules();
        config.models_folder = VISTREL_FIXTURE_DIR;
        config.db_path = dir / "vistrel.db";
        config.storage_dir = dir;
        shared.rules = config.rules;
        auto store = db::open_event_store(config.db_path);
        auto detector = create_detector(config.models_folder, Model::Standard, Processor::Cpu, 320, 1);
        if (!store || !detector) throw std::runtime_error("bench setup failed");
        loop.emplace(config, observer, nullptr, shared,
                     PipelineLoop::Parts{std::move(*store), std::move(*detector), std::nullopt, std::nullopt},
                     FrameClock::now());
    }
    ~LoopRig() {
        loop.reset();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    fs::path dir;
    PipelineConfig config;
    NullObserver observer;
    PipelineShared shared;
    std::optional<PipelineLoop> loop;
};

void BM_AnalysedFrameOutsideDetector(benchmark::State& state) {
    LoopRig rig("analysed");
    MotionGate gate = create_motion_gate(2s, 3.0F);
    std::vector<SourceFrame> frames;
    for (std::uint32_t i = 0; i < 8; ++i) frames.push_back(boxes_frame(i * 5, i + 1));
    FrameTime t = FrameClock::now();
    std::uint32_t i = 0;
    for (auto _ : state) {
        t += 200ms;
        const std::uint32_t k = i % 8;
        const SourceFrame& frame = frames[k];
        benchmark::DoNotOptimize(check_motion(gate, frame, true, t));
        rig.loop->analyse(frame, t, boxes_detections(k * 5), true);
        rig.loop->send_preview(frame, t);
        ++i;
    }
    state.counters["tracks"] = static_cast<double>(rig.loop->tracker().tracks.size());
}
BENCHMARK(BM_AnalysedFrameOutsideDetector)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();

void BM_PreviewOnlyFrame(benchmark::State& state) {
    LoopRig rig("preview");
    const SourceFrame frame = boxes_frame(0, 1);
    FrameTime t = FrameClock::now();
    for (auto _ : state) {
        t += 100ms;
        rig.shared.put_newest_frame(frame);
        rig.loop->send_preview(frame, t);
    }
}
BENCHMARK(BM_PreviewOnlyFrame)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();

void BM_RecordOneEvent(benchmark::State& state) {
    const fs::path dir = scratch("record");
    {
        auto store = db::open_event_store(dir / "vistrel.db");
        PipelineConfig config;
        config.source_id = 1;
        config.source_name = "bench";
        config.storage_dir = dir;
        NullObserver observer;
        PipelineStats stats;
        auto runner = start_action_runner(dir, {}, [](const ActionResults&) {});
        Rule rule;
        rule.id = 1;
        rule.name = "bench rule";
        const std::vector<Rule> rules{rule};
        const std::vector<Track> tracks(5);
        RecordingContext context{*store, config, observer, runner->get(), nullptr, stats};
        RuleFiring firing{"bench rule", "person", 3, EventKind::Appears, 1, std::nullopt, Box{0.1F, 0.1F, 0.2F, 0.2F},
                          0.9F, 1, false};
        BoundedQueue<ActionJob>& queue = (*runner)->queue();
        for (auto _ : state) {
            record_event(context, {firing}, std::nullopt, tracks, rules, FrameClock::now());
            // The workers take each job in well under a millisecond, but a tight loop of inserts
            // outruns them; a full queue would drop jobs and log a warning for every one. Let them
            // catch up outside the timing.
            if (queue.size() >= kActionQueueCapacity / 2) {
                state.PauseTiming();
                while (queue.size() > 0) std::this_thread::sleep_for(1ms);
                state.ResumeTiming();
            }
        }
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
}
BENCHMARK(BM_RecordOneEvent)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly();

// A second detector of the model a first one already uses, as a second source's start makes it (the
// nano-class capacity model at 640, with the threads the shell gives a second source on this
// machine): loading its own session (0) or taking the first one's from the cache (1). The warm-up run
// is included in both.
void BM_SecondDetector(benchmark::State& state) {
    const bool shared = state.range(0) == 1;
    const fs::path models = fs::path(VISTREL_FIXTURE_DIR) / "capacity" / "nano";
    const unsigned processors = std::max(1U, std::thread::hardware_concurrency());
    SessionCache cache;
    auto first = create_detector(models, Model::Standard, Processor::Cpu, 640, std::clamp(processors, 2U, 8U), &cache);
    if (!first) {
        state.SkipWithError(first.error().text().c_str());
        return;
    }
    const std::uint32_t threads = std::clamp(processors / 2, 2U, 8U);
    for (auto _ : state) {
        auto second = create_detector(models, Model::Standard, Processor::Cpu, 640, threads, shared ? &cache : nullptr);
        if (!second) {
            state.SkipWithError(second.error().text().c_str());
            break;
        }
        benchmark::DoNotOptimize(second->input.data());
    }
    state.counters["loads"] = static_cast<double>(cache.loads());
}
BENCHMARK(BM_SecondDetector)->ArgName("shared")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// Remembers the phases and previews of the pipelines it watches.
class WatchingObserver : public PipelineObserver {
public:
    void on_preview(PreviewFrame frame) override {
        // Previews come on the pipeline's own thread: its CPU so far (loop, capture hand-over and the
        // runs of the detector it makes).
        timespec thread_cpu{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &thread_cpu);
        const std::lock_guard lock(mutex_);
        auto& s = sources_[frame.source_id];
        ++s.previews;
        s.thread_cpu = static_cast<double>(thread_cpu.tv_sec) + static_cast<double>(thread_cpu.tv_nsec) / 1e9;
        if (frame.stats.analysed > s.last.analysed) {
            s.detector_ms += static_cast<double>(frame.stats.detect_ms);
            const auto now = std::chrono::steady_clock::now();
            if (!s.first_analysed_at) s.first_analysed_at = now;
            // From the second analysis on: the first one waits for the detector's first real run.
            if (!s.first_analysis && frame.stats.analysed >= 2) {
                s.first_analysis = std::make_pair(now, frame.stats.analysed);
            }
            s.last_analysis = std::make_pair(now, frame.stats.analysed);
        }
        s.last = frame.stats;
    }
    void on_phase(std::int64_t id, SourcePhase phase) override {
        {
            const std::lock_guard lock(mutex_);
            if (std::holds_alternative<SourcePhase::Source>(phase.value)) {
                if (!sources_[id].status_seen) sources_[id].first_status_at = std::chrono::steady_clock::now();
                sources_[id].status_seen = true;
            }
            if (const auto* stopped = std::get_if<SourcePhase::Stopped>(&phase.value)) {
                sources_[id].stopped = true;
                sources_[id].reason = stopped->reason;
            }
            if (const auto* error = std::get_if<SourcePhase::Error>(&phase.value)) sources_[id].reason = error->message;
        }
        changed_.notify_all();
    }
    void on_event_new(std::int64_t, std::int64_t) override {}
    void on_event_updated(std::int64_t, std::int64_t, std::optional<std::string>) override {}

    struct Source {
        PipelineStats last;
        double detector_ms = 0;
        // When the count of analysed frames was first and last seen to grow, and the count then.
        std::optional<std::pair<std::chrono::steady_clock::time_point, std::uint64_t>> first_analysis, last_analysis;
        std::optional<std::chrono::steady_clock::time_point> first_analysed_at;
        // The first capture status: the models are loaded and the video tool started.
        std::optional<std::chrono::steady_clock::time_point> first_status_at;
        // CPU seconds of the pipeline thread up to its last preview.
        double thread_cpu = 0;
        bool status_seen = false;
        bool stopped = false;
        std::string reason;
        std::uint64_t previews = 0;
    };
    template <class F>
    void wait(F done) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, 120s, [&] { return done(sources_); });
    }
    // Previews do not wake `wait`; this polls for a condition on them.
    template <class F>
    bool poll(F done, std::chrono::seconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            {
                const std::lock_guard lock(mutex_);
                if (done(sources_)) return true;
            }
            std::this_thread::sleep_for(2ms);
        }
        return false;
    }
    std::map<std::int64_t, Source> sources() {
        const std::lock_guard lock(mutex_);
        return sources_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::int64_t, Source> sources_;
};

PipelineConfig source_config(std::int64_t id, SourceKind kind, float fps, const fs::path& dir) {
    PipelineConfig c;
    c.source_id = id;
    c.source_name = fmt::format("source {}", id);
    c.kind = std::move(kind);
    c.config.fps = fps;
    c.config.width = kWidth;
    c.config.size = 320;
    c.config.processor = Processor::Cpu;
    c.rules = ten_rules();
    c.models_folder = VISTREL_FIXTURE_DIR;
    c.db_path = dir / "vistrel.db";
    c.storage_dir = dir;
    c.detector_threads = 1;
    return c;
}

void BM_StopToJoin(benchmark::State& state) {
    const fs::path dir = scratch("stop");
    for (auto _ : state) {
        auto observer = std::make_shared<WatchingObserver>();
        auto handle = spawn_pipeline(
            source_config(1, SourceKind::Stream{telemetry::testing::refused_base() + "/live"}, 5.0F, dir),
            observer, nullptr, std::nullopt);
        observer->wait([](const auto& s) { return s.contains(1) && s.at(1).status_seen; });
        std::this_thread::sleep_for(50ms);
        const auto start = std::chrono::steady_clock::now();
        stop_pipeline(*handle);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
}
BENCHMARK(BM_StopToJoin)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

// --- Whole sources ---------------------------------------------------------------------------------

// 30 s at 30 fps, 960 × 540, a red box sweeping across: lossless, made once per run. 30 fps divides
// evenly into both capture rates (10 and 15), so the capture neither repeats nor unevenly drops frames.
fs::path make_video(const fs::path& dir) {
    const fs::path path = dir / "sweep_960x540.mkv";
    const std::string command = fmt::format(
        "ffmpeg -nostdin -v error -y -f lavfi -i color=c=0x101010:s=960x540:r=30:d=30 -f lavfi "
        "-i color=c=red:s=192x108:r=30:d=30 -filter_complex \"[0][1]overlay=x='mod(t*96,768)':y=216:format=rgb,"
        "format=bgr0\" -c:v ffv1 '{}'",
        path.string());
    if (std::system(command.c_str()) != 0) throw std::runtime_error("cannot make the bench video");
    return path;
}

double cpu_seconds(int who = RUSAGE_SELF) {
    rusage usage{};
    ::getrusage(who, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The video tool's processes count once they have ended and been waited for, which a pipeline does
// before it reports "stopped".
double children_cpu_seconds() { return cpu_seconds(RUSAGE_CHILDREN); }

// Process CPU seconds of one run_detector on a 960 × 540 frame with one thread, the way every source
// here runs it (averaged over 30 runs while nothing else of ours runs).
double detector_cpu_seconds() {
    auto detector = create_detector(VISTREL_FIXTURE_DIR, Model::Standard, Processor::Cpu, 320, 1);
    if (!detector) throw std::runtime_error("bench detector");
    const SourceFrame frame = boxes_frame(0, 1);
    const double before = cpu_seconds();
    for (int i = 0; i < 30; ++i) benchmark::DoNotOptimize(run_detector(*detector, frame, 0.1F));
    return (cpu_seconds() - before) / 30;
}


using vistrel::bench::status_kib;

void run_sources(const fs::path& video, const std::vector<std::pair<float, bool>>& sources, bool report_cost) {
    const double detector_cpu_alone = report_cost ? detector_cpu_seconds() : 0.0;
    const fs::path dir = scratch("sources");
    // The store exists before any source starts, as in the desktop program: several connections that
    // create a fresh file's schema at the same moment can find it locked.
    if (!db::open_event_store(dir / "vistrel.db")) throw std::runtime_error("bench store");
    auto observer = std::make_shared<WatchingObserver>();
    const long rss_before = status_kib("VmRSS:");
    const double cpu_before = cpu_seconds();
    const auto wall_before = std::chrono::steady_clock::now();
    std::vector<PipelineHandle> handles;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        const auto [fps, realtime] = sources[i];
        auto handle = spawn_pipeline(source_config(static_cast<std::int64_t>(i + 1),
                                                   SourceKind::File{video.string(), realtime}, fps, dir),
                                     observer, nullptr, std::nullopt);
        handles.push_back(std::move(*handle));
    }
    observer->wait([&](const auto& s) {
        if (s.size() < sources.size()) return false;
        for (const auto& [id, source] : s) {
            if (!source.stopped) return false;
        }
        return true;
    });
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_before).count();
    const double cpu = cpu_seconds() - cpu_before;
    const long peak = status_kib("VmHWM:");
    handles.clear();

    // The detector's runs as the loops timed them while they ran (one intra-op thread, so a run is
    // all on the pipeline thread and its time is that thread's CPU unless the core was taken away).
    double detector_s = 0;
    double detector_alone_s = 0;
    double pipeline_threads_s = 0;
    const auto results = observer->sources();
    for (std::size_t i = 0; i < sources.size(); ++i) {
        const auto& s = results.at(static_cast<std::int64_t>(i + 1));
        detector_s += s.detector_ms / 1000.0;
        detector_alone_s += static_cast<double>(s.last.analysed) * detector_cpu_alone;
        pipeline_threads_s += s.thread_cpu;
        const auto [fps, realtime] = sources[i];
        const PipelineRates rates = pipeline_rates(fps);
        // Paced: analysed frames per second of wall clock between the second and the last analysis.
        // Unpaced: per second of frame time (frames / capture rate).
        double rate = 0;
        if (realtime && s.first_analysis && s.last_analysis) {
            const double span = std::chrono::duration<double>(s.last_analysis->first - s.first_analysis->first).count();
            rate = static_cast<double>(s.last_analysis->second - s.first_analysis->second) / span;
        } else if (!realtime) {
            rate = static_cast<double>(s.last.analysed) / (static_cast<double>(s.last.frames) /
                                                           static_cast<double>(rates.capture_fps));
        }
        const double asked = static_cast<double>(rates.analysis_fps);
        fmt::print("  source {} fps {:>4} {:>8}: frames {:>4} analysed {:>4} (30 s x fps = {:.0f})  rate {:.3f}/s "
                   "({:+.1f} %)  analyzeFps {:.2f}  previews {}  ({})\n",
                   i + 1, fps, realtime ? "paced" : "unpaced", s.last.frames, s.last.analysed, 30.0 * asked, rate,
                   100.0 * (rate - asked) / asked, s.last.analyze_fps, s.previews, s.reason);
    }
    if (report_cost) {
        const double n = static_cast<double>(sources.size());
        fmt::print("  wall {:.1f} s, process CPU {:.2f} s, of which run_detector {:.2f} s timed in the loops "
                   "(pipeline threads {:.2f} s in all)\n",
                   wall, cpu, detector_s, pipeline_threads_s);
        fmt::print("  CPU outside run_detector and ffmpeg, measured in the loop: {:.4f} s per source per second of "
                   "video (pipeline threads alone {:.4f}; with the detector's cost measured apart, {:.1f} ms a run: {:.4f})\n",
                   (cpu - detector_s) / n / 30.0, (pipeline_threads_s - detector_s) / n / 30.0,
                   detector_cpu_alone * 1000, (cpu - detector_alone_s) / n / 30.0);
        fmt::print("  CPU with run_detector: {:.4f} s per source per second of video\n", cpu / n / 30.0);
        fmt::print("  peak memory: {:.1f} MiB above the start, {:.1f} MiB per source (process peak {:.1f} MiB)\n",
                   static_cast<double>(peak - rss_before) / 1024, static_cast<double>(peak - rss_before) / 1024 / n,
                   static_cast<double>(peak) / 1024);
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
}

// Capacity: how many sources one computer watches. N paced 960 x 540 file sources at 5 fps for 30 s,
// each with the nano-class capacity detector (a YOLO-shaped net of random weights, about 8.5 GFLOPs at
// 640) and the detector threads the shell would give it at start, clamp(processors / (running + 1),
// 2, 8), started one after the other as fast as the shell can. `shared`: the sources take their
// sessions from one cache, as the desktop program's do; otherwise each loads its own. Reports
// analysed frames against those due (start-up included), the CPU of the process and of the video
// tool's processes against the machine, and the peak memory.
struct CapacityFigures {
    double missed = 0;          // fraction of due frames not analysed
    double machine = 0;         // fraction of all processors used, process and video tool
    double memory_mib = 0;      // peak resident memory above the start, per source
};

CapacityFigures run_capacity(const fs::path& video, std::size_t n, bool shared) {
    const fs::path dir = scratch(fmt::format("capacity-{}", n));
    const unsigned processors = std::max(1U, std::thread::hardware_concurrency());
    if (!db::open_event_store(dir / "vistrel.db")) throw std::runtime_error("bench store");
    auto observer = std::make_shared<WatchingObserver>();
    auto sessions = shared ? std::make_shared<SessionCache>() : nullptr;
    {
        std::ofstream reset("/proc/self/clear_refs");
        reset << "5";  // the peak resident size starts again from the current one
    }
    const long rss_before = status_kib("VmRSS:");
    const double cpu_before = cpu_seconds();
    const double children_before = children_cpu_seconds();
    const auto wall_before = std::chrono::steady_clock::now();
    std::vector<PipelineHandle> handles;
    std::vector<std::uint64_t> threads;
    for (std::size_t i = 0; i < n; ++i) {
        PipelineConfig config =
            source_config(static_cast<std::int64_t>(i + 1), SourceKind::File{video.string(), true}, 5.0F, dir);
        config.models_folder = fs::path(VISTREL_FIXTURE_DIR) / "capacity" / "nano";
        config.config.size = 640;
        config.rules = {};
        config.detector_threads = std::clamp<std::uint64_t>(processors / (i + 1), 2, 8);
        config.sessions = sessions;
        threads.push_back(config.detector_threads);
        auto handle = spawn_pipeline(std::move(config), observer, nullptr, std::nullopt);
        handles.push_back(std::move(*handle));
    }
    observer->wait([&](const auto& s) {
        if (s.size() < n) return false;
        for (const auto& [id, source] : s) {
            if (!source.stopped) return false;
        }
        return true;
    });
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_before).count();
    const double cpu = cpu_seconds() - cpu_before;
    const long peak = status_kib("VmHWM:");
    handles.clear();
    const double children = children_cpu_seconds() - children_before;
    std::uint64_t analysed = 0;
    std::uint64_t frames = 0;
    double detector_ms = 0;
    for (const auto& [id, source] : observer->sources()) {
        analysed += source.last.analysed;
        frames += source.last.frames;
        detector_ms += source.detector_ms;
    }
    // The schedule analyses every other frame of a 10 fps capture: 30 s x 5 fps per source.
    const double due = 30.0 * 5.0 * static_cast<double>(n);
    CapacityFigures figures;
    figures.missed = std::max(0.0, 1.0 - static_cast<double>(analysed) / due);
    const double cores = (cpu + children) / wall;
    figures.machine = cores / processors;
    figures.memory_mib = static_cast<double>(peak - rss_before) / 1024 / static_cast<double>(n);
    fmt::print("  N {:>2} {}: threads {}  frames {}  analysed {} of {:.0f} due (missed {:.2f} %)  detector {:.0f} ms "
               "wall per run  CPU {:.2f} cores (process {:.2f}, video tool {:.2f}) = {:.0f} % of {}  "
               "{:.2f} sources per core  wall {:.1f} s  peak memory +{:.0f} MiB = {:.1f} MiB per source "
               "(process {:.0f} MiB)\n",
               n, shared ? "shared " : "own    ", fmt::join(threads, "/"), frames, analysed, due,
               100.0 * figures.missed, analysed > 0 ? detector_ms / static_cast<double>(analysed) : 0.0, cores,
               cpu / wall, children / wall, 100.0 * figures.machine, processors,
               cores > 0 ? static_cast<double>(n) / cores : 0.0, wall, static_cast<double>(peak - rss_before) / 1024,
               figures.memory_mib, static_cast<double>(peak) / 1024);
    std::fflush(stdout);
    std::error_code ec;
    fs::remove_all(dir, ec);
    return figures;
}

// Start to first analysed frame of a second source of the same model while a first one runs: with
// the sessions shared it loads nothing, otherwise it loads its own session.
std::pair<double, double> run_second_start(const fs::path& video, bool shared) {
    const fs::path dir = scratch("second-start");
    const unsigned processors = std::max(1U, std::thread::hardware_concurrency());
    if (!db::open_event_store(dir / "vistrel.db")) throw std::runtime_error("bench store");
    auto observer = std::make_shared<WatchingObserver>();
    auto sessions = shared ? std::make_shared<SessionCache>() : nullptr;
    const auto start = [&](std::int64_t id, std::size_t running) {
        PipelineConfig config = source_config(id, SourceKind::File{video.string(), true}, 5.0F, dir);
        config.models_folder = fs::path(VISTREL_FIXTURE_DIR) / "capacity" / "nano";
        config.config.size = 640;
        config.rules = {};
        config.detector_threads = std::clamp<std::uint64_t>(processors / (running + 1), 2, 8);
        config.sessions = sessions;
        auto handle = spawn_pipeline(std::move(config), observer, nullptr, std::nullopt);
        if (!handle) throw std::runtime_error(handle.error());
        return std::move(*handle);
    };
    const auto analysed = [&](std::int64_t id) {
        return observer->poll([id](const auto& s) { return s.contains(id) && s.at(id).first_analysed_at; }, 120s);
    };
    PipelineHandle first = start(1, 0);
    if (!analysed(1)) throw std::runtime_error("the first source never analysed a frame");
    const auto begin = std::chrono::steady_clock::now();
    PipelineHandle second = start(2, 1);
    if (!analysed(2)) throw std::runtime_error("the second source never analysed a frame");
    const auto second_source = observer->sources().at(2);
    const double seconds = std::chrono::duration<double>(*second_source.first_analysed_at - begin).count();
    const double loading =
        second_source.first_status_at ? std::chrono::duration<double>(*second_source.first_status_at - begin).count() : 0.0;
    stop_pipeline(second);
    stop_pipeline(first);
    std::error_code ec;
    fs::remove_all(dir, ec);
    return {seconds, loading};
}

}  // namespace

int main(int argc, char** argv) {
    bool source_runs = false;
    bool capacity = false;
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (std::string(argv[i]) == "--source-runs") {
            source_runs = true;
        } else if (std::string(argv[i]) == "--capacity") {
            capacity = true;
        } else {
            args.push_back(argv[i]);
        }
    }
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (!source_runs && !capacity) return 0;

    const fs::path dir = scratch("video");
    const fs::path video = make_video(dir);
    if (capacity) {
        fmt::print("\nSecond source of the same model, start to first analysed frame (alternating, 3 rounds):\n");
        std::vector<double> own_start;
        std::vector<double> shared_start;
        std::vector<double> own_loading;
        std::vector<double> shared_loading;
        for (int round = 0; round < 3; ++round) {
            const auto own = run_second_start(video, false);
            const auto shared = run_second_start(video, true);
            own_start.push_back(own.first);
            own_loading.push_back(own.second);
            shared_start.push_back(shared.first);
            shared_loading.push_back(shared.second);
        }
        fmt::print("  first analysed frame: own session {:.3f} s, shared session {:.3f} s (best of 3; rounds: own {:.3f}, "
                   "shared {:.3f})\n",
                   *std::min_element(own_start.begin(), own_start.end()),
                   *std::min_element(shared_start.begin(), shared_start.end()), fmt::join(own_start, " "),
                   fmt::join(shared_start, " "));
        fmt::print("  of which loading until the capture starts: own {:.3f}, shared {:.3f}\n",
                   fmt::join(own_loading, " "), fmt::join(shared_loading, " "));
        fmt::print("\nCapacity: N 960x540 file sources at 5 fps, paced, nano-class detector at 640, 30 s, one "
                   "session per source (own) and shared, alternating:\n");
        for (const std::size_t n : {1U, 4U, 6U, 10U}) {
            const CapacityFigures own = run_capacity(video, n, false);
            const CapacityFigures shared = run_capacity(video, n, true);
            fmt::print("  N {:>2} shared / own: memory per source x{:.2f}, share of the machine x{:.2f}\n", n,
                       own.memory_mib > 0 ? shared.memory_mib / own.memory_mib : 0.0,
                       own.machine > 0 ? shared.machine / own.machine : 0.0);
        }
        if (!source_runs) {
            std::error_code ec;
            fs::remove_all(dir, ec);
            return 0;
        }
    }
    fmt::print("\nFour 960x540 file sources at 5 fps, paced, side by side for 30 s:\n");
    run_sources(video, {{5.0F, true}, {5.0F, true}, {5.0F, true}, {5.0F, true}}, true);
    fmt::print("\nAnalysed rate, paced (30 s of wall clock):\n");
    run_sources(video, {{5.0F, true}, {1.0F, true}, {2.5F, true}, {15.0F, true}}, false);
    fmt::print("\nAnalysed rate, unpaced (30 s of frame time):\n");
    run_sources(video, {{5.0F, false}, {1.0F, false}, {2.5F, false}, {15.0F, false}}, false);
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
