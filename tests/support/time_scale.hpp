#pragma once

// How much longer than on an idle machine a test's waits and timings may take here: the tests must
// hold on a slow, loaded two-core machine, where the same steps take several times longer.
//
//   timing.stall_limit = scaled(300ms);
//   deadline = Clock::now() + scaled(kBound);

#include <chrono>

namespace vistrel::testing {

// 4 / cores (at least 1) times the one-minute load per core (at least 1), at most 10; read anew
// at every call, so a wait started under load gets the time the load asks for.
[[nodiscard]] double time_scale();

template <typename Rep, typename Period>
[[nodiscard]] std::chrono::milliseconds scaled(std::chrono::duration<Rep, Period> duration) {
    const auto ms = std::chrono::duration_cast<std::chrono::duration<double, std::milli>>(duration).count();
    return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(ms * time_scale()));
}

}  // namespace vistrel::testing
