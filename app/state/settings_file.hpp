#pragma once

// settings.json in the config folder: read whole on every load, replaced whole on every save.

#include "app/state/app_env.hpp"
#include "settings/settings.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vistrel::app {

// config folder / "settings.json", or nothing without a config folder.
[[nodiscard]] std::optional<std::filesystem::path> settings_path(const AppEnv& env);

// The saved settings; every field unset when there is no folder, no file, or the file does not
// read (one bad key discards the whole file). Never fails.
[[nodiscard]] Settings load_settings(const AppEnv& env);

// Writes the settings in their indented form. Fails with "cannot resolve the app config directory"
// or the system's text. The file is replaced through a temporary file, flushed to disk and renamed,
// so a crash mid-write leaves the old file rather than a torn one that would reset every setting
// (the telemetry opt-out included).
[[nodiscard]] std::expected<void, std::string> save_settings(const AppEnv& env, const Settings& settings);

// Creates the parent folders (0700) and replaces `path` with `content` through a temporary file in
// the same folder (mode 0600, fsync, rename, fsync of the folder). Errors are the system's text.
[[nodiscard]] std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path,
                                                                     std::string_view content);

}  // namespace vistrel::app
