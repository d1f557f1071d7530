/*
 * Makes random bytes and spells them out as hexadecimal text. It tries getrandom, then
 * /dev/urandom, then std::random_device, and last a generator seeded from the clock, the process
 * id and a stack address. A later source is used only when the one before it failed, and it fills
 * the buffer again from the start.
 */
#include "telemetry/random.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <random>
#include <vector>

#include "platform/fd.hpp"

namespace vistrel::telemetry {

namespace {

bool fill_getrandom(unsigned char* data, std::size_t size) {
    std::size_t done = 0;
    // getrandom may return fewer bytes than asked for, so each round continues at `done`; EINTR
    // repeats the round, another error gives up.
    while (done < size) {
        const ssize_t got = ::getrandom(data + done, size - done, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(got);
    }
    return true;
}

bool fill_urandom(unsigned char* data, std::size_t size) {
    platform::Fd fd(::open("/dev/urandom", O_RDONLY | O_CLOEXEC));
    if (!fd) return false;
    auto got = platform::read_full(fd.get(), {reinterpret_cast<std::byte*>(data), size});
    // A short read counts as failure.
    return got && *got == size;
}

}  // namespace

std::string random_hex(std::size_t bytes) {
    std::vector<unsigned char> data(bytes);
    if (!fill_getrandom(data.data(), bytes) && !fill_urandom(data.data(), bytes)) {
        // Identifiers only need to be unlikely to collide; the last resort still never fails.
        try {
            std::random_device device;
            for (auto& b : data) b = static_cast<unsigned char>(device());
        } catch (...) {
            const auto now = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
            std::mt19937_64 mix(now ^ (static_cast<std::uint64_t>(::getpid()) << 32U) ^
                                reinterpret_cast<std::uintptr_t>(&data));
            for (auto& b : data) b = static_cast<unsigned char>(mix());
        }
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes * 2);
    for (unsigned char b : data) {
        // High half first: 0x3A becomes "3a".
        out.push_back(digits[b >> 4U]);
        out.push_back(digits[b & 0x0FU]);
    }
    return out;
}

}  // namespace vistrel::telemetry
