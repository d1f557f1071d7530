#pragma once

// Registering the agent server (vistrel-mcp, beside the desktop program) with Claude Desktop, whose
// configuration file is ${XDG_CONFIG_HOME:-$HOME/.config}/Claude/claude_desktop_config.json:
//
//   {"mcpServers": {"velmora-vistrel": {"command": "/opt/vistrel/vistrel-mcp"}, …}, …}
//
// Only that one entry is ever added or removed; every other member of the file stays. The file is
// replaced through a temporary file (same mode, fsync, rename), written through a symbolic link to
// the file it points at, and never touched when it is not a JSON object.
//
// Everything is read afresh on each call; no state. Called from the command thread.

#include "platform/env.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vistrel::app {

// The registration's server name and the sidecar's file name.
inline constexpr std::string_view kMcpEntry = "velmora-vistrel";
inline constexpr std::string_view kMcpSidecar = "vistrel-mcp";

// What the functions look at; tests point both into scratch folders.
struct McpPlaces {
    platform::EnvLookup env = platform::process_env();
    // The running program (a link to it, as /proc/self/exe is, is followed).
    std::filesystem::path self_exe = "/proc/self/exe";
};

// The sidecar beside the program when it is a regular file (not a link, not a folder).
[[nodiscard]] std::optional<std::filesystem::path> find_sidecar_exe(std::string_view base_name,
                                                                    const McpPlaces& places);

// The client's configuration file, or "cannot resolve the config folder".
[[nodiscard]] std::expected<std::filesystem::path, std::string> mcp_client_config_path(const McpPlaces& places);

// Adds (or replaces) the entry with the sidecar's full path. Fails with
// "vistrel-mcp was not found next to the app. Reinstalling fixes this.", "cannot resolve the config
// folder", the not-installed text, "claude_desktop_config.json is not a JSON object; not touching it",
// "claude_desktop_config.json cannot be read ({reason}); not touching it" (a FIFO, a device, too large),
// "the mcpServers entry in claude_desktop_config.json is not an object", or the system's text of a
// failed write.
[[nodiscard]] std::expected<void, std::string> mcp_add_entry(std::string_view entry, std::string_view sidecar,
                                                             const McpPlaces& places);

// Removes the entry; writes nothing when there is none to remove (or the file is unusable).
[[nodiscard]] std::expected<void, std::string> mcp_remove_entry(std::string_view entry, const McpPlaces& places);

// The answer of mcp_info. JSON keys "exe", "claudeInstalled", "claudeConfigured", "snippet",
// "claudeCommand", "claudeCurrent".
struct McpStatus {
    std::optional<std::string> exe;
    bool claude_installed = false;
    bool claude_configured = false;
    // {"mcpServers":{"velmora-vistrel":{"command":exe}}} indented, for other MCP clients.
    std::optional<std::string> snippet;
    // The command the client's entry starts, when it is a text.
    std::optional<std::string> claude_command;
    // That command is this program's sidecar (the same file, however it is spelled), not one of
    // another build or an older installation.
    bool claude_current = false;
};

// Never fails: what cannot be found shows as null or false.
[[nodiscard]] McpStatus mcp_status(std::string_view entry, std::string_view sidecar, const McpPlaces& places);
[[nodiscard]] std::string serialize_mcp_status(const McpStatus& status);

}  // namespace vistrel::app
