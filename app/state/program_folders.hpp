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
#include <vector>

namespace vistrel::app {

[[nodiscard]] std::expected<std::filesystem::path, std::string> config_dir(const AppEnv& env);
[[nodiscard]] std::expected<std::filesystem::path, std::string> data_dir(const AppEnv& env);

// Settings.storageDir trimmed when it is a usable storage folder (below), else the data folder's
// "captures". Does not create the folder. A relative folder would move with the working folder, and
// "/" or the kernel's folders would open the whole disk or the system to the media scheme, so they
// count as unset.
[[nodiscard]] std::expected<std::filesystem::path, std::string> captures_dir(const AppEnv& env,
                                                                             const Settings& settings);

// Why a storage folder may not be used, or nothing. It must be absolute and not the root once "."
// and ".." are resolved and symbolic links followed as far as the folder exists ("/proc/self/root",
// "/tmp/..", a link to "/" and a bind mount of "/" are the root too): "choose an absolute folder
// other than /". Nor may any step of it lie in /proc, /sys or /dev ("/proc/self/cwd", a link to
// it): "choose a folder outside /proc, /sys and /dev".
[[nodiscard]] std::optional<std::string_view> storage_folder_problem(const std::filesystem::path& folder);
[[nodiscard]] bool usable_storage_folder(const std::filesystem::path& folder);

// Whether an absolute path, symbolic links resolved as far as it exists, lies inside the storage
// folder of `settings` or the data folder, compared by whole components ("/data2" is not inside
// "/data"). Relative paths are never inside.
[[nodiscard]] bool inside_program_folders(const AppEnv& env, const Settings& settings,
                                          const std::filesystem::path& path);

// Deletes the snapshot, clip and thumbnail files a store deletion released. The paths come from the
// database, so only a regular file (not a link, folder or device) inside the folders those files are
// written to is deleted: "snapshots", "clips" and "sort" of the storage folder (or of the data
// folder's "captures"), never the store's files or the data folder's "models". Anything else is
// left alone and logged. Failures are ignored file by file.
void remove_released_files(const AppEnv& env, const Settings& settings, const std::vector<std::string>& paths);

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

// The retention period in effect for a settings file (effective_retention_days).
// One pass: re-reads settings.json, purges events older than the period and deletes the released
// files. Reports nothing; a store that cannot be opened ends the pass. No pass is made while the
// file or its retentionDays cannot be read: the default period could delete what the user keeps.
void apply_retention(const AppEnv& env);

}  // namespace vistrel::app
