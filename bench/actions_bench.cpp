// The action runner's costs: offering a job while every worker is busy, log-only jobs through three
// workers, one annotated snapshot at 960 × 540, a webhook to a loopback server, starting a program.

#include "actions/action_kinds.hpp"
#include "actions/action_runner.hpp"
#include "actions/snapshot.hpp"
#include "platform/log.hpp"
#include "platform/signals.hpp"

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace {

using namespace vistrel;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A scratch folder for one benchmark, removed afterwards.
struct Scratch {
    std::filesystem::path path;
    Scratch() {
        std::string pattern = (std::filesystem::temp_directory_path() / "vistrel-actions-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
        path = pattern;
    }
    ~Scratch() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
};

EventInfo bench_event(std::uint32_t width, std::uint32_t height) {
    EventInfo e;
    e.event_id = 42;
    e.time = "2026-03-01T08:05:09";
    e.source = "Garage";
    e.rule = "Front door";
    e.kind = "appears";
    e.label = "person";
    e.score = 0.93F;
    e.count = 1;
    e.track_id = 3;
    e.bbox = Box{0.4F, 0.3F, 0.6F, 0.9F};
    SourceFrame frame;
    frame.width = width;
    frame.height = height;
    // Smooth gradients with a few hard-edged blocks and light noise, closer to a camera picture than
    // random bytes (which no camera sends and which JPEG codes at its slowest).
    std::vector<std::uint8_t> pixels(std::size_t{width} * height * 3);
    std::uint32_t noise = 12345;
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            noise = noise * 1103515245U + 12345U;
            const std::uint32_t grain = (noise >> 16) & 7U;
            const bool block = ((x / 97) + (y / 61)) % 5 == 0;
            const std::size_t at = (std::size_t{y} * width + x) * 3;
            pixels[at] = static_cast<std::uint8_t>((block ? 200U : x * 255U / width) + grain / 2);
            pixels[at + 1] = static_cast<std::uint8_t>((block ? 60U : y * 255U / height) + grain / 2);
            pixels[at + 2] = static_cast<std::uint8_t>(((x + y) / 8U) % 128U + grain);
        }
    }
    frame.pixels = std::make_shared<const std::vector<std::uint8_t>>(std::move(pixels));
    e.frame = frame;
    for (std::uint32_t i = 1; i <= 5; ++i) {
        Track t;
        t.id = i;
        const float x = 0.15F * static_cast<float>(i);
        t.box = {x, 0.2F, x + 0.1F, 0.6F};
        e.tracks.push_back(t);
    }
    return e;
}

void report_percentiles(benchmark::State& state, std::vector<double>& micros) {
    if (micros.empty()) return;
    std::sort(micros.begin(), micros.end());
    state.counters["p50_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[micros.size() * 99 / 100];
    state.counters["max_us"] = micros.back();
}

// Offers 64 jobs while all three workers are held by a notifier that does not return, then empties
// the queue outside the timing; each offer is timed on its own.
void BM_EnqueueWhileWorkersBusy(benchmark::State& state) {
    Scratch scratch;
    // Shared with the callbacks: detached workers may still be leaving them after this returns.
    struct Hold {
        std::mutex mutex;
        std::condition_variable changed;
        int held = 0;
        bool open = false;
    };
    auto hold = std::make_shared<Hold>();
    auto runner = *start_action_runner(
        scratch.path,
        [hold](const ActionNotification&) -> std::optional<std::string> {
            std::unique_lock lock(hold->mutex);
            ++hold->held;
            hold->changed.notify_all();
            hold->changed.wait(lock, [&] { return hold->open; });
            return std::nullopt;
        },
        {});
    EventInfo held_event;
    for (int i = 0; i < 3; ++i) enqueue_actions(*runner, {Action::Notify{}}, held_event);
    {
        std::unique_lock lock(hold->mutex);
        hold->changed.wait(lock, [&] { return hold->held == 3; });
    }
    const EventInfo event = bench_event(64, 36);
    const std::vector<Action> actions{Action::Notify{}, Action::Log{"a.csv", LogFormat::Csv}, Action::Clip{}};
    std::vector<double> micros;
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<std::pair<std::vector<Action>, EventInfo>> jobs(kActionQueueCapacity, {actions, event});
        state.ResumeTiming();
        for (auto& [a, e] : jobs) {
            const auto start = Clock::now();
            const bool queued = enqueue_actions(*runner, std::move(a), std::move(e));
            micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
            if (!queued) state.SkipWithError("queue refused a job");
        }
        state.PauseTiming();
        for (std::size_t i = 0; i < kActionQueueCapacity; ++i) (void)runner->queue().pop();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kActionQueueCapacity));
    report_percentiles(state, micros);
    std::lock_guard lock(hold->mutex);
    hold->open = true;
    hold->changed.notify_all();
}
BENCHMARK(BM_EnqueueWhileWorkersBusy)->Unit(benchmark::kMicrosecond);

