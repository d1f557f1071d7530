// Event store speed: inserts on one connection, event queries and a purge on a store of 1,000,000
// events.
//
// The 1,000,000-event file is built once (one transaction) and kept in the build folder
// (VISTREL_BENCH_CACHE, or bench-cache beside the program's build tree); benchmarks that change the
// store work on a copy of it.

#include "bench_cache.hpp"
#include "db/event_store.hpp"

#include <benchmark/benchmark.h>
#include <fmt/core.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace vistrel;
using namespace vistrel::db;
using vistrel::bench::cache_dir;

constexpr std::int64_t TOTAL_EVENTS = 1'000'000;
constexpr std::int64_t DAYS = 100;  // 10,000 events a day
constexpr std::int64_t PER_DAY = TOTAL_EVENTS / DAYS;
constexpr std::int64_t FIRST_TS = 1'700'000'000;  // midnight UTC of day 0 is FIRST_TS - FIRST_TS % 86400
constexpr const char* LABELS[] = {"person", "car", "dog", "cat", "truck", "bicycle", "bird", "bus", "motorcycle", "boat"};
// Bump when the generated content changes, so a stale cache is not reused.
constexpr int DATA_VERSION = 1;

fs::path big_store_path() { return cache_dir() / fmt::format("events-1m-v{}.db", DATA_VERSION); }

StoreConnection open_or_throw(const fs::path& path) {
    auto conn = open_event_store(path);
    if (!conn) throw std::runtime_error(conn.error().text());
    return std::move(*conn);
}

std::string day_text(std::int64_t day) {
    // Day 0 is 2023-11-15; the text only has to be a well-formed, distinct date per day.
    const std::time_t t = FIRST_TS + day * 86400;
    std::tm utc{};
    ::gmtime_r(&t, &utc);
    char buf[16];
    std::strftime(buf, sizeof buf, "%Y-%m-%d", &utc);
    return buf;
}

NewEvent event_at(std::int64_t n) {
    const std::int64_t day = n / PER_DAY;
    const std::int64_t second = (n % PER_DAY) * 86400 / PER_DAY;
    NewEvent e;
    e.time = fmt::format("{}T{:02}:{:02}:{:02}", day_text(day), second / 3600, second / 60 % 60, second % 60);
    e.ts = FIRST_TS + day * 86400 + second;
    e.source_id = 1 + n % 8;
    e.source_name = fmt::format("Camera {}", e.source_id);
    e.rule_id = 1 + n % 32;
    e.rule_name = fmt::format("Rule {}", e.rule_id);
    e.kind = "appears";
    e.label = LABELS[static_cast<std::size_t>((n * 7 + n / 3) % 10)];
    e.track_id = static_cast<std::uint32_t>(n % 5000);
    e.score = 0.5F + static_cast<float>(n % 50) / 100.0F;
    e.count = 1;
    e.bbox = Box{0.1F, 0.2F, 0.35F, 0.6F};  // stored as [0.1,0.2,0.35,0.6]
    return e;
}

// Builds the 1,000,000-event store when it is not cached yet: one transaction, every event with a
// snapshot, every tenth with a clip (set the way the action workers and clip recorder set them).
const fs::path& big_store() {
    static const fs::path path = [] {
        const fs::path p = big_store_path();
        if (fs::exists(p)) return p;
        fs::create_directories(p.parent_path());
        const fs::path tmp = p.string() + ".building";
        fs::remove(tmp);
        const auto start = std::chrono::steady_clock::now();
        {
            auto conn = open_or_throw(tmp);
            auto tx = conn.begin_write();
            if (!tx) throw std::runtime_error(tx.error().text());
            // One statement prepared for all rows (insert_event prepares per call, which would make
            // the build several times slower); the values are the ones insert_event binds.
            auto insert = conn.prepare(
                "INSERT INTO events (time, ts, source_id, source_name, rule_id, rule_name, kind, label, track_id, "
                "score, count, bbox, throttled) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, 0)");
            if (!insert) throw std::runtime_error(insert.error().text());
            for (std::int64_t n = 0; n < TOTAL_EVENTS; ++n) {
                const NewEvent e = event_at(n);
                (void)insert->bind_text(1, e.time);
                (void)insert->bind_i64(2, e.ts);
                (void)insert->bind_i64(3, e.source_id);
                (void)insert->bind_text(4, e.source_name);
                (void)insert->bind_i64(5, e.rule_id);
                (void)insert->bind_text(6, e.rule_name);
                (void)insert->bind_text(7, e.kind);
                (void)insert->bind_text(8, e.label);
                (void)insert->bind_i64(9, *e.track_id);
                (void)insert->bind_f64(10, static_cast<double>(e.score));
                (void)insert->bind_i64(11, e.count);
                (void)insert->bind_text(12, "[0.1,0.2,0.35,0.6]");
                if (auto r = insert->run(); !r) throw std::runtime_error(r.error().text());
                insert->reset();
            }
            // Event n has id n + 1 in a fresh file.
            auto files = conn.prepare(
                "UPDATE events SET snapshot = printf('/captures/%d/%d.jpg', (id - 1) / ?1, id), "
                "clip = CASE WHEN (id - 1) % 10 = 0 THEN printf('/captures/%d/%d.mp4', (id - 1) / ?1, id) END");
            if (!files) throw std::runtime_error(files.error().text());
            (void)files->bind_i64(1, PER_DAY);
            if (auto r = files->run(); !r) throw std::runtime_error(r.error().text());
            if (auto r = tx->commit(); !r) throw std::runtime_error(r.error().text());
            if (auto r = conn.execute_batch("PRAGMA wal_checkpoint(TRUNCATE)"); !r) {
                throw std::runtime_error(r.error().text());
            }
        }
        fs::rename(tmp, p);
        fs::remove(tmp.string() + "-wal");
        fs::remove(tmp.string() + "-shm");
        const auto secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        fmt::print(stderr, "built {} ({} events) in {:.1f} s\n", p.string(), TOTAL_EVENTS, secs);
        return p;
    }();
    return path;
}

