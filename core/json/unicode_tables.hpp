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
extern const CodeRange kUnprintable[];
extern const std::size_t kUnprintableCount;
// The Grapheme_Extend property (combining marks and the like).
extern const CodeRange kGraphemeExtend[];
extern const std::size_t kGraphemeExtendCount;

[[nodiscard]] bool is_printable(std::uint32_t cp);
[[nodiscard]] bool is_grapheme_extend(std::uint32_t cp);

}  // namespace vistrel::json::detail
