/*
 * Runs the path, onboarding and retention functions against real files under a scratch home
 * folder. The AppEnv carries that folder and a fixed clock, so cutoffs come out the same on each
 * run. The retention tests write settings and events first, then call apply_retention and look at
 * what is left. An env without folders covers the error paths.
 */
#include "app/state/folders.hpp"

#include "app/state/settings_file.hpp"
#include "app/state/test_env.hpp"
#include "db/events_table.hpp"
#include "support/scratch_dir.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

namespace vistrel::app {
namespace {

namespace fs = std::filesystem;

// `now` is in seconds and sets the cutoff of a retention pass; tests that only look at paths keep
// the default.
AppEnv env_for(const fs::path& home, std::int64_t now = 1'700'000'000) { return testing::env_with_home(home, now); }

AppEnv env_without_home() { return testing::env_without_folders(); }

TEST(Folders, TrimsUnicodeWhiteSpace) {
    EXPECT_EQ(trim_unicode_space("  /a b \t\n"), "/a b");
    // The cut is by whole characters: 3 + 2 bytes go in front and 3 behind, leaving the 2 bytes of
    // "/x".
    EXPECT_EQ(trim_unicode_space("\u3000\u00a0/x\u2003"), "/x");
    EXPECT_EQ(trim_unicode_space(" \u200b "), "\u200b");  // zero-width space is not White_Space
    // The leading pass consumes everything, so the trailing pass never starts.
    EXPECT_EQ(trim_unicode_space("   "), "");
    // The invalid byte stops the leading pass at once, so the space behind it stays.
    EXPECT_EQ(trim_unicode_space("\xff /x"), "\xff /x");
}

TEST(Folders, StorageFolderCases) {
    vistrel::testing::ScratchDir home;
    const AppEnv env = env_for(home.path());
    const fs::path fallback = home.path() / ".local/share/com.velmora.vistrel/captures";
    struct Case {
        std::optional<std::string> storage;
        fs::path expected;
    };
    // Blank and refused values must all end at the fallback. "//" differs from "/" as text and
    // matches it only once normalized.
    const Case cases[] = {
        {std::nullopt, fallback},
        {"", fallback},
        {"   ", fallback},
        {"\u3000/mnt/clips\u00a0", "/mnt/clips"},
        {" /mnt/clips ", "/mnt/clips"},
        {"relative/clips", fallback},
        {"/", fallback},
        {"//", fallback},
    };
    for (const auto& c : cases) {
        Settings settings;
        settings.storage_dir = c.storage;
        EXPECT_EQ(captures_dir(env, settings), c.expected) << c.storage.value_or("<unset>");
    }
    EXPECT_EQ(captures_dir(env_without_home(), Settings{}).error(), "cannot resolve the data folder");
    EXPECT_EQ(database_path(env), home.path() / ".local/share/com.velmora.vistrel/vistrel.db");
}

TEST(Folders, EmptyHomeGetsAPrivateDatabase) {
    vistrel::testing::ScratchDir home;
    const AppEnv env = env_for(home.path());
    auto conn = open_database(env);
    ASSERT_TRUE(conn) << conn.error();
    struct stat st {};
    // The temporary path lives until the end of the full expression, so c_str() stays valid during
    // the call. Masking with 0777 below drops the file type bits before the comparison.
    ASSERT_EQ(::stat(database_path(env)->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600U);
    ASSERT_EQ(::stat(data_dir(env)->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700U);
}

TEST(Onboarding, MarkerHoldsOneWithoutNewline) {
    vistrel::testing::ScratchDir home;
    const AppEnv env = env_for(home.path());
    EXPECT_FALSE(is_onboarded(env));
    ASSERT_TRUE(set_onboarded_impl(env, false));  // nothing to delete is fine
    ASSERT_TRUE(set_onboarded_impl(env, true));
    EXPECT_TRUE(is_onboarded(env));
    EXPECT_EQ(vistrel::testing::read_file(*onboarded_path(env)), "1");
    ASSERT_TRUE(set_onboarded_impl(env, false));
    EXPECT_FALSE(is_onboarded(env));
}

TEST(Onboarding, WithoutConfigFolder) {
    const AppEnv env = env_without_home();
    EXPECT_TRUE(is_onboarded(env));
    // The folder is resolved before `on` is looked at, so both directions give the same error.
    EXPECT_EQ(set_onboarded_impl(env, true).error(), "no config directory");
    EXPECT_EQ(set_onboarded_impl(env, false).error(), "no config directory");
}

// One event per age (in days) with its own snapshot file; a retention pass with the settings file
// holding `retention` must keep exactly the events younger than the effective period.
TEST(Retention, PurgesByTheSettingsFileAndDeletesReleasedFiles) {
    constexpr std::int64_t NOW = 1'700'000'000;
    constexpr std::int64_t DAY = 86'400;
    struct Case {
        std::optional<std::uint32_t> retention;
        std::int64_t kept_days;
    };
    // The ages lie on both sides of each limit: 30 days keeps four events (0, 1, 2, 29), one day
    // keeps one, and 365 days keeps six.
    for (const Case& c : {Case{std::nullopt, 30}, Case{0, 1}, Case{1, 1}, Case{1000, 365}, Case{365, 365}}) {
        vistrel::testing::ScratchDir home;
        const AppEnv env = env_for(home.path(), NOW);
        Settings settings;
        settings.retention_days = c.retention;
        ASSERT_TRUE(save_settings(env, settings));
        auto conn = open_database(env);
        ASSERT_TRUE(conn);
        const fs::path captures = *captures_dir(env, settings);
        fs::create_directories(captures);
        std::map<std::int64_t, fs::path> files;
        for (std::int64_t age : {0L, 1L, 2L, 29L, 31L, 364L, 366L}) {
            db::NewEvent event;
            // The extra second puts each event just past its whole day. With a one-day period, age
            // 1 lies at NOW - 86,401, before the cutoff of NOW - 86,400, so `age < kept_days`
            // holds exactly. Only ts carries the age; the time text is the same for all.
            event.ts = NOW - age * DAY - 1;
            event.time = "2023-11-14T00:00:00";
            event.source_id = 1;
            event.kind = "enter";
            auto id = db::insert_event(*conn, event);
            ASSERT_TRUE(id);
            files[age] = vistrel::testing::write_file(captures / (std::to_string(age) + ".jpg"), "x");
            // The snapshot path is attached by row id after the insert; the purge has to release
            // it for the file to be deleted.
            auto stmt = conn->prepare("UPDATE events SET snapshot = ?1 WHERE id = ?2");
            ASSERT_TRUE(stmt);
            ASSERT_TRUE(stmt->bind_text(1, files[age].string()));
            ASSERT_TRUE(stmt->bind_i64(2, *id));
            ASSERT_TRUE(stmt->run());
        }
        apply_retention(env);
        for (const auto& [age, file] : files) {
            const bool kept = age < c.kept_days;
            EXPECT_EQ(fs::exists(file), kept) << "retention " << c.retention.value_or(9999) << " age " << age;
        }
        // The pass opened a connection of its own, so counting on this one shows that its purge
        // was committed.
        auto remaining = db::count_rows(*conn, "SELECT COUNT(*) FROM events");
        ASSERT_TRUE(remaining);
        std::int64_t expected = 0;
        for (const auto& [age, file] : files) expected += age < c.kept_days ? 1 : 0;
        EXPECT_EQ(*remaining, expected);
    }
}

TEST(Retention, BrokenSettingsFileCountsAsThirtyDays) {
    vistrel::testing::ScratchDir home;
    constexpr std::int64_t NOW = 1'700'000'000;
    const AppEnv env = env_for(home.path(), NOW);
    // -1 does not fit an unsigned retention value, so the pass must use 30 days: the 29-day event
    // stays, the 31-day one goes, and one row is left.
    vistrel::testing::write_file(*settings_path(env), R"({"retentionDays": -1})");
    auto conn = open_database(env);
    ASSERT_TRUE(conn);
    for (std::int64_t age : {29L, 31L}) {
        db::NewEvent event;
        event.ts = NOW - age * 86'400;
        event.time = "2023-11-14T00:00:00";
        ASSERT_TRUE(db::insert_event(*conn, event));
    }
    apply_retention(env);
    EXPECT_EQ(*db::count_rows(*conn, "SELECT COUNT(*) FROM events"), 1);
}

}  // namespace
}  // namespace vistrel::app
