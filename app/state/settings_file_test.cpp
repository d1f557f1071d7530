/*
 * Exercises saving and loading of the settings file against real files in a scratch home folder.
 * Each test builds its own home and environment, so no state passes between tests, while the table
 * tests put a new file at the same path for every case. A typical pass writes raw text, reads it
 * with read_settings_file for the state, problems and unread values, and compares load_settings on
 * the same file. The later tests save over files that are partly or wholly unreadable and read
 * back what is left.
 */
#include "app/state/settings_file.hpp"
#include "app/state/test_env.hpp"

#include "support/scratch_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace vistrel::app {
namespace {

namespace fs = std::filesystem;

// Inside vistrel::app the bare name testing means vistrel::app::testing, which is why the scratch
// folder and file helpers below are spelled vistrel::testing.
AppEnv env_for(const fs::path& home) { return testing::env_with_home(home); }

TEST(SettingsFile, RoundTripInTheWrittenForm) {
    vistrel::testing::ScratchDir home;
    const AppEnv env = env_for(home.path());
    Settings settings;
    settings.analytics = false;
    // Leading blanks and quotes must come back exactly: nothing is trimmed, and the quotes are
    // escaped in the file.
    settings.storage_dir = "  /mnt/x \"q\"";
    settings.retention_days = 7;
    settings.theme = "dark";
    ASSERT_TRUE(save_settings(env, settings));
    // Dereferencing is fine here because HOME is set; without it there is no path to resolve.
    const fs::path path = *settings_path(env);
    EXPECT_EQ(path, home.path() / ".config/com.velmora.vistrel/settings.json");
    // The whole text is compared, so key order, the two-space indent and the missing final newline
    // are all fixed. Settings that were never set are written as null rather than left out.
    EXPECT_EQ(vistrel::testing::read_file(path),
              "{\n  \"analytics\": false,\n  \"checkUpdates\": null,\n  \"storageDir\": \"  /mnt/x \\\"q\\\"\",\n"
              "  \"retentionDays\": 7,\n  \"background\": null,\n  \"quiet\": null,\n"
              "  \"autostartSources\": null,\n  \"theme\": \"dark\"\n}");
    EXPECT_EQ(load_settings(env), settings);

    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask drops the file type bits that stat returns along with the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0600U);
    ASSERT_EQ(::stat(path.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700U);
    // Only the file itself is left in the folder: no temporary files.
    EXPECT_EQ(std::distance(fs::directory_iterator(path.parent_path()), fs::directory_iterator{}), 1);
}

TEST(SettingsFile, EachKeyIsReadOnItsOwn) {
    vistrel::testing::ScratchDir home;
    const AppEnv env = env_for(home.path());
    EXPECT_EQ(load_settings(env), Settings{});  // no file
    // Missing is distinct from Unreadable: with no file the settings stay at their defaults, while
    // an unreadable one forces analytics and the update check off.
    EXPECT_EQ(read_settings_file(env).state, SettingsFileRead::State::Missing);

    Settings kept;  // what the readable keys of every case below hold
    kept.analytics = false;
    kept.retention_days = 365;
    struct Case {
        const char* name;
        std::string text;
        Settings expected;
        std::vector<std::string> ignored;  // the keys named in the problems
        bool retention_known;
    };
    Settings quiet_too = kept;
    quiet_too.quiet = true;
    // Holds the same values as kept but is reached differently: "on" is not a boolean, and
    // analytics then reads as off instead of unset.
    Settings analytics_off;
    analytics_off.analytics = false;
    analytics_off.retention_days = 365;
    // A rejected retention period stays unset, so only retention_known tells it from a period that
    // was never given.
    Settings retention_unknown;
    retention_unknown.analytics = false;
    Settings updates_off = kept;
    updates_off.check_updates = false;
    // Problems follow the order in which keys are saved, not their order in the text: quiet,
    // background, storageDir in the file is reported as storageDir, background, quiet. A repeated
    // key counts as unreadable, so neither "quiet" value wins. The unknown "zoom" is passed over
    // without a problem, and 14.0 is refused although it is a whole number.
    const Case cases[] = {
        {"a theme of the wrong type", R"({"analytics": false, "retentionDays": 365, "theme": 5})", kept, {"theme"}, true},
        {"unknown keys", R"({"analytics": false, "retentionDays": 365, "quiet": true, "zoom": 2})", quiet_too, {}, true},
        {"white space around", "\n {\"analytics\": false, \"retentionDays\": 365, \"quiet\": true} \t\n", quiet_too,
         {}, true},
        {"a key given twice", R"({"analytics": false, "retentionDays": 365, "quiet": true, "quiet": false})", kept,
         {"quiet"}, true},
        {"several bad keys",
         R"({"analytics": false, "retentionDays": 365, "quiet": "yes", "background": 1, "storageDir": 7})", kept,
         {"storageDir", "background", "quiet"}, true},
        {"analytics not a boolean", R"({"analytics": "on", "retentionDays": 365})", analytics_off, {"analytics"}, true},
        {"update check not a boolean", R"({"analytics": false, "retentionDays": 365, "checkUpdates": "no"})",
         updates_off, {"checkUpdates"}, true},
        {"retention negative", R"({"analytics": false, "retentionDays": -1})", retention_unknown, {"retentionDays"},
         false},
        {"retention fractional", R"({"analytics": false, "retentionDays": 14.0})", retention_unknown,
         {"retentionDays"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vistrel::testing::write_file(*settings_path(env), c.text);
        const SettingsFileRead read = read_settings_file(env);
        EXPECT_EQ(read.state, SettingsFileRead::State::Read);
        EXPECT_EQ(read.settings, c.expected);
        EXPECT_EQ(load_settings(env), c.expected);
        EXPECT_EQ(read.retention_known, c.retention_known);
        // The sizes must match before the loop, which indexes problems by the position in ignored.
        ASSERT_EQ(read.problems.size(), c.ignored.size());
        for (std::size_t i = 0; i < c.ignored.size(); ++i) {
            // The key is searched for with its quotes, so a longer word that contains it does not
            // match.
            EXPECT_NE(read.problems[i].find("\"" + c.ignored[i] + "\""), std::string::npos) << read.problems[i];
        }
        ASSERT_EQ(read.unread.size(), c.ignored.size());
        for (std::size_t i = 0; i < c.ignored.size(); ++i) EXPECT_EQ(read.unread[i].key, c.ignored[i]);
    }
}

// A file that is there but does not read as one object: nothing of it is used, analytics and the
// update check are off and the retention period is unknown. A folder or a FIFO in its place must
// neither throw nor wait.
TEST(SettingsFile, UnreadableFileTurnsAnalyticsOffAndRetentionUnknown) {
    vistrel::testing::ScratchDir home;
    const AppEnv env = env_for(home.path());
    const fs::path path = *settings_path(env);
    struct Case {
        const char* name;
        // A function rather than a text, because some cases need a folder or a FIFO at the path
        // instead of a file.
        std::function<void()> make;
        std::string reason;
    };
    // Each reason is a fragment of the one problem expected. The last case writes 2U << 20U, or
    // 2,097,152, blanks and must be refused for its size, not as the empty document it would
    // otherwise amount to.
    const Case cases[] = {
        {"text after the object", [&] { vistrel::testing::write_file(path, R"({"quiet": true} x)"); }, "line 1"},
        {"cut short", [&] { vistrel::testing::write_file(path, "{\"quiet\": tru"); }, "line 1"},
        {"not an object", [&] { vistrel::testing::write_file(path, "[true]"); }, "expected struct Settings"},
        {"empty", [&] { vistrel::testing::write_file(path, ""); }, "EOF"},
        {"a folder", [&] { fs::create_directories(path); }, "not a regular file"},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, "not a regular file"},
        {"too large", [&] { vistrel::testing::write_file(path, std::string(2U << 20U, ' ')); }, "too large"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ignored;
        // Whatever the previous case left must go first: mkfifo fails on an existing path, and
        // opening a leftover FIFO for writing would wait for a reader. The error_code overload
        // does not throw on a filesystem error.
        fs::remove_all(path, ignored);
        // mkfifo does not create parent folders, so the config folder has to exist before the case
        // runs.
        fs::create_directories(path.parent_path());
        c.make();
        const SettingsFileRead read = read_settings_file(env);
        EXPECT_EQ(read.state, SettingsFileRead::State::Unreadable);
        Settings expected;
        expected.analytics = false;
        expected.check_updates = false;
        EXPECT_EQ(read.settings, expected);
        EXPECT_EQ(load_settings_logged(env), expected);
        EXPECT_FALSE(read.retention_known);
        // The file fails as a whole, giving a single problem instead of one for each key.
        ASSERT_EQ(read.problems.size(), 1U);
        EXPECT_NE(read.problems[0].find(c.reason), std::string::npos) << read.problems[0];
    }
}

TEST(SettingsFile, SaveFailures) {
    const AppEnv no_home = testing::env_without_folders();
    EXPECT_EQ(save_settings(no_home, Settings{}).error(), "cannot resolve the app config directory");
    // Loading without a config directory is no error and gives plain defaults, with analytics and
    // the update check unset rather than forced off.
    EXPECT_EQ(load_settings(no_home), Settings{});

    // A config folder that cannot be created: the system's text, and nothing is changed.
    vistrel::testing::ScratchDir home;
    // With a regular file named .config, no folder can be created beneath it, which the system
    // reports as "Not a directory".
    vistrel::testing::write_file(home.path() / ".config", "a file where the folder should be");
    auto saved = save_settings(env_for(home.path()), Settings{});
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "Not a directory");
}

TEST(SettingsFile, FailedReplaceKeepsTheOldFile) {
    vistrel::testing::ScratchDir home;
    // A folder in the way of the rename target's replacement makes the rename fail.
    const fs::path path = home.path() / "settings.json";
    fs::create_directory(path);
    // The entry inside keeps the folder from being empty and gives the test something whose
    // survival it can check.
    vistrel::testing::write_file(path / "keep", "x");
    EXPECT_FALSE(write_file_atomically(path, "{}"));
    EXPECT_EQ(vistrel::testing::read_file(path / "keep"), "x");
    // The one entry is the settings.json folder itself, so the failed write has left no temporary
    // file beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(home.path()), fs::directory_iterator{}), 1);
}

// A value the file holds but that could not be read must survive a save that did not set it: a
// save of the theme alone once turned "retentionDays": "365" into null, and the next retention
// pass deleted every event older than 30 days. A value the user did set replaces it.
TEST(SettingsFile, SaveKeepsWhatCouldNotBeReadUnlessItWasSet) {
    vistrel::testing::ScratchDir home;
    const AppEnv env = env_for(home.path());
    struct Case {
        const char* name;
        std::string text;
        std::function<void(Settings&)> change;                                       // applied to what the read gave
        std::vector<std::pair<std::string, std::vector<std::string>>> unread_after;  // key, its texts
        std::function<void(Settings&)> expected;  // applied to Settings{} with the theme "dark"
    };
    // Every case applies this change, so each save carries at least one setting the user did set.
    const auto dark = [](Settings& s) { s.theme = "dark"; };
    // Unread values are compared as raw JSON text: the string "365" keeps its quotes, and the
    // array keeps its line break and indent. For 7 and 400 under one key, both texts are carried
    // over and the setting itself stays unset.
    const Case cases[] = {
        {"retention as text, the theme changed",
         R"({"retentionDays": "365", "quiet": true})",
         dark,
         {{"retentionDays", {R"("365")"}}},
         [](Settings& s) { s.quiet = true; }},
        {"retention as text, then set",
         R"({"retentionDays": "365"})",
         [&](Settings& s) {
             dark(s);
             s.retention_days = 90;
         },
         {},
         [](Settings& s) { s.retention_days = 90; }},
        {"update check unreadable stays off",
         R"({"checkUpdates": "no"})",
         dark,
         {{"checkUpdates", {R"("no")"}}},
         [](Settings& s) { s.check_updates = false; }},
        {"update check switched on",
         R"({"checkUpdates": "no"})",
         [&](Settings& s) {
             dark(s);
             s.check_updates = true;
         },
         {},
         [](Settings& s) { s.check_updates = true; }},
        {"analytics unreadable stays off",
         R"({"analytics": 1})",
         dark,
         {{"analytics", {"1"}}},
         [](Settings& s) { s.analytics = false; }},
        {"a key given twice keeps both",
         R"({"retentionDays": 7, "retentionDays": 400})",
         dark,
         {{"retentionDays", {"7", "400"}}},
         [](Settings&) {}},
        {"a value over several lines, as it stands",
         "{\n  \"storageDir\": [\"/a\",\n    \"/b\"],\n  \"quiet\": 5\n}",
         dark,
         {{"storageDir", {"[\"/a\",\n    \"/b\"]"}}, {"quiet", {"5"}}},
         [](Settings&) {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vistrel::testing::write_file(*settings_path(env), c.text);
        // Only the settings go on to the save, not the unread texts, so save_settings has to take
        // those from the file still on disk. The fallback must not count as a user's choice: "no"
        // reads as check_updates false, and saving that false keeps "no", while true replaces it.
        Settings settings = read_settings_file(env).settings;
        c.change(settings);
        ASSERT_TRUE(save_settings(env, settings));
        const SettingsFileRead after = read_settings_file(env);
        // Carried-over texts, a repeated key included, must still leave one well-formed object.
        ASSERT_EQ(after.state, SettingsFileRead::State::Read);
        Settings expected;
        expected.theme = "dark";
        c.expected(expected);
        EXPECT_EQ(after.settings, expected);
        // Flattened into pairs so that one comparison covers the keys, their order and all their
        // raw texts.
        std::vector<std::pair<std::string, std::vector<std::string>>> unread;
        for (const UnreadSetting& u : after.unread) unread.emplace_back(std::string(u.key), u.raw);
        EXPECT_EQ(unread, c.unread_after);
        const bool retention_kept =
            std::ranges::any_of(c.unread_after, [](const auto& u) { return u.first == "retentionDays"; });
        // The period is known when it was set, such as 90, and also when the key is null; it is
        // unknown only while an unreadable value is being carried along.
        EXPECT_EQ(after.retention_known, !retention_kept);
    }
}

// A file that cannot be read at all has nothing to carry over: it is left as it is, and the save
// says why, rather than writing defaults over what the user had (a default retention deletes).
TEST(SettingsFile, SaveRefusesToReplaceAnUnreadableFile) {
    vistrel::testing::ScratchDir home;
    const AppEnv env = env_for(home.path());
    const fs::path path = *settings_path(env);
    // The column counts from 1: the object ends at column 22, a blank follows, and the stray x
    // stands at 24. The second text stops in the middle of the number.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"retentionDays": 365} x)", "trailing characters at line 1 column 24"},
        {"{\"retentionDays\": 36", "EOF while parsing"},
    };
    for (const auto& [text, reason] : cases) {
        SCOPED_TRACE(text);
        vistrel::testing::write_file(path, text);
        Settings settings;
        settings.theme = "dark";
        auto saved = save_settings(env, settings);
        // Stops here if the save went through, since there is no error to inspect then.
        ASSERT_FALSE(saved);
        EXPECT_TRUE(
            saved.error().starts_with(fmt::format("cannot save the settings: {} cannot be read (", path.string())))
            << saved.error();
        EXPECT_NE(saved.error().find(reason), std::string::npos) << saved.error();
        EXPECT_TRUE(saved.error().ends_with("); fix or remove that file")) << saved.error();
        // The refusal must come before any write, leaving the user's text unchanged byte for byte.
        EXPECT_EQ(vistrel::testing::read_file(path), text);
    }
}

}  // namespace
}  // namespace vistrel::app
