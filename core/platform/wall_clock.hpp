#pragma once

// One reading of the wall clock in the forms the pipeline needs: event time texts, Unix seconds, the
// local minute and weekday that rule schedules use, and the sub-second part for unique file names.

#include <chrono>
#include <cstdint>
#include <string>

namespace vistrel {

struct WallClockReading {
    std::chrono::system_clock::time_point at{};
    // Local "%Y-%m-%dT%H:%M:%S".
    std::string time;
    std::int64_t unix_seconds = 0;
    // Local hour × 60 + minute.
    std::uint32_t minute_of_day = 0;
    // Local weekday, 0 = Monday.
    std::uint32_t weekday = 0;
    // Nanoseconds within the second.
    std::uint32_t nanoseconds = 0;
};

[[nodiscard]] WallClockReading read_wall_clock(std::chrono::system_clock::time_point at);
[[nodiscard]] inline WallClockReading read_wall_clock() { return read_wall_clock(std::chrono::system_clock::now()); }

// The reading's local time in a strftime format.
[[nodiscard]] std::string format_local(const WallClockReading& reading, const char* format);

}  // namespace vistrel
