#include "mcp/lines.hpp"

#include "platform/utf8.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace vistrel::mcp {

namespace {

constexpr std::size_t kReadChunk = 64 * 1024;

// Waits until the descriptor has bytes (or its end) to read; false when it never will.
bool wait_readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    for (;;) {
        const int rc = ::poll(&p, 1, -1);
        if (rc > 0) return (p.revents & POLLNVAL) == 0;
        if (rc < 0 && errno != EINTR) return false;
    }
}

}  // namespace

LineReader::Fill LineReader::fill() {
    const std::size_t old_size = buffer_.size();
    buffer_.resize(old_size + kReadChunk);
    for (;;) {
        const ssize_t n = ::read(fd_, buffer_.data() + old_size, kReadChunk);
        if (n > 0) {
            buffer_.resize(old_size + static_cast<std::size_t>(n));
            return Fill::Data;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN && wait_readable(fd_)) continue;
        buffer_.resize(old_size);
        return n == 0 ? Fill::End : Fill::Failed;
    }
}

std::optional<std::string> LineReader::next() {
    for (;;) {
        const std::size_t lf = buffer_.find('\n', scanned_);
        if (lf != std::string::npos) {
            std::string line = buffer_.substr(0, lf + 1);
            buffer_.erase(0, lf + 1);
            scanned_ = 0;
            return line;
        }
        scanned_ = buffer_.size();
        if (done_) return std::nullopt;
        const Fill got = fill();
        if (got == Fill::Data) continue;
        done_ = true;
        // At the end of the input what is left is the last line. After a read error it is dropped:
        // a line that could not be read whole is not acted on.
        if (got == Fill::Failed || buffer_.empty()) return std::nullopt;
        std::string line = std::move(buffer_);
        buffer_.clear();
        scanned_ = 0;
        return line;
    }
}

std::string_view strip_line_end(std::string_view line) {
    if (!line.empty() && line.back() == '\n') {
        line.remove_suffix(1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    }
    return line;
}

bool is_blank(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const platform::Utf8Char c = platform::decode_utf8(text, i);
        if (!c.valid || !platform::is_unicode_white_space(c.code_point)) return false;
        i += c.size;
    }
    return true;
}

}  // namespace vistrel::mcp
