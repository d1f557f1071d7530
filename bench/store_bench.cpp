// Event store speed: inserts, event queries, deletes and a purge on a store of 1,000,000 events, and
// side by side in one run (A, B, A, B ... on the same store, the ratio A/B as a counter): statements
// prepared once per connection against prepared per call, and the file indexes' cost and gain.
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
#include <optional>
#include <stdexcept>
#include <string>
#include <ctime>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace vistrel;
using namespace vistrel::db;
using vistrel::bench::cache_dir;

constexpr std::int64_t kTotalEvents = 1'000'000;
constexpr std::int64_t kDays = 100;  // 10,000 events a day
constexpr std::int64_t kPerDay = kTotalEvents / kDays;
constexpr std::int64_t kFirstTs = 1'700'000'000;  // midnight UTC of day 0 is kFirstTs - kFirstTs % 86400
constexpr const char* kLabels[] = {"person", "car", "dog", "cat", "truck", "bicycle", "bird", "bus", "motorcycle", "boat"};
// Bump when the generated content changes, so a stale cache is not reused.
constexpr int kDataVersion = 2;

fs::path big_store_path() { return cache_dir() / fmt::format("events-1m-v{}.db", kDataVersion); }

// Opened as the desktop program opens the store (query indexes on).
StoreConnection open_or_throw(const fs::path& path, StoreOptions options = {.create_query_indexes = true}) {
    auto conn = open_event_store(path, options);
    if (!conn) throw std::runtime_error(conn.error().text());
    return std::move(*conn);
}

std::string day_text(std::int64_t day) {
    // Day 0 is 2023-11-15; the text only has to be a well-formed, distinct date per day.
    const std::time_t t = kFirstTs + day * 86400;
    std::tm utc{};
    ::gmtime_r(&t, &utc);
    char buf[16];
    std::strftime(buf, sizeof buf, "%Y-%m-%d", &utc);
    return buf;
}

EventRecord event_at(std::int64_t n) {
    const std::int64_t day = n / kPerDay;
    const std::int64_t second = (n % kPerDay) * 86400 / kPerDay;
    EventRecord e;
    e.time = fmt::format("{}T{:02}:{:02}:{:02}", day_text(day), second / 3600, second / 60 % 60, second % 60);
    e.ts = kFirstTs + day * 86400 + second;
    e.source_id = 1 + n % 8;
    e.source_name = fmt::format("Camera {}", e.source_id);
    e.rule_id = 1 + n % 32;
    e.rule_name = fmt::format("Rule {}", e.rule_id);
    e.kind = "appears";
    e.label = kLabels[static_cast<std::size_t>((n * 7 + n / 3) % 10)];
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
            // The indexes are built once the rows are in, which is faster than keeping them up to date.
            auto conn = open_or_throw(tmp, {});
            auto tx = conn.begin_write();
            if (!tx) throw std::runtime_error(tx.error().text());
            for (std::int64_t n = 0; n < kTotalEvents; ++n) {
                if (auto id = insert_event(conn, event_at(n)); !id) throw std::runtime_error(id.error().text());
            }
            // Event n has id n + 1 in a fresh file.
            auto files = conn.prepare(
                "UPDATE events SET snapshot = printf('/captures/%d/%d.jpg', (id - 1) / ?1, id), "
                "clip = CASE WHEN (id - 1) % 10 = 0 THEN printf('/captures/%d/%d.mp4', (id - 1) / ?1, id) END");
            if (!files) throw std::runtime_error(files.error().text());
            (void)files->bind_i64(1, kPerDay);
            if (auto r = files->run(); !r) throw std::runtime_error(r.error().text());
            if (auto r = tx->commit(); !r) throw std::runtime_error(r.error().text());
        }
        {
            auto conn = open_or_throw(tmp);
            if (auto r = conn.execute_batch("PRAGMA wal_checkpoint(TRUNCATE)"); !r) {
                throw std::runtime_error(r.error().text());
            }
        }
        fs::rename(tmp, p);
        fs::remove(tmp.string() + "-wal");
        fs::remove(tmp.string() + "-shm");
        const auto secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        fmt::print(stderr, "built {} ({} events) in {:.1f} s\n", p.string(), kTotalEvents, secs);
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

// A private copy of the 1,000,000-event store.
fs::path copy_of_big_store(const char* name) {
    const fs::path path = scratch_file(name);
    remove_store(path);
    fs::copy_file(big_store(), path);
    return path;
}

void exec_or_throw(StoreConnection& conn, const std::string& sql) {
    if (auto r = conn.execute_batch(sql); !r) throw std::runtime_error(r.error().text());
}

using Clock = std::chrono::steady_clock;

