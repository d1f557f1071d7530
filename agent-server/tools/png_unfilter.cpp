#include "tools/png_unfilter.hpp"

#include <cstdlib>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace vistrel::mcp {

namespace {

std::uint8_t paeth(int a, int b, int c) {
    const int pa = std::abs(b - c);
    const int pb = std::abs(a - c);
    const int pc = std::abs(a + b - 2 * c);
    if (pa <= pb && pa <= pc) return static_cast<std::uint8_t>(a);
    if (pb <= pc) return static_cast<std::uint8_t>(b);
    return static_cast<std::uint8_t>(c);
}

// Up has no dependency along the row; the compiler vectorises the loop, once per listed target.
__attribute__((target_clones("avx2", "default"))) void unfilter_up(std::uint8_t* row, const std::uint8_t* prior,
                                                                    std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) row[i] = static_cast<std::uint8_t>(row[i] + prior[i]);
}

#if defined(__x86_64__)

// Sub, Average and Paeth depend on the pixel to the left, so they go a pixel at a time, each pixel's
// three or four bytes side by side in one register. Every access is a 4-byte move, except at the
// row's end: for 3-byte pixels a store then also writes the next pixel's first byte, so each pixel's
// filtered bytes are read before the pixel to its left is stored. The fourth lane carries nothing
// that reaches a pixel's own bytes.

__m128i load4(const std::uint8_t* p) {
    std::uint32_t v = 0;
    std::memcpy(&v, p, 4);
    return _mm_cvtsi32_si128(static_cast<int>(v));
}

template <std::size_t bpp>
__m128i load_at(const std::uint8_t* row, std::size_t i, std::size_t length) {
    if (i + 4 <= length) return load4(row + i);
    std::uint32_t v = 0;
    std::memcpy(&v, row + i, bpp);
    return _mm_cvtsi32_si128(static_cast<int>(v));
}

template <std::size_t bpp>
void store_at(std::uint8_t* row, std::size_t i, std::size_t length, __m128i value) {
    const auto bits = static_cast<std::uint32_t>(_mm_cvtsi128_si32(value));
    std::memcpy(row + i, &bits, i + 4 <= length ? 4 : bpp);
}

template <std::size_t bpp>
void unfilter_sub_sse2(std::uint8_t* row, std::size_t length) {
    __m128i a = _mm_setzero_si128();
    __m128i x = load_at<bpp>(row, 0, length);
    for (std::size_t i = 0; i + bpp <= length; i += bpp) {
        const __m128i next = i + 2 * bpp <= length ? load_at<bpp>(row, i + bpp, length) : _mm_setzero_si128();
        a = _mm_add_epi8(a, x);
        store_at<bpp>(row, i, length, a);
        x = next;
    }
}

template <std::size_t bpp>
void unfilter_average_sse2(std::uint8_t* row, const std::uint8_t* prior, std::size_t length) {
    const __m128i one = _mm_set1_epi8(1);
    __m128i a = _mm_setzero_si128();
    __m128i x = load_at<bpp>(row, 0, length);
    for (std::size_t i = 0; i + bpp <= length; i += bpp) {
        const __m128i next = i + 2 * bpp <= length ? load_at<bpp>(row, i + bpp, length) : _mm_setzero_si128();
        const __m128i b = load_at<bpp>(prior, i, length);
        // floor((a + b) / 2): the rounding-up average less the carry of the odd sums.
        const __m128i average = _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), one));
        a = _mm_add_epi8(average, x);
        store_at<bpp>(row, i, length, a);
        x = next;
    }
}

