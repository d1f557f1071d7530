#pragma once

// Where the agent server finds what it shares with the desktop program: the models folder and the
// events database, located with the same resolver the desktop program uses. Nothing is cached: every
// tool call looks again, so a pack downloaded or a database created meanwhile is seen at once.

#include "db/store_connection.hpp"
#include "platform/env.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace vistrel::mcp {

// The program's per-user data folder, or nothing when it cannot be resolved.
[[nodiscard]] std::optional<std::filesystem::path> local_data_dir(
    const platform::EnvLookup& env = platform::process_env());

// VISTREL_MODELS_DIR when set (even empty: then pack files are looked for in the current folder),
// else the data folder's "models", else the relative folder "models". Whether it exists is not asked.
[[nodiscard]] std::filesystem::path resolve_models_dir(const platform::EnvLookup& env = platform::process_env());

// A connection to the existing vistrel.db in the data folder, owned by the caller for one tool call;
// or the text the client is shown. The file is never created here.
[[nodiscard]] std::expected<db::StoreConnection, std::string> open_event_db(
    const platform::EnvLookup& env = platform::process_env());

}  // namespace vistrel::mcp
