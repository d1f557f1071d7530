#pragma once

// Separable resampling of RGB24 images with a triangle (linear) filter of support 1 that is widened by
// the reduction factor when shrinking, the way the common image libraries resize with a "triangle"
// filter: rows first, then columns, each output sample rounded to 8 bits. The aspect ratio is not
// kept.
//
// The resizer writes straight into a planar float buffer through a per-channel table of the 256
// possible 8-bit values, so scaling and normalising a frame for a model costs one pass and no
// intermediate image. It keeps its filter weights and one row of scratch between calls and
// reallocates them only when the sizes change, so a stream of equally sized frames allocates nothing.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vistrel {

// Which processor instructions a resizer runs on: the best the processor has (AVX2 where present),
// or the x86-64 baseline alone. Both give the same output to the last bit.
enum class ResizeInstructions { Best, Baseline };

// For each channel (R, G, B), the float written for each 8-bit value.
using ChannelTables = std::array<std::array<float, 256>, 3>;

// value / 255 for every channel: the detector's input.
[[nodiscard]] const ChannelTables& unit_tables();

class TriangleResizer {
public:
    explicit TriangleResizer(ResizeInstructions instructions = ResizeInstructions::Best);

    // Whether this resizer runs the AVX2 build of its inner loops.
    [[nodiscard]] bool uses_avx2() const;

    // Resamples `src` (width × height RGB24 pixels, rows packed; at least width × height × 3 bytes)
    // to out_width × out_height and writes plane c at planar[c × out_width × out_height + i] =
    // tables[c][value of pixel i]. `planar` holds at least 3 × out_width × out_height floats. An image
    // of the output size is copied without resampling; an empty image (width or height 0) gives
    // black (value 0 everywhere).
    void to_planar(std::span<const std::uint8_t> src, std::uint32_t width, std::uint32_t height,
                   std::uint32_t out_width, std::uint32_t out_height, const ChannelTables& tables,
                   std::span<float> planar);

    // The same resampling into an RGB24 buffer of out_width × out_height × 3 bytes.
    void to_rgb(std::span<const std::uint8_t> src, std::uint32_t width, std::uint32_t height,
                std::uint32_t out_width, std::uint32_t out_height, std::span<std::uint8_t> out);

private:
    // The filter for one axis: output index o reads `count[o]` source samples from `first[o]` on, with
    // the weights at taps × o onwards. A uniform filter (the columns) has count[o] = taps everywhere:
    // its windows are padded with zero weights, which add exactly nothing, so the loop over them has
    // one length for the whole row.
    struct Axis {
        std::uint32_t src = 0;
        std::uint32_t dst = 0;
        std::size_t taps = 0;
        std::vector<std::uint32_t> first;
        std::vector<std::uint32_t> count;
        std::vector<float> weights;
        // Uniform filters only: the weights laid out for two outputs at a time, eight floats per tap
        // (output 2p's weight in four lanes, then output 2p + 1's; zero past the last output).
        std::vector<float> pair_lanes;
    };

    static void prepare(Axis& axis, std::uint32_t src, std::uint32_t dst, bool uniform);

    // Resamples the image row by row, handing each output row to sink(y, levels) as four 8-bit levels
    // per pixel (the fourth unused).
    template <typename RowSink>
    void run(std::span<const std::uint8_t> src, std::uint32_t width, std::uint32_t height, std::uint32_t out_width,
             std::uint32_t out_height, RowSink&& sink);

    bool avx2_ = false;

    Axis rows_;
    Axis cols_;
    // One source-width row after the vertical pass, zero-padded for the widest window; one output row.
    std::vector<float> row_;
    std::vector<std::int32_t> levels_;
};

}  // namespace vistrel
