/*
 * Judges a clip by hopping from one top-level box header to the next, without reading payloads.
 * check_mp4_complete takes the file length once; read_at then fetches each header and big_endian
 * decodes the size that gives the next offset. Failed system calls carry the errno text through
 * cannot_read, while a broken chain or an absent "moov" gets a fixed message.
 */
#include "clips/mp4_boxes.hpp"

#include "platform/fd.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace vistrel {

namespace {

constexpr std::uint64_t kHeader = 8;
constexpr std::uint64_t kLargeHeader = 16;

std::uint64_t big_endian(const std::uint8_t* bytes, std::size_t count) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < count; ++i) value = (value << 8U) | bytes[i];
    return value;
}

std::string cannot_read(int error) { return "cannot read the clip: " + std::string(std::strerror(error)); }

// Reads exactly `count` bytes at `offset`; false when the file ends first.
std::expected<bool, std::string> read_at(int fd, std::uint8_t* into, std::size_t count, std::uint64_t offset) {
    std::size_t done = 0;
    // pread may return fewer bytes than asked, so each round resumes at `done`.
    while (done < count) {
        const ssize_t got = ::pread(fd, into + done, count - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::unexpected(cannot_read(errno));
        if (got == 0) return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

}  // namespace

std::expected<void, std::string> check_mp4_complete(const std::filesystem::path& file) {
    // O_NOFOLLOW makes the open fail when the last path component is a symbolic link.
    const platform::Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (fd.get() < 0) return std::unexpected(cannot_read(errno));
    struct stat info{};
    if (::fstat(fd.get(), &info) != 0) return std::unexpected(cannot_read(errno));
    if (!S_ISREG(info.st_mode)) return std::unexpected(std::string("cannot read the clip: not a regular file"));
    const auto end = static_cast<std::uint64_t>(info.st_size);

    bool moov = false;
    std::uint64_t at = 0;
    while (at < end) {
        std::array<std::uint8_t, kLargeHeader> header{};
        auto got = read_at(fd.get(), header.data(), kHeader, at);
        if (!got) return std::unexpected(got.error());
        if (!*got) return std::unexpected(std::string("the clip file is cut short"));
        std::uint64_t size = big_endian(header.data(), 4);
        std::uint64_t header_size = kHeader;
        if (size == 1) {
            got = read_at(fd.get(), header.data() + kHeader, kHeader, at + kHeader);
            if (!got) return std::unexpected(got.error());
            if (!*got) return std::unexpected(std::string("the clip file is cut short"));
            // The 64-bit size counts the 16 header bytes too: 56 means 40 bytes of payload.
            size = big_endian(header.data() + kHeader, 8);
            header_size = kLargeHeader;
        } else if (size == 0) {
            size = end - at;
        }
        // The lower bound makes each step advance by at least 8 bytes, so the loop ends. Comparing
        // with end - at avoids overflow: at 16, a size of 2^64 - 8 would wrap at + size to 8.
        if (size < header_size || size > end - at) return std::unexpected(std::string("the clip file is cut short"));
        if (std::memcmp(header.data() + 4, "moov", 4) == 0) moov = true;
        at += size;
    }
    // An empty file skips the loop and fails here.
    if (!moov) return std::unexpected(std::string("the clip file has no moov box"));
    return {};
}

}  // namespace vistrel
