#pragma once

// Helpers shared by the capture thread's tests: the real video tool and bounded waits on a
// source's status.

#include "platform/process.hpp"
#include "source/capture.hpp"
#include "support/time_scale.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <variant>

namespace vistrel::testing {

// Upper bound of every wait in these tests: far above what any step takes, even under the sanitizers.
inline constexpr auto kBound = std::chrono::seconds(60);

// The video tool found on PATH; throws when there is none.
inline std::filesystem::path real_ffmpeg() {
    auto found = platform::ffmpeg_program([](std::string_view) { return std::optional<std::string>{}; });
    if (!found) throw std::runtime_error("ffmpeg is not on PATH");
    return *found;
}

template <typename Variant>
bool is(const SourceStatus& s) {
    return std::holds_alternative<Variant>(s.value);
}

// Polls the status until `done` holds; fails the test (and answers the last status) after kBound,
// scaled with the machine.
inline SourceStatus wait_status(const SourceHandle& handle, const std::function<bool(const SourceStatus&)>& done) {
    const auto deadline = std::chrono::steady_clock::now() + scaled(kBound);
    SourceStatus status = source_status(handle);
    while (!done(status)) {
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "status stayed " << source_status_debug_text(status);
            return status;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        status = source_status(handle);
    }
    return status;
}

}  // namespace vistrel::testing
