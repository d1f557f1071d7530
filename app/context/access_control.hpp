#pragma once

// Which calls of the page the shell admits. The page's program commands ("get_settings") run for
// every call from the application's own page; the shell's plugin commands ("plugin:event|listen")
// run only when the access table holds their key, for the window "main" and for local calls.

#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace vistrel::app {

// Where a call comes from.
struct CallOrigin {
    // True only for the top document of the page origin (vistrel-ui://app/); the media origin and
    // every other address are remote.
    bool local = false;
    std::string_view window_label = "main";
};

// The 116 admitted plugin command keys, in byte order.
[[nodiscard]] std::span<const std::string_view> allowed_plugin_commands();

// Runs the admission check; refused calls get "Command {key} not allowed by ACL".
[[nodiscard]] std::expected<void, std::string> admit_call(std::string_view key, const CallOrigin& origin);

// The plugin commands the shell serves itself: event listen/unlisten and the open/save dialogs.
// Every other admitted plugin key answers "Command {part after "|"} not found".
enum class PluginCommand { Listen, Unlisten, DialogOpen, DialogSave };

// The served plugin command a key names, or the "not found" text for an admitted key the shell
// does not serve. Only meaningful for keys starting with "plugin:".
[[nodiscard]] std::expected<PluginCommand, std::string> served_plugin_command(std::string_view key);

[[nodiscard]] inline bool is_plugin_key(std::string_view key) { return key.starts_with("plugin:"); }

}  // namespace vistrel::app
