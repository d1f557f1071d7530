// The pack download's and the update check's budgets on loopback: a 125 MB file, a cancel during a
// stall, one update check.

#include "app/commands/test_update_server.hpp"
#include "app/commands/update_commands.hpp"
#include "app/models/pack_download.hpp"
#include "app/models/test_model_host.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <future>

namespace {

namespace fs = std::filesystem;
using vistrel::app::testing::Behaviour;
using vistrel::app::testing::TestModelHost;

// Owns a freshly made folder for as long as the object lives. Copying is deleted because two
// owners would each remove the same path.
struct TempFolder {
    fs::path path;
    TempFolder() {
        std::string pattern = (fs::temp_directory_path() / "vistrel-packs-bench-XXXXXX").string();
        // mkdtemp writes the chosen name over the six X characters, so the pattern has to be a
        // writable string, and it holds the real path afterwards.
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
        path = pattern;
    }
    ~TempFolder() {
        // The error_code overload reports failure without throwing a filesystem error out of the
        // destructor.
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
};

// The accurate pack's one file, 125 350 078 bytes, from 127.0.0.1 into a fresh folder.
void BM_Download125MB(benchmark::State& state) {
    const std::vector<vistrel::app::PackFile> files = vistrel::app::pack_files(vistrel::Pack::Accurate);
    TestModelHost host;
    host.put("/vistrel/" + files[0].file_name, std::string(files[0].size, 'm'));
    TempFolder folder;
    std::atomic<bool> cancel{false};
    for (auto _ : state) {
        auto outcome = vistrel::app::run_pack_download(files, host.base(), folder.path, cancel, {});
        if (!outcome) state.SkipWithError(outcome.error().c_str());
        // Deleting the file is untimed, and it makes every iteration start without the previous
        // one's result.
        state.PauseTiming();
        fs::remove(folder.path / files[0].file_name);
        state.ResumeTiming();
    }
    // With three iterations this is 3 x 125 350 078 = 376 050 234 bytes, which the library turns
    // into a rate.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(files[0].size));
}
// Wall-clock time counts here, since waiting on the socket uses little CPU.
BENCHMARK(BM_Download125MB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// From setting the cancel flag to run_pack_download returning, while the host sends nothing.
void BM_CancelDuringStall(benchmark::State& state) {
    const std::vector<vistrel::app::PackFile> files = {{"vistrel", "s.onnx", 50'000, std::nullopt}};
    for (auto _ : state) {
        state.PauseTiming();
        TestModelHost host;
        host.put("/vistrel/s.onnx", std::string(50'000, 's'), Behaviour::Stall);
        TempFolder folder;
        std::atomic<bool> cancel{false};
        // The async policy forces a separate thread; a deferred task would not start before get(),
        // and the wait for the stall below would never end. The future is declared after host,
        // folder and cancel, so on leaving the scope it is destroyed before the objects the lambda
        // refers to.
        auto running = std::async(std::launch::async, [&] {
            return vistrel::app::run_pack_download(files, host.base(), folder.path, cancel, {});
        });
        while (!host.stalled()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        state.ResumeTiming();
        cancel = true;
        const auto outcome = running.get();
        state.PauseTiming();
        // A download that succeeds, or fails with any other text, marks the run as an error.
        if (outcome || outcome.error() != "download cancelled") state.SkipWithError("not cancelled");
        state.ResumeTiming();
    }
}
BENCHMARK(BM_CancelDuringStall)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// One check_updates against a local service.
void BM_CheckUpdates(benchmark::State& state) {
    vistrel::app::testing::UpdateServer server(
        200, R"({"latest":"1.4.10","minSupported":"1.0.0","url":"https://x/d","notes":"n"})");
    const std::string base = server.base();
    for (auto _ : state) {
        // By number 1.4.10 is newer than 1.4.2, although as plain text it sorts before it.
        auto answer = vistrel::app::check_updates(base, "1.4.2");
        if (!answer) state.SkipWithError(answer.error().c_str());
        benchmark::DoNotOptimize(answer);
    }
}
BENCHMARK(BM_CheckUpdates)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
