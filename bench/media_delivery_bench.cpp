// Memory of the media answers under parallel reads: three 256 MiB clips read at once by a reader
// that, as WebKit does, queues every 8 KiB chunk for a web process taking 256 MiB/s. Reported: the
// peak resident size above the start (peak_rss_MiB) and the most bytes queued at once (queued_MiB),
// with the delivery window the shell uses (window_MiB = 8) and without one (window_MiB = 0, every
// read handed over at once, as the answers were before the window).

#include "process_memory.hpp"
#include "app/shell/delivery_model.hpp"
#include "app/shell/slice_stream.hpp"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace vistrel::app;

constexpr std::size_t kClipBytes = 256U << 20;

using vistrel::bench::status_kib;

// One clip of incompressible bytes, written once per run.
const fs::path& clip() {
    static const fs::path path = [] {
        const fs::path p = fs::temp_directory_path() / ("vistrel-delivery-bench-" + std::to_string(::getpid()) + ".mp4");
        std::ofstream out(p, std::ios::binary);
        std::mt19937_64 random(7);
        std::vector<std::uint64_t> block(1 << 17);
        for (std::size_t written = 0; written < kClipBytes; written += block.size() * 8) {
            for (auto& word : block) word = random();
            out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
        }
        return p;
    }();
    return path;
}

void BM_ThreeParallelClipReads(benchmark::State& state) {
    const auto window_bytes = static_cast<std::size_t>(state.range(0)) << 20;
    const fs::path& path = clip();
    double peak_mib = 0, queued_mib = 0;
    for (auto _ : state) {
        testing::DeliveryModel model(256 << 10);  // 256 KiB a millisecond
        auto window = window_bytes > 0 ? std::make_shared<DeliveryWindow>(window_bytes, model.fence()) : nullptr;
        std::vector<GInputStream*> streams;
        for (int i = 0; i < 3; ++i) {
            streams.push_back(slice_input_stream(::open(path.c_str(), O_RDONLY | O_CLOEXEC), 0, kClipBytes, window));
        }
        {
            std::ofstream reset("/proc/self/clear_refs");
            reset << "5";  // the peak resident size starts again from the current one
        }
        const long before = status_kib("VmRSS:");
        // The model keeps what it delivered; drop it as the web process would hand it on.
        benchmark::DoNotOptimize(model.run(streams, /*keep_delivered=*/false));
        peak_mib = static_cast<double>(status_kib("VmHWM:") - before) / 1024;
        queued_mib = static_cast<double>(model.peak_queued()) / (1 << 20);
        for (GInputStream* s : streams) g_object_unref(s);
    }
    state.counters["peak_rss_MiB"] = peak_mib;
    state.counters["queued_MiB"] = queued_mib;
    state.counters["window_MiB"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_ThreeParallelClipReads)->Arg(8)->Arg(0)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    fs::remove(clip(), ec);
    return 0;
}
