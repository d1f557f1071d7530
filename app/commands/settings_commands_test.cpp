// The settings commands on a real settings.json: what the page is shown, what a save keeps and
// what the retention pass then does.

#include "app/commands/command_fixture.hpp"
#include "app/state/settings_file.hpp"
#include "db/events_table.hpp"

namespace vistrel::app {
namespace {

class SettingsCommands : public ::testing::Test, public CommandFixture {
protected:
    std::filesystem::path file() { return *settings_path(env); }
    void write(const std::string& text) { vistrel::testing::write_file(file(), text); }
    std::string answer(std::string_view name, std::string_view args = "{}") {
        auto got = call(name, args);
        EXPECT_TRUE(got) << name << ": " << (got ? "" : got.error());
        return got ? *got : std::string();
    }
    // The page's save: what get_settings answered, with one change.
    CommandAnswer save_with(std::string_view key, std::string_view value) {
        auto changed = json::parse(answer("get_settings"));
        EXPECT_TRUE(changed);
        changed->set(key, *json::parse(value));
        json::Value args = json::Value::object();
        args.set("settings", *changed);
        return call("set_settings", json::to_string(args));
    }
    std::int64_t events() {
        auto conn = open_database(env);
        return db::event_stats(*conn)->events;
    }
};

// "retentionDays": "365" once showed as 30 days, a theme change wrote null over it, and the next
// retention pass deleted every event older than 30 days. The page is told which keys did not
// read; a save that does not set them keeps them; the update check is off while its key does not
// read.
TEST_F(SettingsCommands, KeysThatDoNotReadAreNamedKeptAndDeleteNothing) {
    const std::int64_t now = 1'800'000'000;
    env.now = [now] { return now; };
    {
        auto conn = open_database(env);
        ASSERT_TRUE(conn);
        EventRecord old;
        old.ts = now - 200 * 86'400;
        old.time = "2026-01-01T00:00:00";
        old.kind = "appears";
        ASSERT_TRUE(db::insert_event(*conn, old));
    }
    write(R"({"retentionDays": "365", "checkUpdates": "no", "theme": "light"})");

    EXPECT_EQ(answer("get_settings"),
              R"({"analytics":null,"checkUpdates":false,"storageDir":null,"retentionDays":null,"background":null,)"
              R"("quiet":null,"autostartSources":null,"theme":"light"})");
    const auto problems = [&] {
        const std::string info = answer("app_info");
        const auto from = info.find("\"settingsProblems\"");
        const auto to = info.find(",\"phases\"", from);
        return info.substr(from, to - from) + "}";
    };
    EXPECT_EQ(problems(), R"("settingsProblems":[{"key":"checkUpdates","message":"invalid type: string \"no\", )"
                          R"(expected a boolean at line 1 column 45"},{"key":"retentionDays","message":"invalid )"
                          R"(type: string \"365\", expected u32 at line 1 column 23"}]})");

    ASSERT_EQ(save_with("theme", R"("dark")"), null_answer());
    apply_retention(env);
    EXPECT_EQ(events(), 1);
    const SettingsFileRead after = read_settings_file(env);
    EXPECT_EQ(after.settings.theme, "dark");
    EXPECT_EQ(after.settings.check_updates, false);
    ASSERT_EQ(after.unread.size(), 2U);
    EXPECT_EQ(after.unread[1].raw, std::vector<std::string>{"\"365\""});
    EXPECT_NE(problems().find("retentionDays"), std::string::npos);

    // Set by the user: the new value is written and the key reads again.
    ASSERT_EQ(save_with("retentionDays", "90"), null_answer());
    ASSERT_EQ(save_with("checkUpdates", "true"), null_answer());
    EXPECT_EQ(problems(), R"("settingsProblems":[]})");
    EXPECT_EQ(read_settings_file(env).settings.retention_days, 90U);
    apply_retention(env);
    EXPECT_EQ(events(), 0);
}

// A file that does not read at all is named to the page, turns the update check off, and is not
// replaced by a save, which says why; the settings in memory stay as they were.
TEST_F(SettingsCommands, AnUnreadableFileIsNamedAndNotReplaced) {
    const std::string text = R"({"retentionDays": 365, "quiet": true)";
    write(text);
    EXPECT_EQ(answer("get_settings"),
              R"({"analytics":false,"checkUpdates":false,"storageDir":null,"retentionDays":null,"background":null,)"
              R"("quiet":null,"autostartSources":null,"theme":null})");
    const std::string info = answer("app_info");
    EXPECT_NE(info.find(fmt::format(R"("settingsProblems":[{{"key":null,"message":"{} cannot be read (EOF while)",
                                    file().string())),
              std::string::npos)
        << info;
    auto saved = call("set_settings", R"({"settings":{"theme":"dark"}})");
    ASSERT_FALSE(saved);
    EXPECT_TRUE(saved.error().starts_with(fmt::format("cannot save the settings: {} cannot be read", file().string())))
        << saved.error();
    EXPECT_EQ(vistrel::testing::read_file(file()), text);
    EXPECT_EQ(state.settings_copy(), Settings{});
}

}  // namespace
}  // namespace vistrel::app