template <std::size_t bpp>
__attribute__((target("sse4.1"))) void unfilter_paeth_sse41(std::uint8_t* row, const std::uint8_t* prior,
                                                             std::size_t length) {
    const __m128i zero = _mm_setzero_si128();
    __m128i a = zero;  // left, widened to 16 bits
    __m128i c = zero;  // upper left
    __m128i raw = load_at<bpp>(row, 0, length);
    for (std::size_t i = 0; i + bpp <= length; i += bpp) {
        const __m128i next = i + 2 * bpp <= length ? load_at<bpp>(row, i + bpp, length) : zero;
        const __m128i b = _mm_unpacklo_epi8(load_at<bpp>(prior, i, length), zero);
        const __m128i x = _mm_unpacklo_epi8(raw, zero);
        __m128i pa = _mm_sub_epi16(b, c);
        __m128i pb = _mm_sub_epi16(a, c);
        __m128i pc = _mm_add_epi16(pa, pb);
        pa = _mm_abs_epi16(pa);
        pb = _mm_abs_epi16(pb);
        pc = _mm_abs_epi16(pc);
        const __m128i smallest = _mm_min_epi16(pc, _mm_min_epi16(pa, pb));
        // a when pa is the smallest, else b when pb is, else c: the order of the portable version.
        __m128i predictor = _mm_blendv_epi8(c, b, _mm_cmpeq_epi16(smallest, pb));
        predictor = _mm_blendv_epi8(predictor, a, _mm_cmpeq_epi16(smallest, pa));
        a = _mm_and_si128(_mm_add_epi16(predictor, x), _mm_set1_epi16(0xFF));
        store_at<bpp>(row, i, length, _mm_packus_epi16(a, a));
        c = b;
        raw = next;
    }
}

// Reads the feature bits the runtime noted at start: a load and a test.
bool has_sse41() { return __builtin_cpu_supports("sse4.1") != 0; }

// Sub, Average and Paeth for pixels of kBpp bytes; false where no vector version applies.
template <std::size_t kBpp>
bool unfilter_row_vector(std::uint8_t filter, std::uint8_t* row, const std::uint8_t* prior, std::size_t length) {
    switch (filter) {
    case 1: unfilter_sub_sse2<kBpp>(row, length); return true;
    case 3: unfilter_average_sse2<kBpp>(row, prior, length); return true;
    case 4:
        if (!has_sse41()) return false;
        unfilter_paeth_sse41<kBpp>(row, prior, length);
        return true;
    default: return false;
    }
}
#endif

}  // namespace

bool unfilter_row_portable(std::uint8_t filter, std::uint8_t* row, const std::uint8_t* prior, std::size_t length,
                           std::size_t bpp) {
    switch (filter) {
    case 0: return true;
    case 1:
        for (std::size_t i = bpp; i < length; ++i) row[i] = static_cast<std::uint8_t>(row[i] + row[i - bpp]);
        return true;
    case 2:
        for (std::size_t i = 0; i < length; ++i) row[i] = static_cast<std::uint8_t>(row[i] + prior[i]);
        return true;
    case 3:
        for (std::size_t i = 0; i < length; ++i) {
            const int left = i >= bpp ? row[i - bpp] : 0;
            row[i] = static_cast<std::uint8_t>(row[i] + ((left + prior[i]) >> 1));
        }
        return true;
    case 4:
        for (std::size_t i = 0; i < length; ++i) {
            const int left = i >= bpp ? row[i - bpp] : 0;
            const int upper_left = i >= bpp ? prior[i - bpp] : 0;
            row[i] = static_cast<std::uint8_t>(row[i] + paeth(left, prior[i], upper_left));
        }
        return true;
    default: return false;
    }
}

bool unfilter_row(std::uint8_t filter, std::uint8_t* row, const std::uint8_t* prior, std::size_t length,
                  std::size_t bpp) {
    if (filter == 2) {
        unfilter_up(row, prior, length);
        return true;
    }
#if defined(__x86_64__)
    // A row is a whole number of pixels; the vector versions take pixels of three or four bytes.
    if (bpp == 3 && length % 3 == 0 && unfilter_row_vector<3>(filter, row, prior, length)) return true;
    if (bpp == 4 && length % 4 == 0 && unfilter_row_vector<4>(filter, row, prior, length)) return true;
#endif
    return unfilter_row_portable(filter, row, prior, length, bpp);
}

}  // namespace vistrel::mcp
