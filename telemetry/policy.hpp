#pragma once

// The opt-out policy: marker files, then the DisableAnalytics files (the user's, then the
// machine's). Pure rules plus the few file checks, so tests drive them with tables.

#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/env.hpp"

namespace vistrel::telemetry {

inline constexpr const char* kOptOutMarker = "no_analytics.txt";

struct PolicyPlaces {
    // Folders checked for the marker file, in this order; an empty or unknown one is skipped.
    std::optional<std::filesystem::path> executable_dir;
    std::filesystem::path data_dir;
    // DisableAnalytics files, in this order; an unknown one is skipped.
    std::optional<std::filesystem::path> user_file;
    std::optional<std::filesystem::path> machine_file;
};

// Whether the policy switches telemetry off. Unreadable places simply give no opt-out.
[[nodiscard]] bool policy_opts_out(const PolicyPlaces& places);

enum class PolicyValue {
    // A non-zero number, or one of the words 1, on, yes, true: telemetry is off.
    OptOut,
    // Zero, or any other text: this file says nothing, the next one is asked.
    NoOptOut,
};

// What the content of one DisableAnalytics file says. Trimmed content of decimal digits that fits
// in 32 bits is the number (as the registry's DWORD was); anything else is compared, trimmed and
// lower-cased, with the four words.
[[nodiscard]] PolicyValue disable_value(std::string_view content);

// ${XDG_CONFIG_HOME:-$HOME/.config}/velmora/DisableAnalytics, or nothing when no config home resolves.
[[nodiscard]] std::optional<std::filesystem::path> default_user_policy_file(
    const platform::EnvLookup& env = platform::process_env());
// /etc/velmora/DisableAnalytics.
[[nodiscard]] std::filesystem::path default_machine_policy_file();
// The folder of the running executable, or nothing when it cannot be found.
[[nodiscard]] std::optional<std::filesystem::path> executable_dir();

}  // namespace vistrel::telemetry
