#pragma once

// Lines of the protocol input and the small text tests the message loop makes on them.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vistrel::mcp {

// Reads lines from a descriptor through a buffer. A line is everything up to and including the next
// line feed; bytes left without one at the end of the input make a last line. A line has no length
// limit.
class LineReader {
public:
    explicit LineReader(int fd) : fd_(fd) {}

    // The next line, line feed included; nothing at the end of the input or after a read error.
    std::optional<std::string> next();

private:
    enum class Fill { Data, End, Failed };
    Fill fill();

    int fd_;
    std::string buffer_;
    std::size_t scanned_ = 0;  // bytes of buffer_ known to hold no line feed
    bool done_ = false;
};

// The line without its final line feed and one carriage return right before it.
[[nodiscard]] std::string_view strip_line_end(std::string_view line);

// Empty, or only characters of the Unicode White_Space property. `text` must be valid UTF-8.
[[nodiscard]] bool is_blank(std::string_view text);

// Arrays and objects nest at most this deep in a message, the message object being the first level.
inline constexpr std::size_t kMaxNesting = 127;

}  // namespace vistrel::mcp
