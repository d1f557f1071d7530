// Event commands and the CSV export on a real store.

#include "app/commands/command_fixture.hpp"
#include "db/events_table.hpp"

namespace vistrel::app {
namespace {

// An event at `ts`; the fields a test cares about are set by `fill`.
template <class Fill>
EventRecord event_at(std::int64_t ts, Fill fill) {
    EventRecord event;
    event.ts = ts;
    fill(event);
    return event;
}
EventRecord event_at(std::int64_t ts) {
    return event_at(ts, [](EventRecord&) {});
}

class EventCommands : public ::testing::Test, public CommandFixture {
protected:
    std::int64_t insert(EventRecord event, std::optional<std::string> snapshot = std::nullopt,
                        std::optional<std::string> clip = std::nullopt) {
        if (event.time.empty()) event.time = "2026-03-04T05:06:07";
        if (event.kind.empty()) event.kind = "appears";
        auto id = db::insert_event(*conn, event);
        EXPECT_TRUE(id);
        // As the program records them: the snapshot with the action results, the clip when it is done.
        if (snapshot) {
            EXPECT_TRUE(db::set_event_actions(*conn, *id, "[]", snapshot));
        }
        if (clip) {
            EXPECT_TRUE(db::set_event_clip(*conn, *id, *clip));
        }
        return *id;
    }
    std::string file(const std::string& name) {
        return vistrel::testing::write_file(data() / "captures" / name, "x").string();
    }
    std::int64_t count() { return db::event_stats(*conn)->events; }

    db::StoreConnection conn_holder = *open_database(env);
    db::StoreConnection* conn = &conn_holder;
};

TEST_F(EventCommands, CsvQuotesTextAndLeavesTheRestBare) {
    insert(event_at(100,
                    [](EventRecord& e) {
                        e.time = "2026-03-04T05:06:07";
                        e.source_id = 1;
                        e.source_name = "Front, \"door\"";
                        e.rule_name = "Line\nbreak";
                        e.label = "say \"hi\"";
                        e.track_id = 7;
                        e.score = 0.5F;
                        e.count = 2;
                    }),
           "/s/a.jpg", "/c/a.mp4");
    insert(event_at(101, [](EventRecord& e) {
        e.time = "2026-03-04T05:06:08";
        e.rule_name = "R";
        e.kind = "count";
        e.label = "car";
        e.score = 0.876F;
        e.count = 3;
    }));
    const auto dest = home.path() / "out" / "events.csv";
    ASSERT_EQ(call("export_events_csv", fmt::format(R"({{"filter":{{}},"dest":"{}"}})", dest.string())),
              CommandAnswer("2"));
    EXPECT_EQ(vistrel::testing::read_file(dest),
              "time,source,rule,kind,label,score,count,track_id,snapshot,clip\n"
              "\"2026-03-04T05:06:08\",\"\",\"R\",count,\"car\",0.88,3,,\"\",\"\"\n"
              "\"2026-03-04T05:06:07\",\"Front, \"\"door\"\"\",\"Line\nbreak\",appears,\"say \"\"hi\"\"\",0.50,2,7,"
              "\"/s/a.jpg\",\"/c/a.mp4\"\n");
    EXPECT_EQ(std::string_view("time,source,rule,kind,label,score,count,track_id,snapshot,clip\n").size(), 63U);
}

TEST_F(EventCommands, ExportWritesAtMostTheNewest2000WhateverTheLimit) {
    {
        auto tx = conn->begin_write();
        for (int i = 0; i < 2001; ++i) insert(event_at(i, [i](EventRecord& e) { e.label = fmt::format("n{}", i); }));
        ASSERT_TRUE(tx && tx->commit());
    }
    const auto dest = home.path() / "all.csv";
    ASSERT_EQ(call("export_events_csv", fmt::format(R"({{"filter":{{"limit":10}},"dest":"{}"}})", dest.string())),
              CommandAnswer("2000"));
    const std::string text = vistrel::testing::read_file(dest);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2001);
    EXPECT_NE(text.find("\"n2000\""), std::string::npos);
    EXPECT_EQ(text.find("\"n0\""), std::string::npos);

