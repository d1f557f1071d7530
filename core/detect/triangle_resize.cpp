#include "detect/triangle_resize.hpp"

#include <algorithm>
#include <cmath>

namespace vistrel {

namespace {

float triangle(float x) {
    const float a = std::fabs(x);
    return a < 1.0F ? 1.0F - a : 0.0F;
}

// Rounds half away from zero like the image libraries do, clamped to 0..255. Exact for every float in
// range (t - trunc(t) is computed without rounding error below 2^23), and free of branches so a loop
// over a row vectorises: on real pictures the fraction is as good as random, and a branch on it would
// be mispredicted half the time. The inputs are weighted means of bytes with weights of one sign, so
// they stay within a rounding error of 0..255 and the integer conversion cannot overflow.
void to_u8(const float* in, std::uint8_t* out, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        const float t = in[i];
        const auto whole = static_cast<std::int32_t>(t);
        const std::int32_t up = (t - static_cast<float>(whole)) >= 0.5F ? 1 : 0;
        out[i] = static_cast<std::uint8_t>(std::clamp(whole + up, 0, 255));
    }
}

ChannelTables make_unit_tables() {
    ChannelTables tables{};
    for (auto& table : tables) {
        for (std::size_t v = 0; v < table.size(); ++v) table[v] = static_cast<float>(v) / 255.0F;
    }
    return tables;
}

}  // namespace

const ChannelTables& unit_tables() {
    static const ChannelTables tables = make_unit_tables();
    return tables;
}

void TriangleResizer::prepare(Axis& axis, std::uint32_t src, std::uint32_t dst) {
    if (axis.src == src && axis.dst == dst && !axis.first.empty()) return;
    axis.src = src;
    axis.dst = dst;
    const float ratio = static_cast<float>(src) / static_cast<float>(dst);
    const float scale = std::max(ratio, 1.0F);
    const float support = scale;  // the triangle's support of 1, widened when shrinking
    // Every output sample reads at most this many source samples.
    axis.taps = static_cast<std::size_t>(std::ceil(support)) * 2 + 2;
    axis.first.assign(dst, 0);
    axis.count.assign(dst, 0);
    axis.weights.assign(axis.taps * dst, 0.0F);
    const auto last = static_cast<std::int64_t>(src);
    for (std::uint32_t o = 0; o < dst; ++o) {
        const float centre = (static_cast<float>(o) + 0.5F) * ratio;
        const std::int64_t left = std::clamp(static_cast<std::int64_t>(std::floor(centre - support)),
                                             std::int64_t{0}, last - 1);
        const std::int64_t right = std::clamp(static_cast<std::int64_t>(std::ceil(centre + support)), left + 1, last);
        const std::size_t n = std::min(static_cast<std::size_t>(right - left), axis.taps);
        float* w = axis.weights.data() + axis.taps * o;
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
        axis.first[o] = static_cast<std::uint32_t>(left + static_cast<std::int64_t>(skip));
        axis.count[o] = static_cast<std::uint32_t>(used);
    }
}

void TriangleResizer::vertical(std::span<const std::uint8_t> src, std::uint32_t width, std::uint32_t y) {
    const std::size_t stride = std::size_t{width} * 3;
    float* row = row_.data();
    std::fill_n(row, stride, 0.0F);
    const float* w = rows_.weights.data() + rows_.taps * y;
    const std::uint8_t* base = src.data() + std::size_t{rows_.first[y]} * stride;
    for (std::uint32_t i = 0; i < rows_.count[y]; ++i) {
        const float wi = w[i];
        const std::uint8_t* line = base + std::size_t{i} * stride;
        for (std::size_t j = 0; j < stride; ++j) row[j] += wi * static_cast<float>(line[j]);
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
    prepare(rows_, height, out_height);
    prepare(cols_, width, out_width);
    row_.resize(std::size_t{width} * 3);
    out_row_.resize(std::size_t{out_width} * 3);
    out_bytes_.resize(std::size_t{out_width} * 3);
    for (std::uint32_t y = 0; y < out_height; ++y) {
        vertical(src, width, y);
        float* acc = out_row_.data();
        for (std::uint32_t x = 0; x < out_width; ++x, acc += 3) {
            const float* w = cols_.weights.data() + cols_.taps * x;
            const float* in = row_.data() + std::size_t{cols_.first[x]} * 3;
            float r = 0.0F;
            float g = 0.0F;
            float b = 0.0F;
            for (std::uint32_t i = 0; i < cols_.count[x]; ++i, in += 3) {
                r += w[i] * in[0];
                g += w[i] * in[1];
                b += w[i] * in[2];
            }
            acc[0] = r;
            acc[1] = g;
            acc[2] = b;
        }
        to_u8(out_row_.data(), out_bytes_.data(), out_row_.size());
        const std::uint8_t* p = out_bytes_.data();
        for (std::uint32_t x = 0; x < out_width; ++x, p += 3) sink(x, y, p[0], p[1], p[2]);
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
