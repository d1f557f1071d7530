#pragma once

// Code-point ranges generated from the Unicode Character Database (gen_unicode_tables.py), for the
// debug text form (debug_text.hpp); not for other modules.

#include <cstddef>
#include <cstdint>

namespace vistrel::json::detail {

struct CodeRange {
    std::uint32_t first;
    std::uint32_t last;
};

// General categories Cc, Cf, Cs, Co, Cn, Zl, Zp and Zs, except U+0020: not printable.
extern const CodeRange UNPRINTABLE[];
extern const std::size_t UNPRINTABLE_COUNT;
// The Grapheme_Extend property (combining marks and the like).
extern const CodeRange GRAPHEME_EXTEND[];
extern const std::size_t GRAPHEME_EXTEND_COUNT;

[[nodiscard]] bool is_printable(std::uint32_t cp);
[[nodiscard]] bool is_grapheme_extend(std::uint32_t cp);

}  // namespace vistrel::json::detail
