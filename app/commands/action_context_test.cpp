// The shared action runner per storage folder, the results callback and the action test command,
// with the real runner.

#include "app/commands/action_context.hpp"
#include "app/commands/command_fixture.hpp"
#include "db/events_table.hpp"
#include "pipeline/pipeline_test_util.hpp"

namespace vistrel::app {
namespace {

using namespace std::chrono_literals;

TEST(SameFolder, ComparesWrittenComponents) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    for (const Case& c : {Case{"/data/captures", "/data/captures", true}, Case{"/data//captures/", "/data/captures", true},
                          Case{"/data/./captures/.", "/data/captures", true}, Case{"/data/x/../captures", "/data/captures", false},
                          Case{"/data/Captures", "/data/captures", false}, Case{"/data/captures2", "/data/captures", false},
                          Case{"/data", "/data/captures", false}}) {
        EXPECT_EQ(same_folder(c.a, c.b), c.same) << c.a << " vs " << c.b;
    }
}

class ActionContext : public ::testing::Test, public CommandFixture {
protected:
    void set_storage(std::optional<std::string> folder) {
        state.settings.lock()->storage_dir = std::move(folder);
    }
    // Wait for the runner's workers to finish, so none outlives the fixture.
    void TearDown() override {
        state.action_runner.lock()->reset();
    }
};

TEST_F(ActionContext, OneRunnerPerStorageFolder) {
    auto first = build_action_context(state, env);
    ASSERT_TRUE(first) << first.error();
    set_storage(data().string() + "//captures/");
    auto same = build_action_context(state, env);
    ASSERT_TRUE(same);
    EXPECT_EQ(first->get(), same->get());

    set_storage((home.path() / "elsewhere").string());
    auto moved = build_action_context(state, env);
    ASSERT_TRUE(moved);
    EXPECT_NE(first->get(), moved->get());
    EXPECT_TRUE(std::filesystem::is_directory(home.path() / "elsewhere"));

    set_storage(vistrel::testing::write_file(home.path() / "a-file", "").string() + "/x");  // cannot be created
    EXPECT_FALSE(build_action_context(state, env));
    auto cached = state.action_runner.lock();
    EXPECT_EQ((*cached)->runner.get(), moved->get());  // a failure leaves the cache alone
}

TEST_F(ActionContext, ResultsUpdateTheEventAndTellThePage) {
    auto conn = open_database(env);
    EventRecord event;
    event.time = "2026-01-01T00:00:00";
    event.kind = "appears";
    const auto id = *db::insert_event(*conn, event);
    ASSERT_TRUE(db::set_event_actions(*conn, id, "[]", "/old.jpg"));
    auto snapshot = [&] { return (*db::get_event_row(*conn, id))->snapshot; };

    on_action_result(state.emitter, env, ActionResults{id, {ActionOutcome{"log", true, "written", std::nullopt}}, std::nullopt});
    EXPECT_EQ(snapshot(), std::optional<std::string>("/old.jpg"));
    EXPECT_EQ((*db::get_event_row(*conn, id))->actions,
              std::optional<std::string>(R"([{"action":"log","ok":true,"message":"written","path":null}])"));
    on_action_result(state.emitter, env, ActionResults{id, {}, std::filesystem::path("/new.jpg")});
    EXPECT_EQ(snapshot(), std::optional<std::string>("/new.jpg"));
    on_action_result(state.emitter, env, ActionResults{id + 100, {}, std::nullopt});  // no such row: still told

    on_action_result(state.emitter, env, ActionResults{0, {ActionOutcome{"clip", true, "recording", std::nullopt}}, std::nullopt});
    std::vector<std::pair<std::string, std::string>> emitted;
    for (const auto& e : shell->emits()) emitted.emplace_back(e.event, e.payload);
    EXPECT_EQ(emitted, (std::vector<std::pair<std::string, std::string>>{
                           {"event:updated", fmt::format(R"({{"eventId":{}}})", id)},
                           {"event:updated", fmt::format(R"({{"eventId":{}}})", id)},
                           {"event:updated", fmt::format(R"({{"eventId":{}}})", id + 100)},
                           {"action:test", R"({"results":[{"action":"clip","ok":true,"message":"recording","path":null}]})"},
                       }));
    EXPECT_EQ(snapshot(), std::optional<std::string>("/new.jpg"));
}

// The results of an event that waits for the store are stored with its row and announced with it;
// once the row is written they go to it as to any other.
TEST_F(ActionContext, ResultsOfAWaitingEventAreStoredWithIt) {
    auto conn = open_database(env);
    ASSERT_TRUE(conn);
    ASSERT_TRUE(conn->execute_batch(
        "CREATE TRIGGER refuse BEFORE INSERT ON events BEGIN SELECT RAISE(ABORT, 'no room'); END;"));
    auto path = database_path(env);
    ASSERT_TRUE(path);
    testing::NoReports reports;
    EventRecord event;
    event.time = "2026-01-01T00:00:00";
    event.kind = "appears";
    const auto placed = state.waiting_events->place(*conn, *path, event, reports);
    ASSERT_FALSE(placed.stored);
    const ActionOutcome written{"log", true, "written", std::nullopt};
    on_action_result(state.emitter, env, ActionResults{placed.id, {written}, std::filesystem::path("/s.jpg")},
                     state.waiting_events.get());
    // The page does not know the event yet: nothing tells it of the results.
    const auto updates = [&] {
        std::vector<std::string> out;
        for (const auto& e : shell->emits()) {
            if (e.event == "event:updated") out.push_back(e.payload);
        }
        return out;
    };
    EXPECT_TRUE(updates().empty());

    ASSERT_TRUE(conn->execute_batch("DROP TRIGGER refuse;"));
    ASSERT_TRUE(state.waiting_events->flush(*conn, *path, reports, true));
    auto row = db::get_event_row(*conn, placed.id);
    ASSERT_TRUE(row && *row);
    EXPECT_EQ((*row)->actions, R"([{"action":"log","ok":true,"message":"written","path":null}])");
    EXPECT_EQ((*row)->snapshot, "/s.jpg");

    on_action_result(state.emitter, env, ActionResults{placed.id, {}, std::nullopt}, state.waiting_events.get());
    EXPECT_EQ((*db::get_event_row(*conn, placed.id))->actions, "[]");
    EXPECT_EQ(updates(), std::vector<std::string>{fmt::format(R"({{"eventId":{}}})", placed.id)});
}

// The clip's outcome and the clip's path reach the row in one write, for a stored row and for one
// that waits: the clip's own report comes from another thread, and "saved" beside an empty clip told
// the page and the export that the event had none.
TEST_F(ActionContext, AClipReportedSavedIsStoredWithItsOutcome) {
    auto conn = open_database(env);
    ASSERT_TRUE(conn);
    auto path = database_path(env);
    ASSERT_TRUE(path);
    const ActionOutcome saved{"clip", true, "saved", "/clips/1.mp4"};
    const ActionOutcome failed{"clip", false, "ffmpeg exited with exit code: 1", std::nullopt};
    struct Case {
        const char* name;
        bool waits;
        ActionOutcome outcome;
        std::optional<std::string> clip;
    };
    for (const Case& c : {Case{"stored row, saved", false, saved, "/clips/1.mp4"},
                          Case{"stored row, failed", false, failed, std::nullopt},
                          Case{"waiting row, saved", true, saved, "/clips/1.mp4"},
                          Case{"waiting row, failed", true, failed, std::nullopt}}) {
        SCOPED_TRACE(c.name);
        EventRecord event;
        event.time = "2026-01-01T00:00:00";
        event.kind = "appears";
        testing::NoReports reports;
        std::int64_t id = 0;
        if (c.waits) {
            ASSERT_TRUE(conn->execute_batch(
                "CREATE TRIGGER refuse BEFORE INSERT ON events BEGIN SELECT RAISE(ABORT, 'no room'); END;"));
            const auto placed = state.waiting_events->place(*conn, *path, event, reports);
            ASSERT_FALSE(placed.stored);
            id = placed.id;
        } else {
            id = *db::insert_event(*conn, event);
        }
        on_action_result(state.emitter, env, ActionResults{id, {c.outcome}, std::nullopt}, state.waiting_events.get());
        if (c.waits) {
            ASSERT_TRUE(conn->execute_batch("DROP TRIGGER refuse;"));
            ASSERT_TRUE(state.waiting_events->flush(*conn, *path, reports, true));
        }
        auto row = db::get_event_row(*conn, id);
        ASSERT_TRUE(row && *row);
        EXPECT_EQ((*row)->clip, c.clip);
    }
}

// Results that could not be stored are not announced: the page would reload the event and show the
// old outcomes as if they were the new ones.
TEST_F(ActionContext, ResultsThatCannotBeStoredAreNotAnnounced) {
    const ActionOutcome written{"log", true, "written", std::nullopt};
    std::int64_t id = 0;
    {
        auto conn = open_database(env);
        ASSERT_TRUE(conn);
        EventRecord event;
        event.time = "2026-01-01T00:00:00";
        event.kind = "appears";
        id = *db::insert_event(*conn, event);
        ASSERT_TRUE(conn->execute_batch(
            "CREATE TRIGGER refuse BEFORE UPDATE ON events BEGIN SELECT RAISE(ABORT, 'no room'); END;"));
    }
    on_action_result(state.emitter, env, ActionResults{id, {written}, std::filesystem::path("/new.jpg")});
    {
        auto conn = open_database(env);
        ASSERT_TRUE(conn);
        EXPECT_EQ((*db::get_event_row(*conn, id))->actions, std::nullopt);
    }
    // A store that cannot even be opened: its folder replaced by a file.
    std::filesystem::remove_all(data());
    vistrel::testing::write_file(data(), "not a folder");
    on_action_result(state.emitter, env, ActionResults{id, {written}, std::nullopt});
    EXPECT_TRUE(shell->emits().empty());
}

TEST_F(ActionContext, ActionTestRunsTheActionForReal) {
    install({Pack::Standard});
    ASSERT_EQ(call("add_source", R"({"name":"Porch","kind":{"type":"file","path":"/v.mp4"},"config":{}})"),
              CommandAnswer("1"));
    const auto log = home.path() / "tests.csv";
    ASSERT_EQ(call("test_action", fmt::format(R"({{"sourceId":1,"action":{{"type":"log","path":"{}"}}}})", log.string())),
              null_answer());
    auto results = shell->wait_for("action:test", 10s);
    ASSERT_TRUE(results);
    EXPECT_NE(results->find(R"("action":"log","ok":true)"), std::string::npos) << *results;
    const std::string text = vistrel::testing::read_file(log);
    EXPECT_NE(text.find(",\"Porch\",\"Test\",appears,\"person\",0.93,1,1,"), std::string::npos) << text;
}

TEST_F(ActionContext, ActionTestWithoutASourceHasNoFrame) {
    ASSERT_EQ(call("test_action", R"({"sourceId":null,"action":{"type":"snapshot"}})"), null_answer());
    auto results = shell->wait_for("action:test", 10s);
    ASSERT_TRUE(results);
    EXPECT_EQ(*results, R"({"results":[{"action":"snapshot","ok":false,"message":"no frame","path":null}]})");
}

}  // namespace
}  // namespace vistrel::app
