#include "app/state/settings_file.hpp"
#include "app/state/test_env.hpp"

#include "support/scratch_dir.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

namespace vistrel::app {
namespace {

namespace fs = std::filesystem;

AppEnv env_for(const fs::path& home) { return testing::env_with_home(home); }

TEST(SettingsFile, RoundTripInTheWrittenForm) {
    vistrel::testing::ScratchDir home;
    const AppEnv env = env_for(home.path());
    Settings settings;
    settings.analytics = false;
    settings.storage_dir = "  /mnt/x \"q\"";
    settings.retention_days = 7;
    settings.theme = "dark";
    ASSERT_TRUE(save_settings(env, settings));
    const fs::path path = *settings_path(env);
    EXPECT_EQ(path, home.path() / ".config/com.velmora.vistrel/settings.json");
    EXPECT_EQ(vistrel::testing::read_file(path),
              "{\n  \"analytics\": false,\n  \"checkUpdates\": null,\n  \"storageDir\": \"  /mnt/x \\\"q\\\"\",\n"
              "  \"retentionDays\": 7,\n  \"background\": null,\n  \"quiet\": null,\n"
              "  \"autostartSources\": null,\n  \"theme\": \"dark\"\n}");
    EXPECT_EQ(load_settings(env), settings);

    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600U);
    ASSERT_EQ(::stat(path.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700U);
    // Only the file itself is left in the folder: no temporary files.
    EXPECT_EQ(std::distance(fs::directory_iterator(path.parent_path()), fs::directory_iterator{}), 1);
}

TEST(SettingsFile, UnreadableFilesLoadAsUnset) {
    vistrel::testing::ScratchDir home;
    const AppEnv env = env_for(home.path());
    EXPECT_EQ(load_settings(env), Settings{});  // no file
    struct Case {
        const char* text;
        bool loads;
    };
    for (const Case& c : {Case{R"({"quiet": true, "unknown": 5})", true}, Case{"{\"quiet\": true} \n\t", true},
                          Case{R"({"quiet": true} x)", false}, Case{R"({"retentionDays": -1, "quiet": true})", false},
                          Case{R"({"quiet": true, "quiet": false})", false}, Case{"{\"quiet\": tru", false}}) {
        vistrel::testing::write_file(*settings_path(env), c.text);
        Settings expected;
        if (c.loads) expected.quiet = true;
        EXPECT_EQ(load_settings(env), expected) << c.text;
    }
}

TEST(SettingsFile, SaveFailures) {
    const AppEnv no_home = testing::env_without_folders();
    EXPECT_EQ(save_settings(no_home, Settings{}).error(), "cannot resolve the app config directory");
    EXPECT_EQ(load_settings(no_home), Settings{});

    // A config folder that cannot be created: the system's text, and nothing is changed.
    vistrel::testing::ScratchDir home;
    vistrel::testing::write_file(home.path() / ".config", "a file where the folder should be");
    auto saved = save_settings(env_for(home.path()), Settings{});
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "Not a directory");
}

TEST(SettingsFile, FailedReplaceKeepsTheOldFile) {
    vistrel::testing::ScratchDir home;
    const AppEnv env = env_for(home.path());
    Settings old;
    old.analytics = false;
    ASSERT_TRUE(save_settings(env, old));
    // A folder in the way of the rename target's replacement makes the rename fail.
    const fs::path path = *settings_path(env);
    fs::remove(path);
    fs::create_directory(path);
    vistrel::testing::write_file(path / "keep", "x");
    Settings fresh;
    fresh.analytics = true;
    EXPECT_FALSE(save_settings(env, fresh));
    EXPECT_EQ(std::distance(fs::directory_iterator(path.parent_path()), fs::directory_iterator{}), 1);
}

}  // namespace
}  // namespace vistrel::app
