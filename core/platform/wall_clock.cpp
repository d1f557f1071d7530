/*
 * Splits a time point into Unix seconds, nanoseconds and local calendar values. Reading and
 * formatting both convert the Unix seconds with local_tm, so their texts follow the process's time
 * zone.
 */
#include "platform/wall_clock.hpp"

#include <array>
#include <ctime>

namespace vistrel {

namespace {
std::tm local_tm(std::int64_t unix_seconds) {
    const std::time_t t = unix_seconds;
    std::tm tm{};
    // A failed conversion leaves every field zero.
    if (::localtime_r(&t, &tm) == nullptr) tm = std::tm{};
    return tm;
}
}  // namespace

WallClockReading read_wall_clock(std::chrono::system_clock::time_point at) {
    WallClockReading r;
    r.at = at;
    const auto since_epoch = at.time_since_epoch();
    // Rounding down keeps the remainder non-negative before 1970: -0.25 s gives -1 s and 750000000
    // ns.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(since_epoch);
    r.unix_seconds = seconds.count();
    r.nanoseconds = static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - seconds).count());
    const std::tm tm = local_tm(r.unix_seconds);
    r.minute_of_day = static_cast<std::uint32_t>(tm.tm_hour * 60 + tm.tm_min);
    // tm_wday counts from Sunday = 0, so Sunday becomes 6 and Monday 0.
    r.weekday = static_cast<std::uint32_t>((tm.tm_wday + 6) % 7);
    r.time = format_local(r, "%Y-%m-%dT%H:%M:%S");
    return r;
}

std::string format_local(const WallClockReading& reading, const char* format) {
    const std::tm tm = local_tm(reading.unix_seconds);
    // The formats are the pipeline's own literals, passed through one helper.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    std::array<char, 128> buffer{};
    const std::size_t n = std::strftime(buffer.data(), buffer.size(), format, &tm);
#pragma GCC diagnostic pop
    // strftime returns 0 when the text does not fit, which gives an empty string.
    return {buffer.data(), n};
}

}  // namespace vistrel
