#include "platform/trim.hpp"

#include "platform/utf8.hpp"

namespace vistrel::platform {

std::string_view trim_unicode_space(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const Utf8Char c = decode_utf8(text, begin);
        if (!c.valid || !is_unicode_white_space(c.code_point)) break;
        begin += c.size;
    }
    // Backwards from the end, so a long text with a short tail is not decoded whole.
    std::size_t end = text.size();
    while (end > begin) {
        // Step back to the start of the last sequence (at most 4 bytes).
        std::size_t start = end - 1;
        while (start > begin && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0U) == 0x80U) --start;
        const Utf8Char c = decode_utf8(text, start);
        if (!c.valid || c.size != end - start || !is_unicode_white_space(c.code_point)) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

}  // namespace vistrel::platform
