#pragma once

// An owned file descriptor and the two I/O loops every pipe user needs.

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace vistrel::platform {

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept;
    Fd& operator=(Fd&& other) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }

    [[nodiscard]] int get() const { return fd_; }
    [[nodiscard]] bool valid() const { return fd_ >= 0; }
    explicit operator bool() const { return valid(); }
    // Gives up ownership without closing.
    [[nodiscard]] int release();
    // Closes the descriptor held (errors ignored: there is nothing to do about them) and holds `fd`.
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

// Reads what is there, at most buffer.size() bytes; 0 means end of stream. An interrupted read is
// repeated.
[[nodiscard]] std::expected<std::size_t, Error> read_some(int fd, std::span<std::byte> buffer);

// Fills the buffer unless the stream ends first; answers how many bytes were read (less than
// buffer.size() only at end of stream).
[[nodiscard]] std::expected<std::size_t, Error> read_full(int fd, std::span<std::byte> buffer);

// Reads until the end of the stream (a child's collected standard error, for example).
[[nodiscard]] std::expected<std::string, Error> read_to_end(int fd);

// Writes everything, repeating short and interrupted writes. A reader that has gone away gives the
// error "Broken pipe" (EPIPE), provided SIGPIPE is ignored as every program of ours does.
[[nodiscard]] std::expected<void, Error> write_all(int fd, std::string_view data);

}  // namespace vistrel::platform
