#pragma once

// What the shell's file and folder functions read of the outside world: the environment (for the
// XDG folders) and the clock. The program passes the real ones; tests inject their own.

#include "db/store_connection.hpp"
#include "platform/env.hpp"

#include <cstdint>
#include <functional>

namespace vistrel::app {

struct AppEnv {
    platform::EnvLookup env = platform::process_env();
    // Whole Unix seconds; 0 for a clock before 1970.
    std::function<std::int64_t()> now = db::unix_now;
};

}  // namespace vistrel::app