double thread_cpu_seconds() {
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Wall and CPU time of this thread, summed over the runs of one side of a comparison. On a shared
// machine the CPU time is the steadier figure; the targets are read from the wall time.
struct Spent {
    double wall = 0;
    double cpu = 0;
    template <class Fn>
    void add(Fn&& fn) {
        const double cpu_start = thread_cpu_seconds();
        const auto start = Clock::now();
        fn();
        wall += std::chrono::duration<double>(Clock::now() - start).count();
        cpu += thread_cpu_seconds() - cpu_start;
    }
};

// Reports the two sides of an alternating comparison: their mean wall and CPU time per operation and
// the ratios A / B.
void report_pair(benchmark::State& state, const char* a, const Spent& a_spent, const char* b, const Spent& b_spent) {
    const auto n = static_cast<double>(state.iterations());
    state.counters[fmt::format("{}_us", a)] = a_spent.wall / n * 1e6;
    state.counters[fmt::format("{}_cpu_us", a)] = a_spent.cpu / n * 1e6;
    state.counters[fmt::format("{}_us", b)] = b_spent.wall / n * 1e6;
    state.counters[fmt::format("{}_cpu_us", b)] = b_spent.cpu / n * 1e6;
    state.counters["ratio"] = a_spent.wall / b_spent.wall;
    state.counters["cpu_ratio"] = a_spent.cpu / b_spent.cpu;
}

// Events inserted one by one into the 1,000,000-event store, each its own autocommitted statement,
// as the pipeline does.
void BM_InsertEvent(benchmark::State& state) {
    const fs::path path = copy_of_big_store("insert.db");
    auto conn = open_or_throw(path);
    std::int64_t n = kTotalEvents;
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

// The pipelines' insert: the id asked for lies above every id announced (it checks the store's
// sequence and that no row holds the id), as the program's queue of rows asks.
void BM_InsertEventAs(benchmark::State& state) {
    const fs::path path = copy_of_big_store("insert-as.db");
    auto conn = open_or_throw(path);
    std::int64_t n = kTotalEvents;
    for (auto _ : state) {
        EventRecord event = event_at(n);
        event.id = ++n;
        auto id = insert_event_as(conn, event);
        if (!id) {
            state.SkipWithError(id.error().text().c_str());
            break;
        }
        benchmark::DoNotOptimize(*id);
    }
    state.SetItemsProcessed(state.iterations());
    remove_store(path);
}
BENCHMARK(BM_InsertEventAs)->MinTime(2.0)->UseRealTime();

// A: the insert statement prepared once per connection; B: prepared on every call (as before).
// Both connections write to the same 1,000,000-event store, one insert each in turn.
void BM_InsertPreparedOnceVsPerCall(benchmark::State& state) {
    const fs::path path = copy_of_big_store("insert-ab.db");
    auto once = open_or_throw(path);
    auto per_call = open_or_throw(path, {.create_query_indexes = true, .reuse_statements = false});
    std::int64_t n = kTotalEvents;
    Spent a;
    Spent b;
    for (auto _ : state) {
        const EventRecord ea = event_at(n++);
        const EventRecord eb = event_at(n++);
        bool ok = true;
        a.add([&] { ok = insert_event(once, ea).has_value() && ok; });
        b.add([&] { ok = insert_event(per_call, eb).has_value() && ok; });
        state.SetIterationTime(0);
        if (!ok) {
            state.SkipWithError("insert failed");
            break;
        }
    }
    report_pair(state, "once", a, "per_call", b);
    state.counters["once_per_s"] = static_cast<double>(state.iterations()) / a.wall;
    remove_store(path);
}
BENCHMARK(BM_InsertPreparedOnceVsPerCall)->Iterations(3000)->UseManualTime();

// The 200-row page as it opens, A: prepared once, B: prepared per call, alternating on one store.
void BM_PagePreparedOnceVsPerCall(benchmark::State& state) {
    auto once = open_or_throw(big_store());
    auto per_call = open_or_throw(big_store(), {.create_query_indexes = true, .reuse_statements = false});
    Spent a;
    Spent b;
    for (auto _ : state) {
        bool ok = true;
        a.add([&] { ok = query_events(once, {}).has_value() && ok; });
        b.add([&] { ok = query_events(per_call, {}).has_value() && ok; });
        state.SetIterationTime(0);
        if (!ok) {
            state.SkipWithError("query failed");
            break;
        }
    }
    report_pair(state, "once", a, "per_call", b);
}
BENCHMARK(BM_PagePreparedOnceVsPerCall)->Iterations(300)->UseManualTime();

// What the partial file indexes cost each event: its insert, then its snapshot path set (as the action
// worker sets it) and, for every tenth, its clip. A: with the partial indexes, B: without them,
// C: with full (non-partial) indexes instead; each on its own copy of the 1,000,000-event store.
void BM_FileIndexCostPerEvent(benchmark::State& state) {
    struct Side {
        const char* name;
        const char* indexes;  // run after dropping the file indexes
        fs::path path;
        std::optional<StoreConnection> conn;
        Spent spent;
    };
    Side sides[] = {
        {"partial", "CREATE INDEX events_snapshot ON events(snapshot) WHERE snapshot IS NOT NULL;"
                    "CREATE INDEX events_clip ON events(clip) WHERE clip IS NOT NULL;", {}, {}, {}},
        {"none", "", {}, {}, {}},
        {"full", "CREATE INDEX events_snapshot ON events(snapshot); CREATE INDEX events_clip ON events(clip);", {}, {}, {}},
    };
    for (Side& side : sides) {
        side.path = copy_of_big_store(fmt::format("index-{}.db", side.name).c_str());
        side.conn.emplace(open_or_throw(side.path, {}));
        exec_or_throw(*side.conn, std::string("DROP INDEX IF EXISTS events_snapshot; DROP INDEX IF EXISTS events_clip;") +
                                      side.indexes);
    }
    std::int64_t n = kTotalEvents;
    for (auto _ : state) {
        const EventRecord e = event_at(n++);
        const bool with_clip = n % 10 == 0;
        for (Side& side : sides) {
            StoreConnection& conn = *side.conn;
            side.spent.add([&] {
                auto id = insert_event(conn, e);
                if (!id) throw std::runtime_error(id.error().text());
                auto files = conn.prepare("UPDATE events SET snapshot = ?2, clip = ?3 WHERE id = ?1");
                if (!files) throw std::runtime_error(files.error().text());
                (void)files->bind_i64(1, *id);
                (void)files->bind_text(2, fmt::format("/captures/new/{}.jpg", *id));
                if (with_clip) (void)files->bind_text(3, fmt::format("/captures/new/{}.mp4", *id));
                if (auto r = files->run(); !r) throw std::runtime_error(r.error().text());
            });
        }
        state.SetIterationTime(0);
    }
    const auto count = static_cast<double>(state.iterations());
    for (const Side& side : sides) {
        state.counters[fmt::format("{}_us", side.name)] = side.spent.wall / count * 1e6;
        state.counters[fmt::format("{}_cpu_us", side.name)] = side.spent.cpu / count * 1e6;
    }
    state.counters["partial_over_none"] = sides[0].spent.wall / sides[1].spent.wall;
    state.counters["full_over_none"] = sides[2].spent.wall / sides[1].spent.wall;
    state.counters["partial_over_none_cpu"] = sides[0].spent.cpu / sides[1].spent.cpu;
    state.counters["full_over_none_cpu"] = sides[2].spent.cpu / sides[1].spent.cpu;
    for (Side& side : sides) {
        side.conn.reset();
        remove_store(side.path);
    }
}
BENCHMARK(BM_FileIndexCostPerEvent)->Iterations(2000)->UseManualTime();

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
    filter.before_id = kTotalEvents / 2;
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
BENCHMARK(BM_QueryLabelDay)->Arg(kDays - 1)->Arg(kDays / 2)->Arg(0)->Unit(benchmark::kMillisecond);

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

// Deleting one event from the 1,000,000-event store, as the events view does: the freed-file check
// looks up whether any other event names its snapshot or clip.
void BM_DeleteOneEvent(benchmark::State& state) {
    const fs::path path = copy_of_big_store("delete.db");
    auto conn = open_or_throw(path);
    std::int64_t id = kTotalEvents;
    for (auto _ : state) {
        const std::int64_t ids[] = {id--};
        auto paths = delete_event_rows(conn, ids);
        if (!paths || paths->empty()) {
            state.SkipWithError(paths ? "no file freed" : paths.error().text().c_str());
            break;
        }
    }
    remove_store(path);
}
BENCHMARK(BM_DeleteOneEvent)->Iterations(200)->Unit(benchmark::kMillisecond);

// A: with the partial file indexes; B: without them (the store as it was); one delete each in turn.
void BM_DeleteWithVsWithoutFileIndexes(benchmark::State& state) {
    const fs::path with_path = copy_of_big_store("delete-with.db");
    const fs::path without_path = copy_of_big_store("delete-without.db");
    auto with = open_or_throw(with_path);
    auto without = open_or_throw(without_path, {});
    exec_or_throw(without, "DROP INDEX IF EXISTS events_snapshot; DROP INDEX IF EXISTS events_clip;");
    std::int64_t id = kTotalEvents;
    Spent a;
    Spent b;
    for (auto _ : state) {
        const std::int64_t ids[] = {id--};
        bool ok = true;
        a.add([&] { ok = delete_event_rows(with, ids).has_value() && ok; });
        b.add([&] { ok = delete_event_rows(without, ids).has_value() && ok; });
        state.SetIterationTime(0);
        if (!ok) {
            state.SkipWithError("delete failed");
            break;
        }
    }
    report_pair(state, "with", a, "without", b);
    remove_store(with_path);
    remove_store(without_path);
}
BENCHMARK(BM_DeleteWithVsWithoutFileIndexes)->Iterations(10)->UseManualTime();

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

// What a process's first open of an existing store adds (once per file): SQLite's quick check of the
// whole 1,000,000-event file, which finds a store damaged in part before anything is written to it.
void BM_QuickCheckAtFirstOpen(benchmark::State& state) {
    auto conn = open_or_throw(big_store(), {.create_query_indexes = true, .check_integrity = false});
    for (auto _ : state) exec_or_throw(conn, "PRAGMA quick_check(1)");
}
BENCHMARK(BM_QuickCheckAtFirstOpen)->Iterations(3)->Unit(benchmark::kMillisecond);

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
