// The agent server's tools at the scale a client meets them:
// - list_events of 50 rows on a store of 1,000,000 events, the whole tool call (opening the store,
//   the query, the entries and the pretty result text), with and without filters;
// - detect_objects on a 1920x1080 PNG with the fixture detector already loaded: the whole call, and
//   the part of it spent outside the inference session's own run (decoding, conversion, resize,
//   tensor copy, result text), reported as the counter outside_run_ms.
//
// The 1,000,000-event file is built once (one transaction) and kept in the bench cache folder
// (VISTREL_BENCH_CACHE, or bench-cache in the build tree).

#include "bench_cache.hpp"
#include "db/event_store.hpp"
#include "json/value.hpp"
#include "tools/detect_tool.hpp"
#include "tools/image_decode.hpp"
#include "tools/tools.hpp"
#include "detect/detector.hpp"
#include "image/frame_image.hpp"
#include "platform/log.hpp"

#include <benchmark/benchmark.h>
#include <fmt/core.h>
#include <png.h>

#include <array>
#include <chrono>
#include <ctime>
#include <fstream>
#include <memory>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace vistrel;
using vistrel::bench::cache_dir;

constexpr std::int64_t kTotalEvents = 1'000'000;
constexpr std::int64_t kPerDay = 10'000;
constexpr const char* kLabels[] = {"person", "car", "dog", "cat", "truck", "bicycle", "bird", "bus", "motorcycle", "boat"};
// Bump when the generated content changes, so a stale cache is not reused.
constexpr int kDataVersion = 1;

EventRecord event_at(std::int64_t n) {
    const std::int64_t day = n / kPerDay;
    const std::int64_t second = (n % kPerDay) * 86400 / kPerDay;
    EventRecord e;
    e.time = fmt::format("2024-{:02}-{:02}T{:02}:{:02}:{:02}", 1 + day / 28 % 12, 1 + day % 28, second / 3600,
                         second / 60 % 60, second % 60);
    e.ts = 1'700'000'000 + day * 86400 + second;
    e.source_id = 1 + n % 8;
    e.source_name = fmt::format("Camera {}", e.source_id);
    e.rule_id = 1 + n % 32;
    e.rule_name = fmt::format("Rule {}", e.rule_id);
    e.kind = "appears";
    e.label = kLabels[static_cast<std::size_t>((n * 7 + n / 3) % 10)];
    e.score = 0.5F + static_cast<float>(n % 50) / 100.0F;
    e.count = 1;
    e.bbox = Box{0.1F, 0.2F, 0.35F, 0.6F};
    return e;
}

// A home folder whose data folder holds the 1,000,000-event store (built on first use).
const fs::path& store_home() {
    static const fs::path home = [] {
        const fs::path db = cache_dir() / fmt::format("mcp-events-1m-v{}.db", kDataVersion);
        if (!fs::exists(db)) {
            fs::create_directories(db.parent_path());
            const fs::path tmp = db.string() + ".building";
            fs::remove(tmp);
            const auto start = std::chrono::steady_clock::now();
            {
                auto conn = db::open_event_store(tmp);
                if (!conn) throw std::runtime_error(conn.error().text());
                auto tx = conn->begin_write();
                if (!tx) throw std::runtime_error(tx.error().text());
                for (std::int64_t n = 0; n < kTotalEvents; ++n) {
                    if (auto id = db::insert_event(*conn, event_at(n)); !id) throw std::runtime_error(id.error().text());
                }
                if (auto r = tx->commit(); !r) throw std::runtime_error(r.error().text());
                if (auto r = conn->execute_batch("PRAGMA wal_checkpoint(TRUNCATE)"); !r) {
                    throw std::runtime_error(r.error().text());
                }
            }
            fs::rename(tmp, db);
            fs::remove(tmp.string() + "-wal");
            fs::remove(tmp.string() + "-shm");
            fmt::print(stderr, "built {} in {:.1f} s\n", db.string(),
                       std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
        const fs::path h = cache_dir() / "mcp-home";
        const fs::path data = h / ".local/share/com.velmora.vistrel";
        fs::create_directories(data);
        fs::remove(data / "vistrel.db");
        fs::create_symlink(db, data / "vistrel.db");
        return h;
    }();
    return home;
}

platform::EnvLookup env_with(std::string home, std::string models = "") {
    return [home = std::move(home), models = std::move(models)](std::string_view name) -> std::optional<std::string> {
        if (name == "HOME") return home;
        if (name == "VISTREL_MODELS_DIR" && !models.empty()) return models;
        return std::nullopt;
    };
}

json::Value args(std::string_view text) {
    auto v = json::parse(text);
    if (!v) throw std::runtime_error(v.error().message);
    return *v;
}

void run_list_events(benchmark::State& state, std::string_view arguments) {
    const auto env = env_with(store_home().string());
    const json::Value a = args(arguments);
    std::size_t bytes = 0;
    for (auto _ : state) {
        const mcp::ToolOutcome out = mcp::list_events_tool(env, a);
        if (out.is_error) {
            state.SkipWithError(out.text.c_str());
            break;
        }
        bytes = out.text.size();
        benchmark::DoNotOptimize(out.text.data());
    }
    state.counters["result_bytes"] = static_cast<double>(bytes);
}

void BM_ListEvents50(benchmark::State& state) { run_list_events(state, "{}"); }
void BM_ListEvents50Filtered(benchmark::State& state) {
    run_list_events(state, R"({"label":"person","source_id":3,"day":"2024-03-15"})");
}
void BM_ListEvents50PageDeep(benchmark::State& state) { run_list_events(state, R"({"before_id":500000})"); }
BENCHMARK(BM_ListEvents50)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListEvents50Filtered)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListEvents50PageDeep)->Unit(benchmark::kMillisecond);

