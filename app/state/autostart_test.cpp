/*
 * Runs autostart_sources against a real database in a scratch home folder, with a start function
 * that only notes ids or fails for source 3. What is checked is which sources are tried, and what
 * is left in `start_problems`.
 */
#include "app/state/autostart.hpp"

#include "app/state/program_folders.hpp"
#include "app/state/test_env.hpp"
#include "db/sources_table.hpp"
#include "support/scratch_dir.hpp"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <vector>

namespace vistrel::app {
namespace {

using testing::env_with_home;

// Sources 1..4 with autostart on, off, on, on; the start of source 3 fails.
class Autostart : public ::testing::Test {
protected:
    void SetUp() override {
        auto conn = open_database(env);
        ASSERT_TRUE(conn);
        for (bool on : {true, false, true, true}) {
            // The database is new for each test, so the ids follow the order of insertion: 1, 2,
            // 3, 4.
            SourceConfig config;
            config.autostart = on;
            ASSERT_TRUE(db::insert_source(*conn, "cam", SourceKind(SourceKind::File{"/v.mp4", true}), config));
        }
    }
    // Returns the ids in the order tried, failed ones included, using a fresh state for each call.
    std::vector<std::int64_t> run(std::optional<bool> autostart_setting) {
        Settings settings;
        settings.autostart_sources = autostart_setting;
        AppState state(std::nullopt, nullptr, settings);
        std::vector<std::int64_t> tried;
        autostart_sources(state, env, [&](AppState&, const AppEnv&, std::int64_t id) -> std::expected<void, std::string> {
            tried.push_back(id);
            if (id == 3) return std::unexpected(std::string("PACK_REQUIRED"));
            return {};
        });
        return tried;
    }
    // Declared before `env`, which is built from its path.
    vistrel::testing::ScratchDir home;
    AppEnv env = env_with_home(home.path());
};

TEST_F(Autostart, StartsEveryAutostartSourceDespiteFailures) {
    // Source 4 shows that the failure of 3 did not end the loop; an unset setting acts like true.
    EXPECT_EQ(run(std::nullopt), (std::vector<std::int64_t>{1, 3, 4}));
    EXPECT_EQ(run(true), (std::vector<std::int64_t>{1, 3, 4}));
}

TEST_F(Autostart, AFailedStartIsKeptForThePageWithItsReason) {
    AppState state(std::nullopt, nullptr, Settings{});
    autostart_sources(state, env, [&](AppState&, const AppEnv&, std::int64_t id) -> std::expected<void, std::string> {
        if (id == 3) return std::unexpected(std::string("PACK_REQUIRED"));
        return {};
    });
    auto running = state.running.lock();
    // The whole map is compared, so the sources that did start must have left no entry.
    EXPECT_EQ(running->start_problems, (std::map<std::int64_t, std::string>{{3, "PACK_REQUIRED"}}));
}

TEST_F(Autostart, OffInSettingsStartsNothing) { EXPECT_TRUE(run(false).empty()); }

// With no folders the database cannot be opened, so autostart returns before it tries any source,
// although the setting is unset and so counts as on.
TEST(AutostartWithoutStore, NothingHappens) {
    const AppEnv no_home = testing::env_without_folders();
    AppState state(std::nullopt, nullptr, Settings{});
    bool called = false;
    autostart_sources(state, no_home, [&](AppState&, const AppEnv&, std::int64_t) -> std::expected<void, std::string> {
        called = true;
        return {};
    });
    EXPECT_FALSE(called);
}

}  // namespace
}  // namespace vistrel::app
