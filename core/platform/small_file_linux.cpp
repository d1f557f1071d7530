#include "platform/small_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <span>

#include <fmt/core.h>

#include "platform/fd.hpp"

namespace vistrel::platform {

namespace {

Error too_large(std::uint64_t limit) { return Error{fmt::format("the file is too large (more than {} bytes)", limit), 0}; }

}  // namespace

std::expected<std::string, Error> read_small_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
    // Non-blocking so that a FIFO of that name cannot hold the open; it is refused just below.
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd) return std::unexpected(os_error(errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(os_error(errno));
    if (!S_ISREG(st.st_mode)) return std::unexpected(Error{kNotARegularFile, 0});
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size > max_bytes) return std::unexpected(too_large(max_bytes));

    std::string text(static_cast<std::size_t>(size), '\0');
    auto got = read_full(fd.get(), std::as_writable_bytes(std::span(text)));
    if (!got) return std::unexpected(got.error());
    text.resize(*got);
    // The size was a hint only: the file may have grown since, and the cap still holds.
    std::array<std::byte, 16 * 1024> chunk{};
    for (;;) {
        auto n = read_some(fd.get(), chunk);
        if (!n) return std::unexpected(n.error());
        if (*n == 0) return text;
        if (text.size() + *n > max_bytes) return std::unexpected(too_large(max_bytes));
        text.append(reinterpret_cast<const char*>(chunk.data()), *n);
    }
}

}  // namespace vistrel::platform
