// The page's heaviest program commands through the headless dispatcher, on a store of 100,000
// events: the CSV export and a 200-event page of list_events under each filter.

#include "app/commands/dispatcher.hpp"
#include "app/commands/fake_shell.hpp"
#include "app/state/program_folders.hpp"
#include "db/events_table.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <array>
#include <cstdlib>
#include <filesystem>

namespace {

using namespace vistrel;
using namespace vistrel::app;

// Times commands end to end, from JSON text to answer string, against one temporary database
// shared by the whole run. The first benchmark to call setup() pays for filling it, before its
// timed loop starts. Each loop then goes through Setup::call, so parsing the arguments is part of
// every measured time. Rows are derived from the index alone, so each run queries the same data.
constexpr int kEvents = 100'000;

struct Setup {
    Setup() {
        // mkdtemp replaces the X's in place, so this must be a writable array.
        char pattern[] = "/tmp/vistrel-commands-bench-XXXXXX";
        home = ::mkdtemp(pattern);
        // Only HOME is answered, so lookups through env never see the real environment. It must be
        // set before open_database(env).
        env.env = [h = home.string()](std::string_view name) -> std::optional<std::string> {
            if (name == "HOME") return h;
            return std::nullopt;
        };
        auto conn = open_database(env);
        // One transaction around all inserts avoids a commit per row.
        auto tx = conn->begin_write();
        const std::array<const char*, 4> labels{"person", "car", "dog", "bicycle"};
        for (int i = 0; i < kEvents; ++i) {
            EventRecord e;
            // Spreads the rows evenly over days 0 to 29: i = 50,000 gives 15, stored as
            // 2026-03-16.
            const int day = i * 30 / kEvents;
            e.time = fmt::format("2026-03-{:02}T{:02}:{:02}:00", day + 1, (i / 60) % 24, i % 60);
            e.ts = 1'772'000'000 + i * 26;
            e.source_id = 1 + i % 4;
            e.source_name = fmt::format("Camera {}", e.source_id);
            e.rule_id = 1 + i % 10;
            e.rule_name = fmt::format("Rule {}", e.rule_id);
            e.kind = "appears";
            // Labels and sources both cycle by four, so "car" occurs only with source 2; a filter
            // pairing it with another source would match nothing.
            e.label = labels[static_cast<std::size_t>(i) % labels.size()];
            e.track_id = static_cast<std::uint32_t>(i);
            e.score = 0.5F + static_cast<float>(i % 50) / 100.0F;
            e.count = 1;
            (void)db::insert_event(*conn, e);
        }
        (void)tx->commit();
    }
    ~Setup() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(home, ignored);
    }
    std::string call(std::string_view name, std::string_view args) {
        auto parsed = json::parse(args);
        std::string out;
        // The callback fills a local that is returned at once, so the command must answer before
        // invoke returns. An error's text comes back like a result.
        dispatcher.invoke(name, *parsed, [&](CommandAnswer a) { out = a ? *a : a.error(); });
        return out;
    }

    std::filesystem::path home;
    AppEnv env;
    std::shared_ptr<FakeShell> shell = std::make_shared<FakeShell>();
    AppState state{std::nullopt, shell, Settings{}};
    // Members are built in declaration order, so this stays after the state, env and shell it
    // takes.
    Dispatcher dispatcher{state, env, shell};
};

Setup& setup() {
    static Setup instance;
    return instance;
}

void BM_ExportEventsCsv(benchmark::State& st) {
    Setup& s = setup();
    const std::string args = fmt::format(R"({{"filter":{{}},"dest":"{}"}})", (s.home / "export.csv").string());
    for (auto _ : st) benchmark::DoNotOptimize(s.call("export_events_csv", args));
    // One more export, outside the timed loop, supplies the row count for the label.
    st.SetLabel(s.call("export_events_csv", args) + " rows");
}
BENCHMARK(BM_ExportEventsCsv)->Unit(benchmark::kMillisecond);

void BM_ListEventsPage(benchmark::State& st, const char* filter) {
    Setup& s = setup();
    const std::string args = fmt::format(R"({{"filter":{}}})", filter);
    for (auto _ : st) benchmark::DoNotOptimize(s.call("list_events", args));
}
BENCHMARK_CAPTURE(BM_ListEventsPage, none, R"({"limit":200})")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ListEventsPage, source, R"({"limit":200,"sourceId":3})")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ListEventsPage, rule, R"({"limit":200,"ruleId":7})")->Unit(benchmark::kMillisecond);
// Rows store "dog", so this matches only if the comparison ignores case.
BENCHMARK_CAPTURE(BM_ListEventsPage, label, R"({"limit":200,"label":"DOG"})")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ListEventsPage, day, R"({"limit":200,"day":"2026-03-15"})")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ListEventsPage, before, R"({"limit":200,"beforeId":50000})")->Unit(benchmark::kMillisecond);
// Source 2, rule 2 and "car" agree only where i % 20 is 1, which leaves 167 rows on March 20,
// fewer than the limit of 200.
BENCHMARK_CAPTURE(BM_ListEventsPage, all_filters,
                  R"({"limit":200,"sourceId":2,"ruleId":2,"label":"car","day":"2026-03-20","beforeId":90000})")
    ->Unit(benchmark::kMillisecond);

void BM_GetSettings(benchmark::State& st) {
    Setup& s = setup();
    for (auto _ : st) benchmark::DoNotOptimize(s.call("get_settings", "{}"));
}
BENCHMARK(BM_GetSettings)->Unit(benchmark::kMicrosecond);

void BM_AppInfo(benchmark::State& st) {
    Setup& s = setup();
    for (auto _ : st) benchmark::DoNotOptimize(s.call("app_info", "{}"));
}
BENCHMARK(BM_AppInfo)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
