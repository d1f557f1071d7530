// What one media request and one page-file request cost: the frame route (a 60 KiB preview from
// memory), the file route (canonicalisation, root checks and a 200 KiB read), and the page file
// decompressed afresh as every page load does.

#include "app/context/front_end_assets.hpp"
#include "app/scheme/media_scheme.hpp"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace vistrel;
using namespace vistrel::app;

// The folder name carries the process id, so two runs at once do not share files. Settings stay at
// their defaults, so the snapshot is reached through the data folder below this home.
struct Fixture {
    fs::path home = fs::temp_directory_path() / ("vistrel-scheme-bench-" + std::to_string(::getpid()));
    AppEnv env;
    AppState state{std::nullopt, nullptr, Settings{}};
    std::string file_uri;

    Fixture() {
        const std::string h = home.string();
        // The lambda owns a copy of the path and answers nothing but HOME, which keeps the real
        // user's folders out of the measurement.
        env.env = [h](std::string_view name) -> std::optional<std::string> {
            if (name == "HOME") return h;
            return std::nullopt;
        };
        const fs::path captures = home / ".local/share/com.velmora.vistrel/captures";
        fs::create_directories(captures);
        std::ofstream(captures / "snap.jpg", std::ios::binary) << std::string(200 * 1024, 'x');
        file_uri = "vistrel://localhost/file?p=" + (captures / "snap.jpg").string();
        // The id 3 must match the one BM_FrameRoute asks for, or that benchmark would time the 404
        // answer.
        state.previews->put(3, std::make_shared<const std::vector<std::uint8_t>>(60 * 1024, 7));
    }
    ~Fixture() {
        // The error_code overload reports a failure without throwing, which a destructor must not
        // do.
        std::error_code ec;
        fs::remove_all(home, ec);
    }
};

Fixture& fixture() {
    // Built on first use and shared by both route benchmarks, then destroyed at exit, which
    // removes the folder.
    static Fixture f;
    return f;
}

void BM_FrameRoute(benchmark::State& s) {
    auto& f = fixture();
    for (auto _ : s) benchmark::DoNotOptimize(serve("vistrel://localhost/frame/3?s=17", f.state, f.env));
}
BENCHMARK(BM_FrameRoute);

void BM_FileRoute(benchmark::State& s) {
    auto& f = fixture();
    for (auto _ : s) {
        auto r = serve(f.file_uri, f.state, f.env);
        // A refused request skips the work being measured, so its time must not pass as a result.
        if (r.status != 200) s.SkipWithError("file route failed");
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_FileRoute);

void BM_PageAsset(benchmark::State& s) {
    const FrontEndAssets assets = embedded_front_end();
    std::string_view largest;
    std::size_t size = 0;
    // Size here means compressed size; the label later sets it against the decompressed size.
    for (const auto& a : assets.assets) {
        if (a.brotli.size() > size) {
            size = a.brotli.size();
            largest = a.path;
        }
    }
    std::size_t bytes = 0;
    for (auto _ : s) {
        auto body = assets.get(largest);
        bytes = body ? body->size() : 0;
        benchmark::DoNotOptimize(body);
    }
    s.SetLabel(std::string(largest) + " " + std::to_string(size) + " -> " + std::to_string(bytes) + " bytes");
}
BENCHMARK(BM_PageAsset);

}  // namespace

BENCHMARK_MAIN();
