#include "telemetry/policy.hpp"

#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "platform/folders.hpp"
#include "platform/small_file.hpp"
#include "platform/ascii.hpp"
#include "platform/trim.hpp"

namespace vistrel::telemetry {

namespace fs = std::filesystem;

namespace {

// A policy file is a few bytes; anything longer cannot be one of the accepted values.
constexpr std::size_t kPolicyFileMax = 4096;

bool regular_file_exists(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool has_marker(const std::optional<fs::path>& folder) {
    return folder && !folder->empty() && regular_file_exists(*folder / kOptOutMarker);
}

std::optional<std::uint32_t> as_number(std::string_view text) {
    if (text.empty() || text.size() > 10) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (value > UINT32_MAX) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

}  // namespace

PolicyValue disable_value(std::string_view content) {
    const std::string_view trimmed = platform::trim_ascii_space(content);
    if (auto number = as_number(trimmed)) return *number != 0 ? PolicyValue::OptOut : PolicyValue::NoOptOut;
    const std::string word = platform::ascii_lower(trimmed);
    return word == "1" || word == "on" || word == "yes" || word == "true" ? PolicyValue::OptOut
                                                                           : PolicyValue::NoOptOut;
}

bool policy_opts_out(const PolicyPlaces& places) {
    // An empty data folder is "no folder", never the working folder.
    if (has_marker(places.executable_dir)) return true;
    if (!places.data_dir.empty() && has_marker(places.data_dir)) return true;
    for (const auto& file : {places.user_file, places.machine_file}) {
        if (!file || file->empty()) continue;
        auto content = platform::read_small_file(*file, kPolicyFileMax);
        if (content && disable_value(*content) == PolicyValue::OptOut) return true;
    }
    return false;
}

std::optional<fs::path> default_user_policy_file(const platform::EnvLookup& env) {
    auto home = platform::config_home(env);
    if (!home) return std::nullopt;
    return *home / "velmora" / "DisableAnalytics";
}

fs::path default_machine_policy_file() { return "/etc/velmora/DisableAnalytics"; }

std::optional<fs::path> executable_dir() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec || !exe.has_parent_path()) return std::nullopt;
    return exe.parent_path();
}

}  // namespace vistrel::telemetry
