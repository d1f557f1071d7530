#pragma once

// The application context: everything the shell takes at start-up that is fixed when the program
// is built (configuration, embedded front end, window icon, package information).
//
// Start-up builds it once on a thread of its own with an 8 MiB stack and joins that thread
// (`create_app_context`). A builder that throws ends the process with exit code 101 after one line
// on standard error; no window ever opens.

#include "app/context/app_config.hpp"
#include "app/context/front_end_assets.hpp"

#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace vistrel::app {

struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    friend auto operator<=>(const SemVer&, const SemVer&) = default;
};

// "MAJOR.MINOR.PATCH" with no leading zeros; throws std::invalid_argument otherwise.
[[nodiscard]] SemVer parse_semver(std::string_view text);

struct WindowIcon {
    int width = 0;
    int height = 0;
    std::span<const std::uint8_t> rgba;  // rows from the top, 4 bytes a pixel, in constant data
};

struct PackageInfo {
    std::string name;
    SemVer version;
    std::string_view authors;
    std::string_view description;
    std::string_view package_name;
};

struct AppContext {
    const WindowConfig* window = &kMainWindow;
    std::string_view content_security_policy = kContentSecurityPolicy;
    FrontEndAssets assets;
    WindowIcon default_window_icon;
    PackageInfo package;
};

// The 32 × 32 RGBA default window icon (also the tray icon).
[[nodiscard]] WindowIcon default_window_icon();

// Builds the context around the asset table; throws only when a built-in value does not parse.
[[nodiscard]] AppContext build_app_context(FrontEndAssets assets);

// The context thread's body: build_app_context, unchanged.
[[nodiscard]] AppContext app_context_entry(FrontEndAssets assets);

using ContextBuilder = std::function<AppContext(FrontEndAssets)>;

// Runs `builder` on a joined thread with an 8 MiB stack. A thread that cannot be created ends the
// process with "unable to create thread with 8MiB stack: {error}"; a builder that throws ends it
// with one line on standard error; both exit with code 101.
[[nodiscard]] AppContext create_app_context(FrontEndAssets assets, const ContextBuilder& builder = app_context_entry);

}  // namespace vistrel::app
