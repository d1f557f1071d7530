#include "platform/fd.hpp"

#include <unistd.h>

#include <cerrno>
#include <utility>

namespace vistrel::platform {

Fd::Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

Fd& Fd::operator=(Fd&& other) noexcept {
    if (this != &other) reset(std::exchange(other.fd_, -1));
    return *this;
}

int Fd::release() { return std::exchange(fd_, -1); }

void Fd::reset(int fd) {
    // Never retry close on EINTR on Linux: the descriptor is released either way.
    if (fd_ >= 0) (void)::close(fd_);
    fd_ = fd;
}

std::expected<std::size_t, Error> read_some(int fd, std::span<std::byte> buffer) {
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return std::unexpected(os_error(errno));
    }
}

std::expected<std::size_t, Error> read_full(int fd, std::span<std::byte> buffer) {
    std::size_t total = 0;
    while (total < buffer.size()) {
        auto n = read_some(fd, buffer.subspan(total));
        if (!n) return std::unexpected(n.error());
        if (*n == 0) break;
        total += *n;
    }
    return total;
}

std::expected<std::string, Error> read_to_end(int fd) {
    std::string text;
    std::byte chunk[8192];
    for (;;) {
        auto n = read_some(fd, chunk);
        if (!n) return std::unexpected(n.error());
        if (*n == 0) return text;
        text.append(reinterpret_cast<const char*>(chunk), *n);
    }
}

std::expected<void, Error> write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(os_error(errno));
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

}  // namespace vistrel::platform
