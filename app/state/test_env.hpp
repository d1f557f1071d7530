#pragma once

// Test environments for the shell's folder functions: only HOME set (to a scratch folder), or
// nothing set at all, and a fixed clock.

#include "app/state/app_env.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace vistrel::app::testing {

inline AppEnv env_with_home(const std::filesystem::path& home, std::int64_t now = 1'700'000'000) {
    return AppEnv{[h = home.string()](std::string_view name) -> std::optional<std::string> {
                      if (name == "HOME") return h;
                      return std::nullopt;
                  },
                  [now] { return now; }};
}

inline AppEnv env_without_folders() {
    return AppEnv{[](std::string_view) -> std::optional<std::string> { return std::nullopt; },
                  [] { return std::int64_t{0}; }};
}

}  // namespace vistrel::app::testing