    // No match: the header alone.
    ASSERT_EQ(call("export_events_csv", fmt::format(R"({{"filter":{{"sourceId":99}},"dest":"{}"}})", dest.string())),
              CommandAnswer("0"));
    EXPECT_EQ(vistrel::testing::read_file(dest).size(), 63U);
}

TEST_F(EventCommands, AFailedExportKeepsTheOldFile) {
    const auto dest = home.path() / "keep.csv";
    vistrel::testing::write_file(dest, "old");
    std::filesystem::create_directories(home.path() / "dir.csv");
    auto into_folder = call("export_events_csv",
                            fmt::format(R"({{"filter":{{}},"dest":"{}"}})", (home.path() / "dir.csv").string()));
    EXPECT_FALSE(into_folder);
    auto under_file = call("export_events_csv", fmt::format(R"({{"filter":{{}},"dest":"{}/x.csv"}})", dest.string()));
    EXPECT_FALSE(under_file);
    EXPECT_EQ(vistrel::testing::read_file(dest), "old");
}

TEST_F(EventCommands, ASharedSnapshotGoesOnlyWithItsLastEvent) {
    const std::string shared = file("snapshots/shared.jpg");
    const std::string clip = file("clips/one.mp4");
    const auto first = insert(event_at(1), shared, clip);
    const auto second = insert(event_at(2), shared);
    ASSERT_EQ(call("delete_events", fmt::format(R"({{"ids":[{}]}})", first)), null_answer());
    EXPECT_TRUE(std::filesystem::exists(shared));
    EXPECT_FALSE(std::filesystem::exists(clip));
    EXPECT_EQ(call("get_event", fmt::format(R"({{"id":{}}})", first)), null_answer());
    ASSERT_EQ(call("delete_events", fmt::format(R"({{"ids":[{}, 12345]}})", second)), null_answer());
    EXPECT_FALSE(std::filesystem::exists(shared));
    EXPECT_EQ(count(), 0);
}

TEST_F(EventCommands, ClearKeepsTheRetentionWindowOrEmptiesEverything) {
    const std::int64_t now = 1'800'000'000;
    env.now = [now] { return now; };
    const std::string old_snapshot = file("old.jpg");
    insert(event_at(now - 31 * 86'400), old_snapshot);
    insert(event_at(now - 29 * 86'400), file("recent.jpg"));
    insert(event_at(now + 3600), std::nullopt, file("future.mp4"));  // a clock set back since
    ASSERT_EQ(call("clear_events", R"({"days":30})"), CommandAnswer("1"));
    EXPECT_FALSE(std::filesystem::exists(old_snapshot));
    EXPECT_EQ(count(), 2);
    ASSERT_EQ(call("clear_events", R"({"days":0})"), CommandAnswer("2"));
    EXPECT_EQ(count(), 0);
    EXPECT_FALSE(std::filesystem::exists(data() / "captures" / "future.mp4"));
}

// The snapshot and clip columns are text anyone with the file can write: deleting an event deletes
// only the regular files inside the storage or data folder that it names.
TEST_F(EventCommands, DeletingLeavesFilesOutsideTheProgramFoldersAlone) {
    const auto victim = vistrel::testing::write_file(home.path() / "victims/x.txt", "precious");
    std::filesystem::create_directories(data() / "captures");
    std::filesystem::create_symlink(victim, data() / "captures/link.jpg");
    const std::string inside = file("in.jpg");
    const auto a = insert(event_at(1), victim.string(), (data() / "captures/../../../../victims/x.txt").string());
    const auto b = insert(event_at(2), (data() / "captures/link.jpg").string(), inside);
    ASSERT_EQ(call("delete_events", fmt::format(R"({{"ids":[{}, {}]}})", a, b)), null_answer());
    EXPECT_EQ(vistrel::testing::read_file(victim), "precious");
    EXPECT_TRUE(std::filesystem::is_symlink(data() / "captures/link.jpg"));
    EXPECT_FALSE(std::filesystem::exists(inside));

    insert(event_at(3), victim.string());
    ASSERT_EQ(call("clear_events", R"({"days":0})"), CommandAnswer("1"));
    EXPECT_EQ(vistrel::testing::read_file(victim), "precious");
}

TEST_F(EventCommands, GetAndListAnswerTheStoredRecords) {
    const auto id = insert(event_at(5, [](EventRecord& e) {
        e.source_id = 3;
        e.label = "dog";
        e.track_id = 4;
        e.score = 0.75F;
    }));
    auto one = call("get_event", fmt::format(R"({{"id":{}}})", id));
    ASSERT_TRUE(one);
    EXPECT_NE(one->find(R"("label":"dog")"), std::string::npos) << *one;
    auto listed = call("list_events", R"({"filter":{"sourceId":3}})");
    ASSERT_TRUE(listed);
    EXPECT_EQ(*listed, "[" + *one + "]");
    EXPECT_EQ(call("list_events", R"({"filter":{"sourceId":4}})"), CommandAnswer("[]"));
}

class NoReports final : public PipelineObserver {
public:
    void on_preview(PreviewFrame) override {}
    void on_phase(std::int64_t, SourcePhase) override {}
    void on_event_new(std::int64_t, std::int64_t) override {}
    void on_event_updated(std::int64_t, std::int64_t, std::optional<std::string>) override {}
};

// The page shows the listed ids; a store file deleted and created again must not give them out again.
TEST_F(EventCommands, ListedIdsAreNotGivenAgainByAStoreCreatedAnew) {
    for (int i = 0; i < 3; ++i) insert(event_at(5));
    ASSERT_TRUE(call("list_events", R"({"filter":{}})"));
    auto path = database_path(env);
    ASSERT_TRUE(path);
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path->string() + suffix);
    auto fresh = open_database(env);
    ASSERT_TRUE(fresh);
    NoReports reports;
    const auto placed = state.waiting_events->place(*fresh, *path, event_at(6, [](EventRecord& e) {
        e.time = "2026-03-04T05:06:08";
        e.kind = "appears";
    }), reports);
    ASSERT_TRUE(placed.stored);
    EXPECT_EQ(placed.id, 4);
}

}  // namespace
}  // namespace vistrel::app
