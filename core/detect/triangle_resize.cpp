#include "detect/triangle_resize.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace vistrel {

namespace {

float triangle(float x) {
    const float a = std::fabs(x);
    return a < 1.0F ? 1.0F - a : 0.0F;
}

// Source columns the vertical pass handles at once: its sums stay in registers while every source row
// of the window is added, instead of going through memory once per row.
constexpr std::size_t kBlock = 32;

ChannelTables make_unit_tables() {
    ChannelTables tables{};
    for (auto& table : tables) {
        for (std::size_t v = 0; v < table.size(); ++v) table[v] = static_cast<float>(v) / 255.0F;
    }
    return tables;
}

// The horizontal pass over one row: the row after the vertical pass (three floats per pixel), and the
// column filter with the same number of taps for every output.
struct Columns {
    const float* row;
    const std::uint32_t* first;
    const float* pair_lanes;
    std::size_t taps;
};

// The vertical pass for one output row: `count` source rows from `base` on, `stride` bytes apart.
struct Rows {
    const std::uint8_t* base;
    std::size_t stride;
    const float* weights;
    std::uint32_t count;
};

// The per-row kernels below are written once and compiled twice, for the x86-64 baseline and for
// AVX2, and the resizer picks one set when it is made. Only the instruction set differs: AVX2 alone
// brings no fused multiply-add, so every product and sum is rounded as before and the output stays
// bit for bit the same on every processor.
#define VISTREL_KERNEL [[gnu::always_inline]] inline

// Each sum starts with its first product (0 + p is p exactly for the non-negative p here) and adds
// the rows in order, the same operations as accumulating row by row.
VISTREL_KERNEL void vertical_body(const Rows& r, float* row) {
    const std::size_t stride = r.stride;
    const float* w = r.weights;
    std::size_t j = 0;
    for (; j + kBlock <= stride; j += kBlock) {
        std::array<float, kBlock> acc;
        const float w0 = w[0];
        const std::uint8_t* line = r.base + j;
        for (std::size_t k = 0; k < kBlock; ++k) acc[k] = w0 * static_cast<float>(line[k]);
        for (std::uint32_t i = 1; i < r.count; ++i) {
            const float wi = w[i];
            line = r.base + std::size_t{i} * stride + j;
            for (std::size_t k = 0; k < kBlock; ++k) acc[k] += wi * static_cast<float>(line[k]);
        }
        std::copy(acc.begin(), acc.end(), row + j);
    }
    for (; j < stride; ++j) {
        float sum = w[0] * static_cast<float>(r.base[j]);
        for (std::uint32_t i = 1; i < r.count; ++i) sum += w[i] * static_cast<float>(r.base[std::size_t{i} * stride + j]);
        row[j] = sum;
    }
}

using Float4 = float __attribute__((vector_size(16)));
using Int4 = std::int32_t __attribute__((vector_size(16)));
using Float8 = float __attribute__((vector_size(32)));
using Int8 = std::int32_t __attribute__((vector_size(32)));

Float4 load4(const float* p) {
    Float4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Rounds every lane half away from zero like the image libraries do, clamped to 0..255. Exact for every float in
// range (t - trunc(t) is computed without rounding error below 2^23), and free of branches so the
// lanes of a pixel round together: on real pictures the fraction is as good as random, and a branch on
// it would be mispredicted half the time. The inputs are weighted means of bytes with weights of one
// sign, so they stay within a rounding error of 0..255 and the integer conversion cannot overflow.
// Writes the levels to `out` (returning an eight-lane vector from a function would tie it to AVX).
template <typename F, typename I>
VISTREL_KERNEL void store_levels(F t, std::int32_t* out) {
    const I whole = __builtin_convertvector(t, I);
    // A true comparison is -1 in every bit of its lane.
    const I up = (t - __builtin_convertvector(whole, F)) >= 0.5F;
    const I v = whole - up;
    const I zero{};
    const I low = v < zero ? zero : v;
    const I level = low > zero + 255 ? zero + 255 : low;
    std::memcpy(out, &level, sizeof level);
}

// Resamples one row into four rounded levels per output pixel. Four lanes per pixel so the three
// channels go through the same vector operations; the fourth lane reads the next pixel's red (or the
// row's padding) and is thrown away. With Pairs, two pixels go side by side through eight lanes (one
// AVX register); without, one pixel at a time (eight lanes would be split into halves and shuffled
// through memory on the baseline). Either way each lane adds its products in tap order from 0. Taps is
// the filter length when known here, so the loop over it unrolls (the common reductions use few), or 0
// for any length.
template <bool Pairs, std::size_t Taps>
VISTREL_KERNEL void resample_row(const Columns& c, std::uint32_t out_width, std::int32_t* out) {
    const std::size_t taps = Taps == 0 ? c.taps : Taps;
    const float* w = c.pair_lanes;
    std::uint32_t x = 0;
    if constexpr (Pairs) {
        for (; x + 2 <= out_width; x += 2, w += taps * 8, out += 8) {
            const float* left = c.row + std::size_t{c.first[x]} * 3;
            const float* right = c.row + std::size_t{c.first[x + 1]} * 3;
            Float8 acc{};
#pragma GCC unroll 8
            for (std::size_t i = 0; i < taps; ++i) {
                const Float8 in =
                    __builtin_shufflevector(load4(left + i * 3), load4(right + i * 3), 0, 1, 2, 3, 4, 5, 6, 7);
                Float8 wi;
                std::memcpy(&wi, w + i * 8, sizeof wi);
                acc += wi * in;
            }
            store_levels<Float8, Int8>(acc, out);
        }
    }
    for (; x < out_width; ++x, out += 4) {
        const float* lanes = w + (x % 2) * 4;
        const float* in = c.row + std::size_t{c.first[x]} * 3;
        Float4 acc{};
#pragma GCC unroll 8
        for (std::size_t i = 0; i < taps; ++i) acc += load4(lanes + i * 8) * load4(in + i * 3);
        store_levels<Float4, Int4>(acc, out);
        if (x % 2 == 1) w += taps * 8;
    }
}

template <bool Pairs>
VISTREL_KERNEL void horizontal_body(const Columns& c, std::uint32_t out_width, std::int32_t* out) {
    switch (c.taps) {
        case 1: return resample_row<Pairs, 1>(c, out_width, out);
        case 2: return resample_row<Pairs, 2>(c, out_width, out);
        case 3: return resample_row<Pairs, 3>(c, out_width, out);
        case 4: return resample_row<Pairs, 4>(c, out_width, out);
        case 5: return resample_row<Pairs, 5>(c, out_width, out);
        case 6: return resample_row<Pairs, 6>(c, out_width, out);
        case 7: return resample_row<Pairs, 7>(c, out_width, out);
        case 8: return resample_row<Pairs, 8>(c, out_width, out);
        default: return resample_row<Pairs, 0>(c, out_width, out);
    }
}

Int4 load4(const std::int32_t* p) {
    Int4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <typename F>
void store(float* to, F v) {
    std::memcpy(to, &v, sizeof v);
}

// Four pixels' levels (r g b x each, in a, b, c, d or in each half of them) turned into plane order:
// one vector of reds, one of greens, one of blues, with a 4 × 4 transpose per half.
template <typename I>
struct Transposed {
    I red, green, blue;
};

template <typename I, typename Pattern>
VISTREL_KERNEL Transposed<I> transpose(I a, I b, I c, I d, Pattern low, Pattern high, Pattern first, Pattern second) {
    const I ab_low = __builtin_shuffle(a, b, low);
    const I cd_low = __builtin_shuffle(c, d, low);
    const I ab_high = __builtin_shuffle(a, b, high);
    const I cd_high = __builtin_shuffle(c, d, high);
    return {__builtin_shuffle(ab_low, cd_low, first), __builtin_shuffle(ab_low, cd_low, second),
            __builtin_shuffle(ab_high, cd_high, first)};
}

// One row of levels (four per pixel) as value / 255 into the three planes. The levels are turned from
// pixel order into plane order while still integers, so only the three useful lanes of four are
// converted and divided; Wide takes eight pixels at a time in AVX registers, else four.
template <bool Wide>
VISTREL_KERNEL void unit_planes_body(const std::int32_t* levels, std::uint32_t width, float* red, float* green,
                                     float* blue) {
    std::uint32_t x = 0;
    if constexpr (Wide) {
        // Pixel k in the low half of one register and pixel k + 4 in its high half, so each half
        // transposes on its own and the halves come out in pixel order.
        for (; x + 8 <= width; x += 8, levels += 32) {
            const Int8 a = __builtin_shufflevector(load4(levels), load4(levels + 16), 0, 1, 2, 3, 4, 5, 6, 7);
            const Int8 b = __builtin_shufflevector(load4(levels + 4), load4(levels + 20), 0, 1, 2, 3, 4, 5, 6, 7);
            const Int8 c = __builtin_shufflevector(load4(levels + 8), load4(levels + 24), 0, 1, 2, 3, 4, 5, 6, 7);
            const Int8 d = __builtin_shufflevector(load4(levels + 12), load4(levels + 28), 0, 1, 2, 3, 4, 5, 6, 7);
            const auto t = transpose<Int8>(a, b, c, d, Int8{0, 8, 1, 9, 4, 12, 5, 13}, Int8{2, 10, 3, 11, 6, 14, 7, 15},
                                           Int8{0, 1, 8, 9, 4, 5, 12, 13}, Int8{2, 3, 10, 11, 6, 7, 14, 15});
            // Division, not a multiplication by 1/255, so each value is the table's to the last bit.
            store(red + x, __builtin_convertvector(t.red, Float8) / 255.0F);
            store(green + x, __builtin_convertvector(t.green, Float8) / 255.0F);
            store(blue + x, __builtin_convertvector(t.blue, Float8) / 255.0F);
        }
    }
    for (; x + 4 <= width; x += 4, levels += 16) {
        const auto t = transpose<Int4>(load4(levels), load4(levels + 4), load4(levels + 8), load4(levels + 12),
                                       Int4{0, 4, 1, 5}, Int4{2, 6, 3, 7}, Int4{0, 1, 4, 5}, Int4{2, 3, 6, 7});
        store(red + x, __builtin_convertvector(t.red, Float4) / 255.0F);
        store(green + x, __builtin_convertvector(t.green, Float4) / 255.0F);
        store(blue + x, __builtin_convertvector(t.blue, Float4) / 255.0F);
    }
    for (; x < width; ++x, levels += 4) {
        red[x] = static_cast<float>(levels[0]) / 255.0F;
        green[x] = static_cast<float>(levels[1]) / 255.0F;
        blue[x] = static_cast<float>(levels[2]) / 255.0F;
    }
}

#undef VISTREL_KERNEL

struct ResizeKernels {
    void (*vertical)(const Rows&, float*);
    void (*horizontal)(const Columns&, std::uint32_t, std::int32_t*);
    void (*unit_planes)(const std::int32_t*, std::uint32_t, float*, float*, float*);
};

void vertical_baseline(const Rows& r, float* row) { vertical_body(r, row); }
void horizontal_baseline(const Columns& c, std::uint32_t w, std::int32_t* out) { horizontal_body<false>(c, w, out); }
void unit_planes_baseline(const std::int32_t* l, std::uint32_t w, float* r, float* g, float* b) {
    unit_planes_body<false>(l, w, r, g, b);
}

#if defined(__x86_64__)
[[gnu::target("avx2")]] void vertical_avx2(const Rows& r, float* row) { vertical_body(r, row); }
[[gnu::target("avx2")]] void horizontal_avx2(const Columns& c, std::uint32_t w, std::int32_t* out) {
    horizontal_body<true>(c, w, out);
}
[[gnu::target("avx2")]] void unit_planes_avx2(const std::int32_t* l, std::uint32_t w, float* r, float* g, float* b) {
    unit_planes_body<true>(l, w, r, g, b);
}
#endif

constexpr ResizeKernels kBaseline{vertical_baseline, horizontal_baseline, unit_planes_baseline};

#if defined(__x86_64__)
constexpr ResizeKernels kAvx2{vertical_avx2, horizontal_avx2, unit_planes_avx2};

bool avx2_present() { return __builtin_cpu_supports("avx2") != 0; }

const ResizeKernels& kernels(bool avx2) { return avx2 ? kAvx2 : kBaseline; }
#else
bool avx2_present() { return false; }

const ResizeKernels& kernels(bool /*avx2*/) { return kBaseline; }
#endif

}  // namespace

const ChannelTables& unit_tables() {
    static const ChannelTables tables = make_unit_tables();
    return tables;
}

void TriangleResizer::prepare(Axis& axis, std::uint32_t src, std::uint32_t dst, bool uniform) {
    if (axis.src == src && axis.dst == dst && !axis.first.empty()) return;
    axis.src = src;
    axis.dst = dst;
    const float ratio = static_cast<float>(src) / static_cast<float>(dst);
    const float scale = std::max(ratio, 1.0F);
    const float support = scale;  // the triangle's support of 1, widened when shrinking
    // Every output sample reads at most this many source samples.
    const std::size_t window = static_cast<std::size_t>(std::ceil(support)) * 2 + 2;
    axis.first.assign(dst, 0);
    axis.count.assign(dst, 0);
    std::vector<float> weights(window * dst, 0.0F);
    const auto last = static_cast<std::int64_t>(src);
    std::size_t widest = 1;
    for (std::uint32_t o = 0; o < dst; ++o) {
        const float centre = (static_cast<float>(o) + 0.5F) * ratio;
        const std::int64_t left = std::clamp(static_cast<std::int64_t>(std::floor(centre - support)),
                                             std::int64_t{0}, last - 1);
        const std::int64_t right = std::clamp(static_cast<std::int64_t>(std::ceil(centre + support)), left + 1, last);
        const std::size_t n = std::min(static_cast<std::size_t>(right - left), window);
        float* w = weights.data() + window * o;
        float sum = 0.0F;
        for (std::size_t i = 0; i < n; ++i) {
            const float position = static_cast<float>(left + static_cast<std::int64_t>(i));
            w[i] = triangle((position - (centre - 0.5F)) / scale);
            sum += w[i];
        }
        // Samples at the ends of the window often get no weight; reading them costs time only.
        std::size_t skip = 0;
        std::size_t used = n;
        while (used > 1 && w[skip] == 0.0F) {
            ++skip;
            --used;
        }
        while (used > 1 && w[skip + used - 1] == 0.0F) --used;
        for (std::size_t i = 0; i < used; ++i) w[i] = sum > 0.0F ? w[skip + i] / sum : 1.0F / static_cast<float>(used);
        std::fill(w + used, w + window, 0.0F);
        axis.first[o] = static_cast<std::uint32_t>(left + static_cast<std::int64_t>(skip));
        axis.count[o] = static_cast<std::uint32_t>(used);
        widest = std::max(widest, used);
    }
    if (!uniform) {
        axis.taps = window;
        axis.weights = std::move(weights);
        return;
    }
    // Every output reads `widest` samples. The weights are not negative and the samples are finite and
    // not negative, so each padding term is +0 and adding it (before the first real term, where the sum
    // is still +0, or after the last) leaves every sum bit for bit as it was. Windows that would end
    // past the last sample start earlier, with zero weights in front; the caller pads short rows.
    axis.taps = widest;
    axis.weights.assign(widest * dst, 0.0F);
    const std::uint32_t span = static_cast<std::uint32_t>(widest);
    for (std::uint32_t o = 0; o < dst; ++o) {
        const std::uint32_t start = src >= span ? std::min(axis.first[o], src - span) : 0;
        const std::size_t shift = axis.first[o] - start;
        std::copy_n(weights.data() + window * o, axis.count[o], axis.weights.data() + widest * o + shift);
        axis.first[o] = start;
        axis.count[o] = span;
    }
    const std::size_t pairs = (std::size_t{dst} + 1) / 2;
    axis.pair_lanes.assign(pairs * widest * 8, 0.0F);
    for (std::uint32_t o = 0; o < dst; ++o) {
        float* lanes = axis.pair_lanes.data() + (o / 2) * widest * 8 + (o % 2) * 4;
        for (std::size_t i = 0; i < widest; ++i) std::fill_n(lanes + i * 8, 4, axis.weights[widest * o + i]);
    }
}

TriangleResizer::TriangleResizer(ResizeInstructions instructions)
    : avx2_(instructions == ResizeInstructions::Best && avx2_present()) {}

bool TriangleResizer::uses_avx2() const { return avx2_; }

template <typename RowSink>
void TriangleResizer::run(std::span<const std::uint8_t> src, std::uint32_t width, std::uint32_t height,
                          std::uint32_t out_width, std::uint32_t out_height, RowSink&& sink) {
    if (out_width == 0 || out_height == 0) return;
    levels_.resize(std::size_t{out_width} * 4);
    if (width == 0 || height == 0) {
        std::fill(levels_.begin(), levels_.end(), 0);
        for (std::uint32_t y = 0; y < out_height; ++y) sink(y, levels_.data());
        return;
    }
    if (width == out_width && height == out_height) {
        const std::uint8_t* p = src.data();
        for (std::uint32_t y = 0; y < out_height; ++y) {
            std::int32_t* level = levels_.data();
            for (std::uint32_t x = 0; x < out_width; ++x, p += 3, level += 4) {
                level[0] = p[0];
                level[1] = p[1];
                level[2] = p[2];
            }
            sink(y, levels_.data());
        }
        return;
    }
    prepare(rows_, height, out_height, false);
    prepare(cols_, width, out_width, true);
    // Room for the fourth lane of the last pixel (and for the widest window, should it ever be wider
    // than the row). The vertical pass writes only the first width × 3 floats; the rest stays zero.
    const std::size_t stride = std::size_t{width} * 3;
    const std::size_t padded = std::max<std::size_t>(width, cols_.taps) * 3 + 1;
    if (row_.size() != padded) row_.resize(padded);
    std::fill(row_.begin() + static_cast<std::ptrdiff_t>(stride), row_.end(), 0.0F);
    const Columns columns{row_.data(), cols_.first.data(), cols_.pair_lanes.data(), cols_.taps};
    const ResizeKernels& kernel = kernels(avx2_);
    for (std::uint32_t y = 0; y < out_height; ++y) {
        const Rows rows{src.data() + std::size_t{rows_.first[y]} * stride, stride,
                        rows_.weights.data() + rows_.taps * y, rows_.count[y]};
        kernel.vertical(rows, row_.data());
        kernel.horizontal(columns, out_width, levels_.data());
        sink(y, levels_.data());
    }
}

void TriangleResizer::to_planar(std::span<const std::uint8_t> src, std::uint32_t width, std::uint32_t height,
                                std::uint32_t out_width, std::uint32_t out_height, const ChannelTables& tables,
                                std::span<float> planar) {
    const std::size_t plane = std::size_t{out_width} * out_height;
    float* red = planar.data();
    float* green = red + plane;
    float* blue = green + plane;
    // The detector's tables are computed in registers; any other goes through its lookups.
    if (tables == unit_tables()) {
        const ResizeKernels& kernel = kernels(avx2_);
        run(src, width, height, out_width, out_height, [&](std::uint32_t y, const std::int32_t* levels) {
            const std::size_t at = std::size_t{y} * out_width;
            kernel.unit_planes(levels, out_width, red + at, green + at, blue + at);
        });
        return;
    }
    run(src, width, height, out_width, out_height, [&](std::uint32_t y, const std::int32_t* levels) {
        const std::size_t at = std::size_t{y} * out_width;
        for (std::uint32_t x = 0; x < out_width; ++x, levels += 4) {
            red[at + x] = tables[0][static_cast<std::size_t>(levels[0])];
            green[at + x] = tables[1][static_cast<std::size_t>(levels[1])];
            blue[at + x] = tables[2][static_cast<std::size_t>(levels[2])];
        }
    });
}

void TriangleResizer::to_rgb(std::span<const std::uint8_t> src, std::uint32_t width, std::uint32_t height,
                             std::uint32_t out_width, std::uint32_t out_height, std::span<std::uint8_t> out) {
    run(src, width, height, out_width, out_height, [&](std::uint32_t y, const std::int32_t* levels) {
        std::uint8_t* p = out.data() + std::size_t{y} * out_width * 3;
        for (std::uint32_t x = 0; x < out_width; ++x, p += 3, levels += 4) {
            p[0] = static_cast<std::uint8_t>(levels[0]);
            p[1] = static_cast<std::uint8_t>(levels[1]);
            p[2] = static_cast<std::uint8_t>(levels[2]);
        }
    });
}

}  // namespace vistrel