// Log-only jobs (one csv line each) through the three workers, from offer to result.
void BM_LogOnlyJobs(benchmark::State& state) {
    Scratch scratch;
    log::silence();
    constexpr int kJobs = 2000;
    struct Done {
        std::mutex mutex;
        std::condition_variable changed;
        int count = 0;
    };
    auto done = std::make_shared<Done>();
    auto runner = *start_action_runner(scratch.path, {}, [done](const ActionResults&) {
        std::lock_guard lock(done->mutex);
        ++done->count;
        done->changed.notify_all();
    });
    EventInfo event = bench_event(2, 2);
    event.frame.reset();
    for (auto _ : state) {
        {
            std::lock_guard lock(done->mutex);
            done->count = 0;
        }
        for (int i = 0; i < kJobs; ++i) {
            while (!enqueue_actions(*runner, {Action::Log{"events.csv", LogFormat::Csv}}, event)) std::this_thread::yield();
        }
        std::unique_lock lock(done->mutex);
        done->changed.wait(lock, [&] { return done->count == kJobs; });
    }
    state.SetItemsProcessed(state.iterations() * kJobs);
    log::to_stderr();
}
BENCHMARK(BM_LogOnlyJobs)->Unit(benchmark::kMillisecond)->UseRealTime();

// One job with a snapshot action: copy, five tracks and a box drawn, JPEG at quality 85, written.
void BM_SnapshotJob960x540(benchmark::State& state) {
    Scratch scratch;
    ActionContext context{scratch.path, {}, {}};
    const EventInfo event = bench_event(960, 540);
    for (auto _ : state) {
        run_event_actions(context, {{Action::Snapshot{}}, event, {}, {}});
    }
}
BENCHMARK(BM_SnapshotJob960x540)->Unit(benchmark::kMillisecond);

// A webhook POST to a server on 127.0.0.1 that answers 204.
void BM_LocalWebhook(benchmark::State& state) {
    httplib::Server server;
    server.Post("/hook", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread thread([&] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(1ms);
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/hook";
    const EventInfo event = bench_event(2, 2);
    std::vector<double> micros;
    Scratch scratch;
    ActionContext context{scratch.path, {}, {}};
    const std::optional<std::filesystem::path> none;
    for (auto _ : state) {
        std::vector<ActionOutcome> outcomes;
        ActionJobState job{context, event, none, outcomes};
        const auto start = Clock::now();
        run_action(job, Action::Webhook{url, false, {{"X-Token", "abc"}}}, none);
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        if (outcomes.empty() || !outcomes[0].ok) state.SkipWithError("webhook failed");
    }
    report_percentiles(state, micros);
    server.stop();
    thread.join();
}
BENCHMARK(BM_LocalWebhook)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Starting a program (argv, no shell, event JSON on its standard input) until the action returns.
void BM_ProgramStart(benchmark::State& state) {
    // A program that is gone before its input is written must give EPIPE, as in our programs.
    platform::ignore_sigpipe();
    Scratch scratch;
    ActionContext context{scratch.path, {}, {}};
    const EventInfo event = bench_event(2, 2);
    const std::optional<std::filesystem::path> none;
    std::vector<double> micros;
    for (auto _ : state) {
        std::vector<ActionOutcome> outcomes;
        ActionJobState job{context, event, none, outcomes};
        const auto start = Clock::now();
        run_action(job, Action::Program{"/bin/true", {"{label}", "{score}"}}, none);
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        if (outcomes.empty() || !outcomes[0].ok) state.SkipWithError("program failed");
    }
    report_percentiles(state, micros);
}
BENCHMARK(BM_ProgramStart)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