// ---- detect_objects on a full-HD PNG

// A 1920x1080 photo-like PNG: a noisy gradient with a red rectangle (a "person" for the fixture model).
const fs::path& hd_png() {
    static const fs::path path = [] {
        const fs::path p = cache_dir() / "mcp-1920x1080.png";
        if (fs::exists(p)) return p;
        fs::create_directories(p.parent_path());
        constexpr std::uint32_t W = 1920;
        constexpr std::uint32_t H = 1080;
        std::vector<std::uint8_t> rgb(std::size_t{W} * H * 3);
        std::uint32_t seed = 12345;
        for (std::uint32_t y = 0; y < H; ++y) {
            for (std::uint32_t x = 0; x < W; ++x) {
                seed = seed * 1664525U + 1013904223U;
                const auto noise = static_cast<std::uint8_t>(seed >> 28);
                std::uint8_t* px = &rgb[(std::size_t{y} * W + x) * 3];
                const bool box = x >= 480 && x < 960 && y >= 270 && y < 810;
                px[0] = box ? 255 : static_cast<std::uint8_t>(40 + x * 60 / W + noise);
                px[1] = box ? 0 : static_cast<std::uint8_t>(40 + y * 60 / H + noise);
                px[2] = box ? 0 : static_cast<std::uint8_t>(60 + noise);
            }
        }
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        image.width = W;
        image.height = H;
        image.format = PNG_FORMAT_RGB;
        const fs::path tmp = p.string() + ".tmp";
        if (png_image_write_to_file(&image, tmp.c_str(), 0, rgb.data(), 0, nullptr) == 0) {
            throw std::runtime_error(std::string("writing the PNG: ") + image.message);
        }
        fs::rename(tmp, p);
        return p;
    }();
    return path;
}

void BM_DecodePng1080p(benchmark::State& state) {
    for (auto _ : state) {
        auto image = mcp::load_image(hd_png());
        if (!image) {
            state.SkipWithError(image.error().c_str());
            break;
        }
        benchmark::DoNotOptimize(image->pixels.data());
    }
}
BENCHMARK(BM_DecodePng1080p)->Unit(benchmark::kMillisecond);

// One run of the loaded detector's inference session on its own input buffer, outside any tool.
double session_run_ms(Detector& detector, int runs) {
    const Ort::MemoryInfo memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
    const std::array<std::int64_t, 4> shape{1, 3, detector.size, detector.size};
    const char* inputs[] = {"pixel_values"};
    const char* outputs[] = {"logits", "pred_boxes"};
    double total = 0;
    for (int i = 0; i < runs; ++i) {
        Ort::Value input = Ort::Value::CreateTensor<float>(memory, detector.input.data(), detector.input.size(),
                                                           shape.data(), shape.size());
        const auto start = std::chrono::steady_clock::now();
        auto out = detector.session.session->Run(Ort::RunOptions{nullptr}, inputs, &input, 1, outputs, 2);
        total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        benchmark::DoNotOptimize(out.data());
    }
    return total / runs;
}

