#include "detect/triangle_resize.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace vistrel {

namespace {

float triangle(float x) {
    const float a = std::fabs(x);
    return a < 1.0F ? 1.0F - a : 0.0F;
}

// Rounds half away from zero like the image libraries do, clamped to 0..255. Exact for every float in
// range (t - trunc(t) is computed without rounding error below 2^23), and free of branches so the
// lanes of a pixel round together: on real pictures the fraction is as good as random, and a branch on
// it would be mispredicted half the time. The inputs are weighted means of bytes with weights of one
// sign, so they stay within a rounding error of 0..255 and the integer conversion cannot overflow.
std::int32_t round_level(float t) {
    const auto whole = static_cast<std::int32_t>(t);
    const std::int32_t up = (t - static_cast<float>(whole)) >= 0.5F ? 1 : 0;
    const std::int32_t v = whole + up;
    const std::int32_t low = v < 0 ? 0 : v;
    return low > 255 ? 255 : low;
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
    const float* weights;
    std::size_t taps;
};

// Resamples one row into four rounded levels per output pixel. Four lanes per pixel so the three
// channels go through the same vector operations; the fourth lane reads the next pixel's red (or the
// row's padding) and is thrown away. Taps is the filter length when known here, so the loop over it
// unrolls (the common reductions use few), or 0 for any length.
template <std::size_t Taps>
void resample_row(const Columns& c, std::uint32_t out_width, std::int32_t* out) {
    const std::size_t taps = Taps == 0 ? c.taps : Taps;
    const float* w = c.weights;
    for (std::uint32_t x = 0; x < out_width; ++x, w += taps, out += 4) {
        const float* in = c.row + std::size_t{c.first[x]} * 3;
        std::array<float, 4> acc{};
        for (std::size_t i = 0; i < taps; ++i, in += 3) {
            const float wi = w[i];
            for (std::size_t k = 0; k < 4; ++k) acc[k] += wi * in[k];
        }
        for (std::size_t k = 0; k < 4; ++k) out[k] = round_level(acc[k]);
    }
}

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
}

void TriangleResizer::vertical(std::span<const std::uint8_t> src, std::uint32_t width, std::uint32_t y) {
    const std::size_t stride = std::size_t{width} * 3;
    float* row = row_.data();
    const float* w = rows_.weights.data() + rows_.taps * y;
    const std::uint8_t* base = src.data() + std::size_t{rows_.first[y]} * stride;
    const std::uint32_t count = rows_.count[y];
    // Each sum starts with its first product (0 + p is p exactly for the non-negative p here) and adds
    // the rows in order, the same operations as accumulating row by row.
    std::size_t j = 0;
    for (; j + kBlock <= stride; j += kBlock) {
        std::array<float, kBlock> acc;
        const float w0 = w[0];
        const std::uint8_t* line = base + j;
        for (std::size_t k = 0; k < kBlock; ++k) acc[k] = w0 * static_cast<float>(line[k]);
        for (std::uint32_t i = 1; i < count; ++i) {
            const float wi = w[i];
            line = base + std::size_t{i} * stride + j;
            for (std::size_t k = 0; k < kBlock; ++k) acc[k] += wi * static_cast<float>(line[k]);
        }
        std::copy(acc.begin(), acc.end(), row + j);
    }
    for (; j < stride; ++j) {
        float sum = w[0] * static_cast<float>(base[j]);
        for (std::uint32_t i = 1; i < count; ++i) sum += w[i] * static_cast<float>(base[std::size_t{i} * stride + j]);
        row[j] = sum;
    }
}

void TriangleResizer::horizontal(std::uint32_t out_width) {
    const Columns columns{row_.data(), cols_.first.data(), cols_.weights.data(), cols_.taps};
    std::int32_t* out = levels_.data();
    switch (cols_.taps) {
        case 1: return resample_row<1>(columns, out_width, out);
        case 2: return resample_row<2>(columns, out_width, out);
        case 3: return resample_row<3>(columns, out_width, out);
        case 4: return resample_row<4>(columns, out_width, out);
        case 5: return resample_row<5>(columns, out_width, out);
        case 6: return resample_row<6>(columns, out_width, out);
        case 7: return resample_row<7>(columns, out_width, out);
        case 8: return resample_row<8>(columns, out_width, out);
        default: return resample_row<0>(columns, out_width, out);
    }
}

template <typename Sink>
void TriangleResizer::run(std::span<const std::uint8_t> src, std::uint32_t width, std::uint32_t height,
                          std::uint32_t out_width, std::uint32_t out_height, Sink&& sink) {
    if (out_width == 0 || out_height == 0) return;
    if (width == 0 || height == 0) {
        for (std::uint32_t y = 0; y < out_height; ++y) {
            for (std::uint32_t x = 0; x < out_width; ++x) sink(x, y, 0, 0, 0);
        }
        return;
    }
    if (width == out_width && height == out_height) {
        const std::uint8_t* p = src.data();
        for (std::uint32_t y = 0; y < out_height; ++y) {
            for (std::uint32_t x = 0; x < out_width; ++x, p += 3) sink(x, y, p[0], p[1], p[2]);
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
    levels_.resize(std::size_t{out_width} * 4);
    for (std::uint32_t y = 0; y < out_height; ++y) {
        vertical(src, width, y);
        horizontal(out_width);
        const std::int32_t* level = levels_.data();
        for (std::uint32_t x = 0; x < out_width; ++x, level += 4) {
            sink(x, y, static_cast<std::uint8_t>(level[0]), static_cast<std::uint8_t>(level[1]),
                 static_cast<std::uint8_t>(level[2]));
        }
    }
}

void TriangleResizer::to_planar(std::span<const std::uint8_t> src, std::uint32_t width, std::uint32_t height,
                                std::uint32_t out_width, std::uint32_t out_height, const ChannelTables& tables,
                                std::span<float> planar) {
    const std::size_t plane = std::size_t{out_width} * out_height;
    float* red = planar.data();
    float* green = red + plane;
    float* blue = green + plane;
    run(src, width, height, out_width, out_height,
        [&](std::uint32_t x, std::uint32_t y, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
            const std::size_t i = std::size_t{y} * out_width + x;
            red[i] = tables[0][r];
            green[i] = tables[1][g];
            blue[i] = tables[2][b];
        });
}

void TriangleResizer::to_rgb(std::span<const std::uint8_t> src, std::uint32_t width, std::uint32_t height,
                             std::uint32_t out_width, std::uint32_t out_height, std::span<std::uint8_t> out) {
    run(src, width, height, out_width, out_height,
        [&](std::uint32_t x, std::uint32_t y, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
            std::uint8_t* p = out.data() + (std::size_t{y} * out_width + x) * 3;
            p[0] = r;
            p[1] = g;
            p[2] = b;
        });
}

}  // namespace vistrel
