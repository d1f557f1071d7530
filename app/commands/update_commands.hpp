#pragma once

// The update check: asks the vendor service whether a newer version exists and whether this one is
// still supported, and guards the page's request to open the download page.
//
//   GET {api_base_url()}/api/updates/vistrel?platform=linux
//   → {"latest":"1.5.0","minSupported":"1.2.0","notes":"…","url":"https://…"}   (all optional)
//
// check_updates blocks for up to 15 s; the command runs it on a thread of its own. Pure otherwise:
// any thread, no shared state.

#include <chrono>
#include <compare>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace vistrel::app {

struct Version {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    friend auto operator<=>(const Version&, const Version&) = default;
};

// "1.4.10", " +1.4.10 " (Unicode white space trimmed; one leading "+" per part) → a version;
// "v1.5.0", "1.5", "1.5.0-beta", "1.5.0.1", a part beyond 64 bits → nothing.
[[nodiscard]] std::optional<Version> parse_version(std::string_view text);

// The answer of check_updates. JSON keys "latest", "url", "notes", "updateAvailable",
// "updateRequired" in this order.
struct UpdateStatus {
    std::optional<std::string> latest;
    std::optional<std::string> url;
    std::optional<std::string> notes;
    bool update_available = false;
    bool update_required = false;
};
[[nodiscard]] std::string serialize_update_status(const UpdateStatus& status);

// VELMORA_API_BASE when set (even empty), else the build's vendor service address.
[[nodiscard]] std::string api_base_url();

struct UpdateCheckLimits {
    // The whole request, connecting included.
    std::chrono::milliseconds total_timeout{15'000};
    // A longer answer is not a manifest.
    std::size_t max_body = 64 * 1024;
};

// Asks `base` and compares with `current` (this program's version). Fails with
// "could not reach {host}: …", "update check failed ({status})" or "unexpected response from
// {host}: …", where host is always the built-in service's, whatever `base` says.
[[nodiscard]] std::expected<UpdateStatus, std::string> check_updates(std::string_view base,
                                                                     std::string_view current,
                                                                     const UpdateCheckLimits& limits = {});

// Nothing when the page may have `url` opened: it starts with exactly "https://". Otherwise
// "refusing to open a non-https url".
[[nodiscard]] std::expected<void, std::string> check_update_url(std::string_view url);

}  // namespace vistrel::app