fs::path scratch_file(const char* name) {
    const fs::path dir = cache_dir() / fmt::format("scratch-{}", ::getpid());
    fs::create_directories(dir);
    return dir / name;
}

void remove_store(const fs::path& path) {
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(path.string() + suffix);
}

// Events inserted one by one, each its own autocommitted statement, as the pipeline does.
void BM_InsertEvent(benchmark::State& state) {
    const fs::path path = scratch_file("insert.db");
    remove_store(path);
    auto conn = open_or_throw(path);
    std::int64_t n = 0;
    for (auto _ : state) {
        auto id = insert_event(conn, event_at(n++));
        if (!id) {
            state.SkipWithError(id.error().text().c_str());
            break;
        }
        benchmark::DoNotOptimize(*id);
    }
    state.SetItemsProcessed(state.iterations());
    remove_store(path);
}
BENCHMARK(BM_InsertEvent)->MinTime(2.0)->UseRealTime();

void run_query(benchmark::State& state, const EventFilter& filter, std::size_t expect_at_least) {
    auto conn = open_or_throw(big_store());
    for (auto _ : state) {
        auto events = query_events(conn, filter);
        if (!events || events->size() < expect_at_least) {
            state.SkipWithError(events ? "too few events" : events.error().text().c_str());
            break;
        }
        benchmark::DoNotOptimize(events->data());
    }
}

// The events page as it opens: the newest 200.
void BM_QueryNewestPage(benchmark::State& state) { run_query(state, EventFilter{}, 200); }
BENCHMARK(BM_QueryNewestPage)->Unit(benchmark::kMillisecond);

// One further page deep into the history (paging by id).
void BM_QueryPageBeforeId(benchmark::State& state) {
    EventFilter filter;
    filter.before_id = TOTAL_EVENTS / 2;
    run_query(state, filter, 200);
}
BENCHMARK(BM_QueryPageBeforeId)->Unit(benchmark::kMillisecond);

// Label and day, for the newest day, a middle day and the oldest day (the query walks ids downwards
// from the newest, so an older day costs more).
void BM_QueryLabelDay(benchmark::State& state) {
    EventFilter filter;
    filter.label = "Dog";
    filter.day = day_text(state.range(0));
    filter.limit = 200;
    run_query(state, filter, 200);
}
BENCHMARK(BM_QueryLabelDay)->Arg(DAYS - 1)->Arg(DAYS / 2)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_QuerySource(benchmark::State& state) {
    EventFilter filter;
    filter.source_id = 3;
    run_query(state, filter, 200);
}
BENCHMARK(BM_QuerySource)->Unit(benchmark::kMillisecond);

// The oldest 100,000 events purged from the 1,000,000-event store (a fresh copy each time).
void BM_Purge100k(benchmark::State& state) {
    const fs::path path = scratch_file("purge.db");
    const std::int64_t cutoff = event_at(100'000).ts;
    for (auto _ : state) {
        state.PauseTiming();
        remove_store(path);
        fs::copy_file(big_store(), path);
        auto conn = open_or_throw(path);
        state.ResumeTiming();
        auto paths = purge_events_before(conn, cutoff);
        state.PauseTiming();
        if (!paths) {
            state.SkipWithError(paths.error().text().c_str());
            break;
        }
        // Every purged event had its own snapshot, and every tenth its own clip.
        if (paths->size() != 110'000) {
            state.SkipWithError(fmt::format("{} paths", paths->size()).c_str());
            break;
        }
        state.ResumeTiming();
    }
    remove_store(path);
}
BENCHMARK(BM_Purge100k)->Iterations(3)->Unit(benchmark::kMillisecond);

// Deleting one event from the 1,000,000-event store: its files are checked against every event.
void BM_DeleteOneEvent(benchmark::State& state) {
    const fs::path path = scratch_file("delete.db");
    remove_store(path);
    fs::copy_file(big_store(), path);
    auto conn = open_or_throw(path);
    std::int64_t id = TOTAL_EVENTS;
    for (auto _ : state) {
        const std::int64_t ids[] = {id--};
        auto paths = delete_event_rows(conn, ids);
        if (!paths) {
            state.SkipWithError(paths.error().text().c_str());
            break;
        }
    }
    remove_store(path);
}
BENCHMARK(BM_DeleteOneEvent)->Iterations(20)->Unit(benchmark::kMillisecond);

void BM_EventStats(benchmark::State& state) {
    auto conn = open_or_throw(big_store());
    for (auto _ : state) {
        auto stats = event_stats(conn);
        if (!stats) {
            state.SkipWithError(stats.error().text().c_str());
            break;
        }
        benchmark::DoNotOptimize(stats->events);
    }
}
BENCHMARK(BM_EventStats)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    fs::remove_all(cache_dir() / fmt::format("scratch-{}", ::getpid()), ec);
    return 0;
}
