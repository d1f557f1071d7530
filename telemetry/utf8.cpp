/*
 * Checks one sequence at a time: the lead byte fixes the length and the smallest value allowed,
 * each continuation byte adds six bits, and the finished value is range-checked.
 */
#include "telemetry/utf8.hpp"

#include <cstdint>

namespace vistrel::telemetry {

bool valid_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80U) {
            ++i;
            continue;
        }
        std::size_t extra = 0;
        std::uint32_t cp = 0;
        std::uint32_t min = 0;
        if ((c & 0xE0U) == 0xC0U) {
            extra = 1;
            cp = c & 0x1FU;
            min = 0x80U;
        } else if ((c & 0xF0U) == 0xE0U) {
            extra = 2;
            cp = c & 0x0FU;
            min = 0x800U;
        } else if ((c & 0xF8U) == 0xF0U) {
            extra = 3;
            cp = c & 0x07U;
            min = 0x10000U;
        } else {
            return false;
        }
        // Keeps text[i + k] inside the view: with one byte left and `extra` 1, 1 <= 1 rejects the
        // cut-off sequence.
        if (text.size() - i <= extra) return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto n = static_cast<unsigned char>(text[i + k]);
            if ((n & 0xC0U) != 0x80U) return false;
            cp = (cp << 6U) | (n & 0x3FU);
        }
        // C0 80 decodes to 0, below the minimum 0x80, so it is overlong.
        if (cp < min || cp > 0x10FFFFU || (cp >= 0xD800U && cp <= 0xDFFFU)) return false;
        i += extra + 1;
    }
    return true;
}

}  // namespace vistrel::telemetry
