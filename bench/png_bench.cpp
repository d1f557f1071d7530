// PNG decoding in the agent server: a 1920 x 1080 photo-like picture (smooth shading with sensor-like
// noise, written by libpng with its adaptive filters at the default compression), RGB and RGBA,
// decoded by the server's decoder and by libpng alone, the way the server decoded before. Run with
// the two interleaved so both see the same load:
//
//   build/release/bench/png_bench --benchmark_enable_random_interleaving=true
//       --benchmark_repetitions=10 --benchmark_report_aggregates_only=true   (one line)

#include "tools/image_codecs.hpp"
#include "tools/png_direct.hpp"

#include <benchmark/benchmark.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace vistrel;

std::vector<std::uint8_t> photo_like_png(png_uint_32 format) {
    constexpr std::uint32_t W = 1920;
    constexpr std::uint32_t H = 1080;
    const std::size_t channels = PNG_IMAGE_PIXEL_CHANNELS(format);
    std::vector<std::uint8_t> pixels(std::size_t{W} * H * channels);
    std::uint32_t seed = 2024;
    for (std::uint32_t y = 0; y < H; ++y) {
        for (std::uint32_t x = 0; x < W; ++x) {
            const double fx = x / static_cast<double>(W);
            const double fy = y / static_cast<double>(H);
            const double shade[3] = {120 + 90 * std::sin(fx * 5.1 + fy * 2.3), 110 + 80 * std::cos(fx * 3.7 - fy * 4.1),
                                     100 + 70 * std::sin(fx * 2.2 * fy + 1.0)};
            std::uint8_t* px = &pixels[(std::size_t{y} * W + x) * channels];
            for (std::size_t c = 0; c < channels; ++c) {
                seed = seed * 1664525U + 1013904223U;
                // Noise of a few levels, as a camera's sensor leaves it.
                const int noise = static_cast<int>((seed >> 24) % 9) - 4;
                const double base = c < 3 ? shade[c] : 255.0 - 40 * fx;
                px[c] = static_cast<std::uint8_t>(std::clamp(static_cast<int>(base) + noise, 0, 255));
            }
        }
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = W;
    image.height = H;
    image.format = format;
    png_alloc_size_t size = 0;
    if (png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr) == 0) {
        throw std::runtime_error(image.message);
    }
    std::vector<std::uint8_t> file(size);
    if (png_image_write_to_memory(&image, file.data(), &size, 0, pixels.data(), 0, nullptr) == 0) {
        throw std::runtime_error(image.message);
    }
    file.resize(size);
    return file;
}

const std::vector<std::uint8_t>& picture(bool alpha) {
    static const std::vector<std::uint8_t> rgb = photo_like_png(PNG_FORMAT_RGB);
    static const std::vector<std::uint8_t> rgba = photo_like_png(PNG_FORMAT_RGBA);
    return alpha ? rgba : rgb;
}

void decode(benchmark::State& state, bool alpha, bool libpng_only) {
    // As the server does at start: freed picture buffers stay mapped for the next call.
    mcp::keep_picture_buffers();
    const auto& file = picture(alpha);
    for (auto _ : state) {
        auto image = libpng_only ? mcp::decode_png_with_libpng(file, {}) : mcp::decode_png(file, {});
        if (!image) {
            state.SkipWithError(image.error().c_str());
            break;
        }
        benchmark::DoNotOptimize(image->pixels.data());
    }
    state.counters["file_MB"] = static_cast<double>(file.size()) / 1e6;
    // 1 when the direct decoder takes the picture (0 would time libpng after a refused attempt).
    state.counters["direct"] = mcp::decode_png_direct(file, {}).has_value() ? 1 : 0;
}

void BM_Png1080pRgb(benchmark::State& state) { decode(state, false, false); }
void BM_Png1080pRgbLibpng(benchmark::State& state) { decode(state, false, true); }
void BM_Png1080pRgba(benchmark::State& state) { decode(state, true, false); }
void BM_Png1080pRgbaLibpng(benchmark::State& state) { decode(state, true, true); }
BENCHMARK(BM_Png1080pRgb)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Png1080pRgbLibpng)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Png1080pRgba)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Png1080pRgbaLibpng)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
