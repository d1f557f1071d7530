/*
 * Decides which calls of the page may run and which addresses the opener may open. admit_call
 * tests the origin, then the kind of key, then the window, and last looks the key up in a table
 * sorted at compile time. served_plugin_command then turns an admitted plugin key into one of five
 * commands or a "not found" text. For open_url, check_open_url also matches the address against
 * two wildcard patterns built from the vendor site. The table and the patterns never change once
 * built, so the functions share no mutable state.
 */
#include "app/context/access_control.hpp"

#include "app/context/app_config.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

namespace vistrel::app {

namespace {

// Resolved from the five grants of the window "main"; kept in byte order for the look-up.
constexpr auto kAllowed = [] {
    // The size is written by hand: one key too many does not compile, while one too few leaves an
    // empty view that would sort to the front. Change it together with the list and with the count
    // the tests expect.
    std::array<std::string_view, 116> keys{
        "plugin:app|bundle_type", "plugin:app|identifier", "plugin:app|name", "plugin:app|register_listener",
        "plugin:app|remove_listener", "plugin:app|shell_version", "plugin:app|supports_multiple_windows",
        "plugin:app|version",
        "plugin:dialog|message", "plugin:dialog|open", "plugin:dialog|save",
        "plugin:event|emit", "plugin:event|emit_to", "plugin:event|listen", "plugin:event|unlisten",
        "plugin:image|from_bytes", "plugin:image|from_path", "plugin:image|new", "plugin:image|rgba",
        "plugin:image|size",
        "plugin:menu|append", "plugin:menu|create_default", "plugin:menu|get", "plugin:menu|insert",
        "plugin:menu|is_checked", "plugin:menu|is_enabled", "plugin:menu|items", "plugin:menu|new",
        "plugin:menu|popup", "plugin:menu|prepend", "plugin:menu|remove", "plugin:menu|remove_at",
        "plugin:menu|set_accelerator", "plugin:menu|set_as_app_menu", "plugin:menu|set_as_help_menu_for_nsapp",
        "plugin:menu|set_as_window_menu", "plugin:menu|set_as_windows_menu_for_nsapp", "plugin:menu|set_checked",
        "plugin:menu|set_enabled", "plugin:menu|set_icon", "plugin:menu|set_text", "plugin:menu|text",
        "plugin:notification|batch", "plugin:notification|cancel", "plugin:notification|check_permissions",
        "plugin:notification|create_channel", "plugin:notification|delete_channel",
        "plugin:notification|get_active", "plugin:notification|get_pending",
        "plugin:notification|is_permission_granted", "plugin:notification|list_channels",
        "plugin:notification|notify", "plugin:notification|permission_state",
        "plugin:notification|register_action_types", "plugin:notification|register_listener",
        "plugin:notification|remove_active", "plugin:notification|request_permission",
        "plugin:notification|show",
        "plugin:opener|open_url",
        "plugin:path|basename", "plugin:path|dirname", "plugin:path|extname", "plugin:path|is_absolute",
        "plugin:path|join", "plugin:path|normalize", "plugin:path|resolve", "plugin:path|resolve_directory",
        "plugin:resources|close",
        "plugin:tray|get_by_id", "plugin:tray|new", "plugin:tray|remove_by_id", "plugin:tray|set_icon",
        "plugin:tray|set_icon_as_template", "plugin:tray|set_icon_with_as_template", "plugin:tray|set_menu",
        "plugin:tray|set_show_menu_on_left_click", "plugin:tray|set_temp_dir_path", "plugin:tray|set_title",
        "plugin:tray|set_tooltip", "plugin:tray|set_visible",
        "plugin:webview|get_all_webviews", "plugin:webview|internal_toggle_devtools",
        "plugin:webview|webview_position", "plugin:webview|webview_size",
        "plugin:window|activity_name", "plugin:window|available_monitors", "plugin:window|close",
        "plugin:window|current_monitor", "plugin:window|cursor_position", "plugin:window|get_all_windows",
        "plugin:window|hide", "plugin:window|inner_position", "plugin:window|inner_size",
        "plugin:window|internal_toggle_maximize", "plugin:window|is_always_on_top", "plugin:window|is_closable",
        "plugin:window|is_decorated", "plugin:window|is_enabled", "plugin:window|is_focused",
        "plugin:window|is_fullscreen", "plugin:window|is_maximizable", "plugin:window|is_maximized",
        "plugin:window|is_minimizable", "plugin:window|is_minimized", "plugin:window|is_resizable",
        "plugin:window|is_visible", "plugin:window|monitor_from_point", "plugin:window|outer_position",
        "plugin:window|outer_size", "plugin:window|primary_monitor", "plugin:window|scale_factor",
        "plugin:window|scene_identifier", "plugin:window|set_focus", "plugin:window|show", "plugin:window|theme",
        "plugin:window|title",
    };
    // admit_call uses a binary search, which is valid only on sorted keys. Sorting here lets the
    // list stay grouped by plugin, and it happens while the constant is evaluated, not at
    // start-up.
    std::sort(keys.begin(), keys.end());
    return keys;
}();

constexpr std::string_view kMainLabel = "main";

// The command scope of the opener's open_url grant: allow entries only, none naming a program.
const std::array<std::string, 2>& scope_urls() {
    static const std::array<std::string, 2> urls{std::string(kVendorSite) + "/*", std::string(kVendorSite)};
    return urls;
}

}  // namespace

std::span<const std::string_view> allowed_plugin_commands() { return kAllowed; }

std::expected<void, std::string> admit_call(std::string_view key, const CallOrigin& origin) {
    // One text for every refusal, so it does not tell whether the origin, the window or the key
    // was at fault.
    auto refused = [&] { return std::unexpected(fmt::format("Command {} not allowed by ACL", key)); };
    // Must stay ahead of the plugin test, which would otherwise admit "get_settings" from a remote
    // address.
    if (!origin.local) return refused();
    // Program commands have no manifest of their own, so local calls run them without the table.
    if (!is_plugin_key(key)) return {};
    // Reached by plugin keys only; a program command from a window with another label has already
    // been admitted above.
    if (origin.window_label != kMainLabel) return refused();
    // The look-up is exact and case-sensitive, so "plugin:window|Show" and a bare "plugin:" are
    // both refused.
    if (!std::binary_search(kAllowed.begin(), kAllowed.end(), key)) return refused();
    return {};
}

// Takes each "*" as empty at first and lengthens the latest one by a character after a mismatch.
// For "a*c" on "abcbc" the star grows to "b", "c" matches at index 2, but text is left over, so it
// grows on to "bcb" and the last "c" ends the match. Retrying only the latest star is enough,
// because the parts before it already matched as early as possible.
bool wildcard_match(std::string_view pattern, std::string_view text) {
    // Iterative glob with one backtrack point: the last "*" seen and where its run began.
    std::size_t p = 0, t = 0;
    std::size_t star = std::string_view::npos, resume = 0;
    while (t < text.size()) {
        // Tested before the literal comparison; otherwise a "*" in the text would use up the
        // pattern's star as an ordinary character.
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            // Go back to just after the star and restart one character later than the last
            // attempt.
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // Stars left at the end match nothing, so "a*" fits "a". Any other leftover fails: "a*b*c" on
    // "axxbyy" still has its "c" unmatched.
    return p == pattern.size();
}

// Exposes the same strings that check_open_url tests, so the two cannot drift apart.
std::span<const std::string> open_url_scope() { return scope_urls(); }

std::expected<void, std::string> check_open_url(std::string_view url, const std::optional<std::string>& with) {
    // No deny entries; every allow entry names no program, so it agrees only with a call naming none.
    if (!with) {
        // The raw text is matched without parsing it as a URL. The site followed by "/a/b" fits
        // the first pattern and the bare site the second, while the site followed directly by
        // "?q=1" fits neither.
        for (const std::string& pattern : scope_urls()) {
            if (wildcard_match(pattern, url)) return {};
        }
    }
    std::string refusal = fmt::format("Not allowed to open url {}", url);
    // A program given as an empty string still counts as named: the call is refused and the text
    // ends in " with ".
    if (with) refusal += fmt::format(" with {}", *with);
    return std::unexpected(std::move(refusal));
}

// Does not consult the access table, so admit_call has to run first. A key that was never admitted
// would get its "not found" text here instead of the ACL refusal.
std::expected<PluginCommand, std::string> served_plugin_command(std::string_view key) {
    if (key == "plugin:event|listen") return PluginCommand::Listen;
    if (key == "plugin:event|unlisten") return PluginCommand::Unlisten;
    if (key == "plugin:dialog|open") return PluginCommand::DialogOpen;
    if (key == "plugin:dialog|save") return PluginCommand::DialogSave;
    if (key == "plugin:opener|open_url") return PluginCommand::OpenUrl;
    auto bar = key.find('|');
    // The name is what follows the first bar. Without a bar it is empty, so "plugin:event" gives
    // "Command  not found" with two spaces.
    std::string_view command = bar == std::string_view::npos ? std::string_view{} : key.substr(bar + 1);
    return std::unexpected(fmt::format("Command {} not found", command));
}

}  // namespace vistrel::app
