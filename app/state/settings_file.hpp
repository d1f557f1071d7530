#pragma once

// settings.json in the config folder: read whole on every load, replaced whole on every save. The file
// is read key by key, so one bad value costs only its own key; a file that exists but cannot be read
// is told apart from a missing one, because only a missing file means "first start, defaults".

#include "app/state/app_env.hpp"
#include "settings/settings.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vistrel::app {

// config folder / "settings.json", or nothing without a config folder.
[[nodiscard]] std::optional<std::filesystem::path> settings_path(const AppEnv& env);

// What one read of settings.json found.
struct SettingsFileRead {
    enum class State : std::uint8_t {
        Missing,     // no config folder or no file: the defaults
        Read,        // an object was read (some keys may have been ignored, see `problems`)
        Unreadable,  // the file is there but could not be read or is not one JSON object
    };
    State state = State::Missing;
    // Analytics and the update check are off when the file or their key could not be read: consent
    // and an opt-out are only taken from a value that reads (or from the absence of the file).
    Settings settings;
    // One text per key that did not read, or the one reason the file could not be read, for the log.
    std::vector<std::string> problems;
    // The keys that did not read, with their error and their text in the file.
    std::vector<UnreadSetting> unread;
    // Why the file could not be read at all (Unreadable only).
    std::string unreadable_reason;
    // Whether the retention period is known: false for an unreadable file or retentionDays value,
    // when a pass with the default period could delete what the user meant to keep.
    bool retention_known = true;
};

// Reads settings.json (at most 1 MiB, never waiting on a FIFO or device of that name). Never fails.
[[nodiscard]] SettingsFileRead read_settings_file(const AppEnv& env);

// read_settings_file's settings. Logs nothing (commands and the retention pass read the file often).
[[nodiscard]] Settings load_settings(const AppEnv& env);
// The same, with every problem logged: the read at start-up, so each is logged once per run.
[[nodiscard]] Settings load_settings_logged(const AppEnv& env);

// Writes the settings in their indented form. Fails with "cannot resolve the app config directory"
// or the system's text. The file is replaced through a temporary file, flushed to disk and renamed,
// so a crash mid-write leaves the old file rather than a torn one that would reset every setting
// (the telemetry opt-out included).
// What the file holds but could not be read is never turned into a default by a save (a default
// retention deletes events): a key that did not read keeps its text in the file unless `settings`
// holds another value for it than the read gave (the user set it); a file that cannot be read at all
// is not replaced, and the save fails with "cannot save the settings: {path} cannot be read
// ({reason}); fix or remove that file".
[[nodiscard]] std::expected<void, std::string> save_settings(const AppEnv& env, const Settings& settings);

// Creates the parent folders (0700) and replaces `path` with `content` through a temporary file in
// the same folder (mode 0600, fsync, rename, fsync of the folder). Errors are the system's text.
[[nodiscard]] std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path,
                                                                     std::string_view content);

}  // namespace vistrel::app
