#pragma once

// Where the programs keep their files. Both programs use this one resolver, so the agent server
// finds the same database and models as the desktop program.
//
//   config folder   ${XDG_CONFIG_HOME:-$HOME/.config}/com.velmora.vistrel   settings, markers, telemetry
//   data folder     ${XDG_DATA_HOME:-$HOME/.local/share}/com.velmora.vistrel   database, models, captures
//   AI client file  ${XDG_CONFIG_HOME:-$HOME/.config}/Claude/claude_desktop_config.json
//
// An XDG variable that is unset, empty or relative is ignored and $HOME's default is used instead
// (AI clients start the agent server with little more than HOME, PATH and USER). Without a usable
// $HOME (unset, empty or relative) the folder cannot be resolved.

#include <expected>
#include <filesystem>

#include "platform/env.hpp"
#include "platform/error.hpp"

namespace vistrel::platform {

// The folder name below the per-user bases.
inline constexpr const char* kAppId = "com.velmora.vistrel";

// ${XDG_CONFIG_HOME:-$HOME/.config}; fails with "cannot resolve the config folder".
[[nodiscard]] std::expected<std::filesystem::path, Error> config_home(const EnvLookup& env = process_env());
// ${XDG_DATA_HOME:-$HOME/.local/share}; fails with "cannot resolve the data folder".
[[nodiscard]] std::expected<std::filesystem::path, Error> data_home(const EnvLookup& env = process_env());

// The program's config folder (config_home()/com.velmora.vistrel).
[[nodiscard]] std::expected<std::filesystem::path, Error> config_dir(const EnvLookup& env = process_env());
// The program's data folder (data_home()/com.velmora.vistrel).
[[nodiscard]] std::expected<std::filesystem::path, Error> data_dir(const EnvLookup& env = process_env());
// The AI client's configuration file (config_home()/Claude/claude_desktop_config.json).
[[nodiscard]] std::expected<std::filesystem::path, Error> ai_client_config_path(const EnvLookup& env = process_env());

// Creates the folder and every missing parent with mode 0700 (exactly, whatever the umask); folders
// that already exist keep their mode. Fails with the system's text ("Permission denied",
// "Not a directory"), or when the path contains a NUL character.
[[nodiscard]] std::expected<void, Error> ensure_private_dir(const std::filesystem::path& path);

}  // namespace vistrel::platform
