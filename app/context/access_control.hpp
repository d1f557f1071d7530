#pragma once

// Which calls of the page the shell admits. The page's program commands ("get_settings") run for
// every call from the application's own page; the shell's plugin commands ("plugin:event|listen")
// run only when the access table holds their key, for the window "main" and for local calls.

#include <expected>
#include <optional>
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

// The plugin commands the shell serves itself: event listen/unlisten, the open/save dialogs and the
// opener's open_url. Every other admitted plugin key answers "Command {part after "|"} not found".
enum class PluginCommand { Listen, Unlisten, DialogOpen, DialogSave, OpenUrl };

// The served plugin command a key names, or the "not found" text for an admitted key the shell
// does not serve. Only meaningful for keys starting with "plugin:".
[[nodiscard]] std::expected<PluginCommand, std::string> served_plugin_command(std::string_view key);

// Shell-style wildcard match of the whole text, where "*" matches any run of characters ("/"
// included) and every other character only itself, case-sensitively.
[[nodiscard]] bool wildcard_match(std::string_view pattern, std::string_view text);

// The "url" patterns of the opener's one command scope: the vendor site followed by "/*", then the
// site alone. Neither names a program.
[[nodiscard]] std::span<const std::string> open_url_scope();

// The scope test of open_url: admitted when `url` matches an allow entry and no program is named
// (no entry of the scope names one). Refused with "Not allowed to open url {url}", followed by
// " with {program}" when the call named one.
[[nodiscard]] std::expected<void, std::string> check_open_url(std::string_view url,
                                                              const std::optional<std::string>& with);

[[nodiscard]] inline bool is_plugin_key(std::string_view key) { return key.starts_with("plugin:"); }

}  // namespace vistrel::app
