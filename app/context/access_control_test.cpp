/*
 * Fixes the behaviour of the admission table, the list of served plugin commands, the open_url
 * scope and the wildcard matcher. The functions are called directly, with no page or window
 * involved. Most tests loop over a case table, and the admission and scope tables compare the
 * exact refusal text as well as the verdict, so a change of wording fails here too.
 */
#include "app/context/access_control.hpp"

#include "app/context/app_config.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace vistrel::app {
namespace {

TEST(AccessTable, HoldsTheResolvedKeys) {
    const auto keys = allowed_plugin_commands();
    EXPECT_EQ(keys.size(), 116U);
    // The binary search in admit_call depends on this order; an unsorted table could refuse keys
    // it holds.
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    // A set drops repeats, so a key listed twice makes this count fall below the table's size even
    // when the total is still 116.
    EXPECT_EQ(std::set<std::string_view>(keys.begin(), keys.end()).size(), keys.size());
    // Also catches an array slot left unfilled, which would be an empty view without the prefix.
    for (auto key : keys) EXPECT_TRUE(key.starts_with("plugin:")) << key;
}

TEST(AccessTable, AdmissionCases) {
    // The two origins after this one each change a single field, so a differing verdict can be put
    // down to the window label or to locality alone.
    const CallOrigin page{true, "main"};
    const CallOrigin other_window{true, "settings"};
    const CallOrigin remote{false, "main"};
    struct Case {
        std::string key;
        CallOrigin origin;
        bool admitted;
    };
    // The rows come in contrasts: set_focus is granted but set_title is not, and a capital letter
    // in either half of a plugin key is enough to refuse it. "get_settings" runs for any window
    // label but not from a remote origin, whereas "plugin:event|listen" needs both the label and a
    // local call.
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

TEST(AccessTable, OnlyEventDialogAndOpenUrlCommandsAreServed) {
    EXPECT_EQ(served_plugin_command("plugin:opener|open_url"), PluginCommand::OpenUrl);
    // open_path is not in the access table, yet the answer is "not found" and not an ACL refusal,
    // because this function looks only at the key's text.
    EXPECT_EQ(served_plugin_command("plugin:opener|open_path").error(), "Command open_path not found");
    EXPECT_EQ(served_plugin_command("plugin:event|listen"), PluginCommand::Listen);
    EXPECT_EQ(served_plugin_command("plugin:event|unlisten"), PluginCommand::Unlisten);
    EXPECT_EQ(served_plugin_command("plugin:dialog|open"), PluginCommand::DialogOpen);
    EXPECT_EQ(served_plugin_command("plugin:dialog|save"), PluginCommand::DialogSave);
    // This key is admitted by the table but not served, so admission alone does not mean that a
    // command exists.
    EXPECT_EQ(served_plugin_command("plugin:window|show").error(), "Command show not found");
    EXPECT_EQ(served_plugin_command("plugin:path|join").error(), "Command join not found");
    // With no bar in the key the command name is empty, which leaves two spaces in the text.
    EXPECT_EQ(served_plugin_command("plugin:event").error(), "Command  not found");
}

TEST(OpenUrlScope, OnlyTheVendorSiteOverHttpsWithoutAProgram) {
    const std::string site(kVendorSite);
    ASSERT_TRUE(site.starts_with("https://"));
    const std::string host = site.substr(8);
    // Compares the order as well as the content: the wildcard entry comes first, then the bare
    // site.
    EXPECT_EQ(std::vector<std::string>(open_url_scope().begin(), open_url_scope().end()),
              (std::vector<std::string>{site + "/*", site}));
    // The hostile-looking rows each have a reason to fail. Text such as ".evil.example/" or
    // "@evil.example/" after the site lacks the slash the pattern requires there; the "@" would
    // turn the vendor's host into user information of another host. Putting the site later in the
    // address fails because matching starts at the first character. The last row shows that an
    // empty program name still counts as a program.
    struct Case {
        std::string url;
        std::optional<std::string> with;
        bool admitted;
    } cases[] = {
        {site, std::nullopt, true},
        {site + "/", std::nullopt, true},
        {site + "/download/linux?from=app#top", std::nullopt, true},
        {site + "/a/b/c", std::nullopt, true},
        {"http://" + host, std::nullopt, false},
        {"http://" + host + "/download", std::nullopt, false},
        {"HTTPS://" + host, std::nullopt, false},
        {site + "?q=1", std::nullopt, false},
        {site + "#top", std::nullopt, false},
        {site + ".evil.example/", std::nullopt, false},
        {site + "@evil.example/", std::nullopt, false},
        {"https://evil.example/" + site, std::nullopt, false},
        {"https://sub." + host + "/", std::nullopt, false},
        {"mailto:support@" + host, std::nullopt, false},
        {"tel:+15550100", std::nullopt, false},
        {"", std::nullopt, false},
        {site, std::string("firefox"), false},
        {site + "/x", std::string(""), false},
    };
    for (const auto& c : cases) {
        // Adds the address and the program to any failure in this pass of the loop, since the
        // assertions below do not print them all themselves.
        SCOPED_TRACE(c.url + (c.with ? " with " + *c.with : ""));
        const auto result = check_open_url(c.url, c.with);
        EXPECT_EQ(result.has_value(), c.admitted);
        if (!c.admitted) {
            EXPECT_EQ(result.error(), "Not allowed to open url " + c.url + (c.with ? " with " + *c.with : ""));
        }
    }
}

TEST(OpenUrlScope, WildcardsMatchTheWholeText) {
    // "abcbc" against "a*c" needs a second try, because the first "c" leaves "bc" over and the
    // star must grow to "bcb". "main2" shows that matching a prefix is not enough, and "**" on an
    // empty text that stars may match nothing.
    struct Case {
        const char* pattern;
        const char* text;
        bool matches;
    } cases[] = {
        {"main", "main", true},         {"main", "Main", false},      {"main", "main2", false},
        {"a*", "a/b/c", true},          {"a*", "a", true},            {"*b", "aab", true},
        {"a*b*c", "axxbyyc", true},     {"a*b*c", "axxbyy", false},   {"a*c", "abcbc", true},
        {"", "", true},                 {"", "x", false},             {"**", "", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(wildcard_match(c.pattern, c.text), c.matches) << c.pattern << " ~ " << c.text;
    }
}

}  // namespace
}  // namespace vistrel::app