void BM_DetectObjectsPng1080p(benchmark::State& state) {
    const auto env = env_with("", VISTREL_FIXTURE_DIR);
    const json::Value a = args(fmt::format(R"({{"path":"{}"}})", hd_png().string()));
    mcp::DetectorCache cache;
    log::silence();  // as in the server: the CPU fallback's warning goes nowhere
    mcp::keep_picture_buffers();
    // The first call loads the model; it is not what this measures.
    if (const auto first = mcp::detect_objects_tool(cache, a, env, -1); first.is_error) {
        state.SkipWithError(first.text.c_str());
        return;
    }
    double call_ms = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const mcp::ToolOutcome out = mcp::detect_objects_tool(cache, a, env, -1);
        call_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        if (out.is_error) {
            state.SkipWithError(out.text.c_str());
            break;
        }
        benchmark::DoNotOptimize(out.text.data());
    }
    const double mean_call = call_ms / static_cast<double>(state.iterations());
    const double run = session_run_ms(*cache.detector, 10);
    state.counters["session_run_ms"] = run;
    state.counters["outside_run_ms"] = mean_call - run;
}
BENCHMARK(BM_DetectObjectsPng1080p)->Unit(benchmark::kMillisecond);

// The same picture as a JPEG (quality 90).
const fs::path& hd_jpeg() {
    static const fs::path path = [] {
        const fs::path p = cache_dir() / "mcp-1920x1080.jpg";
        if (fs::exists(p)) return p;
        auto image = mcp::load_image(hd_png());
        if (!image) throw std::runtime_error(image.error());
        SourceFrame frame;
        frame.width = image->width;
        frame.height = image->height;
        frame.pixels = std::make_shared<const std::vector<std::uint8_t>>(std::move(image->pixels));
        auto jpeg = encode_jpeg(frame, 90);
        if (!jpeg) throw std::runtime_error(jpeg.error());
        const fs::path tmp = p.string() + ".tmp";
        std::ofstream(tmp, std::ios::binary).write(reinterpret_cast<const char*>(jpeg->data()),
                                                   static_cast<std::streamsize>(jpeg->size()));
        fs::rename(tmp, p);
        return p;
    }();
    return path;
}

double thread_cpu_ms() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// What detect_objects does outside inference, step by step in thread CPU time (the machine's load
// disturbs it far less than wall time): reading and decoding the file, then resizing and normalising
// into the detector's input. Taking turns on the same file: the image read at full size, as any other
// reader gets it, and the image read for detection (a JPEG reduced while decoding).
void BM_DetectImageSteps(benchmark::State& state) {
    const fs::path& file = state.range(0) == 0 ? hd_png() : hd_jpeg();
    auto made = create_detector(VISTREL_FIXTURE_DIR, Model::Standard, Processor::Cpu, 640, 1);
    if (!made) {
        state.SkipWithError(made.error().text().c_str());
        return;
    }
    Detector& detector = *made;
    mcp::keep_picture_buffers();  // as the server does at start
    const auto resize = [&](const RgbImage& image) {
        detector.resizer.to_planar(image.pixels, image.width, image.height, detector.size, detector.size,
                                   unit_tables(), detector.input);
        benchmark::DoNotOptimize(detector.input.data());
    };
    std::array<double, 4> cpu{};  // full: decode, resize; for detection: decode, resize
    for (auto _ : state) {
        double t0 = thread_cpu_ms();
        auto full = mcp::load_image(file);
        double t1 = thread_cpu_ms();
        if (!full) {
            state.SkipWithError(full.error().c_str());
            return;
        }
        resize(*full);
        double t2 = thread_cpu_ms();
        auto reduced = mcp::load_image_for_detection(file, detector.size);
        double t3 = thread_cpu_ms();
        if (!reduced) {
            state.SkipWithError(reduced.error().c_str());
            return;
        }
        resize(reduced->pixels);
        const double t4 = thread_cpu_ms();
        cpu[0] += t1 - t0;
        cpu[1] += t2 - t1;
        cpu[2] += t3 - t2;
        cpu[3] += t4 - t3;
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["full_decode_cpu_ms"] = cpu[0] / n;
    state.counters["full_resize_cpu_ms"] = cpu[1] / n;
    state.counters["full_outside_cpu_ms"] = (cpu[0] + cpu[1]) / n;
    state.counters["decode_cpu_ms"] = cpu[2] / n;
    state.counters["resize_cpu_ms"] = cpu[3] / n;
    state.counters["outside_cpu_ms"] = (cpu[2] + cpu[3]) / n;
    state.counters["outside_vs_full"] = (cpu[2] + cpu[3]) / (cpu[0] + cpu[1]);
}
BENCHMARK(BM_DetectImageSteps)->ArgName("jpeg")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
