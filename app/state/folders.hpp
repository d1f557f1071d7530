#pragma once

// Where the desktop program keeps its files, the store connection every command opens, the
// onboarded marker and the retention pass.
//
//   config folder   settings.json, "onboarded" (holds "1", no newline), telemetry files
//   data folder     vistrel.db (0600), models/, captures/ (the default storage folder)
//
// Folders the program creates are 0700.

#include "app/state/app_env.hpp"
#include "db/store_connection.hpp"
#include "settings/settings.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vistrel::app {

// The text with leading and trailing Unicode white space removed.
[[nodiscard]] std::string_view trim_unicode_space(std::string_view text);

[[nodiscard]] std::expected<std::filesystem::path, std::string> config_dir(const AppEnv& env);
[[nodiscard]] std::expected<std::filesystem::path, std::string> data_dir(const AppEnv& env);

// Settings.storageDir trimmed when it is an absolute path other than "/", else the data folder's
// "captures". Neither checks nor creates the folder. A relative folder would move with the working
// folder and "/" would open the whole disk to the media scheme, so both count as unset.
[[nodiscard]] std::expected<std::filesystem::path, std::string> captures_dir(const AppEnv& env,
                                                                             const Settings& settings);

// data folder / "vistrel.db".
[[nodiscard]] std::expected<std::filesystem::path, std::string> database_path(const AppEnv& env);

// A new connection on database_path (created with its folder when missing); errors as display text.
[[nodiscard]] std::expected<db::StoreConnection, std::string> open_database(const AppEnv& env);

// config folder / "onboarded", or nothing without a config folder.
[[nodiscard]] std::optional<std::filesystem::path> onboarded_path(const AppEnv& env);
// True without a config folder (such a program never shows the first-run set-up).
[[nodiscard]] bool is_onboarded(const AppEnv& env);
// true writes the marker, false removes it (a missing marker is fine); "no config directory"
// without a config folder.
[[nodiscard]] std::expected<void, std::string> set_onboarded_impl(const AppEnv& env, bool on);

// The retention period in effect for a settings file: unset 30, 0 → 1, above 365 → 365.
// One pass: re-reads settings.json, purges events older than the period and deletes the released
// files. Reports nothing; a store that cannot be opened ends the pass.
void apply_retention(const AppEnv& env);

}  // namespace vistrel::app
