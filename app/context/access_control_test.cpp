#include "app/context/access_control.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

namespace vistrel::app {
namespace {

TEST(AccessTable, HoldsTheResolvedKeys) {
    const auto keys = allowed_plugin_commands();
    EXPECT_EQ(keys.size(), 116U);
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    EXPECT_EQ(std::set<std::string_view>(keys.begin(), keys.end()).size(), keys.size());
    for (auto key : keys) EXPECT_TRUE(key.starts_with("plugin:")) << key;
}

TEST(AccessTable, AdmissionCases) {
    const CallOrigin page{true, "main"};
    const CallOrigin other_window{true, "settings"};
    const CallOrigin remote{false, "main"};
    struct Case {
        std::string key;
        CallOrigin origin;
        bool admitted;
    };
    const Case cases[] = {
        {"plugin:window|show", page, true},
        {"plugin:window|hide", page, true},
        {"plugin:window|set_focus", page, true},
        {"plugin:window|close", page, true},
        {"plugin:window|set_title", page, false},
        {"plugin:window|set_size", page, false},
        {"plugin:window|maximize", page, false},
        {"plugin:window|start_dragging", page, false},
        {"plugin:opener|open_path", page, false},
        {"plugin:opener|reveal_item_in_dir", page, false},
        {"plugin:opener|open_url", page, true},
        {"plugin:app|app_show", page, false},
        {"plugin:app|app_hide", page, false},
        {"plugin:app|set_app_theme", page, false},
        {"plugin:webview|create_webview", page, false},
        {"plugin:webview|print", page, false},
        {"plugin:Window|show", page, false},
        {"plugin:window|Show", page, false},
        {"plugin:event|listen", page, true},
        {"plugin:event|listen", other_window, false},
        {"get_settings", page, true},
        {"get_settings", other_window, true},
        {"window|show", page, true},          // a program command name: the dispatcher answers "not found"
        {"Plugin:window|show", page, true},   // likewise
        {"get_settings", remote, false},
        {"plugin:event|listen", remote, false},
        {"plugin:", page, false},
    };
    for (const auto& c : cases) {
        auto result = admit_call(c.key, c.origin);
        EXPECT_EQ(result.has_value(), c.admitted) << c.key;
        if (!c.admitted) {
            EXPECT_EQ(result.error(), "Command " + c.key + " not allowed by ACL");
        }
    }
}

TEST(AccessTable, OnlyEventAndDialogCommandsAreServed) {
    EXPECT_EQ(served_plugin_command("plugin:event|listen"), PluginCommand::Listen);
    EXPECT_EQ(served_plugin_command("plugin:event|unlisten"), PluginCommand::Unlisten);
    EXPECT_EQ(served_plugin_command("plugin:dialog|open"), PluginCommand::DialogOpen);
    EXPECT_EQ(served_plugin_command("plugin:dialog|save"), PluginCommand::DialogSave);
    EXPECT_EQ(served_plugin_command("plugin:window|show").error(), "Command show not found");
    EXPECT_EQ(served_plugin_command("plugin:path|join").error(), "Command join not found");
    EXPECT_EQ(served_plugin_command("plugin:event").error(), "Command  not found");
}

}  // namespace
}  // namespace vistrel::app
