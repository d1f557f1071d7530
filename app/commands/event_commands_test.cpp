// Event commands and the CSV export on a real store.

#include "app/commands/command_fixture.hpp"
#include "db/events_table.hpp"
#include "db/sort_tables.hpp"
#include "pipeline/pipeline_test_util.hpp"

#include <fmt/ranges.h>

#include <functional>

namespace vistrel::app {
namespace {

// An event at `ts`; the fields a test cares about are set by `fill`.
template <class Fill>
EventRecord event_at(std::int64_t ts, Fill fill) {
    // `ts` is the number the clearing cutoff is compared with, while `time` is the text the CSV
    // prints. Nothing here ties them together, so a test sets each as it needs.
    EventRecord event;
    event.ts = ts;
    fill(event);
    return event;
}
EventRecord event_at(std::int64_t ts) {
    return event_at(ts, [](EventRecord&) {});
}

// Holds one connection of its own for preparing and checking the store, while the commands under
// test open theirs. Rows inserted outside a transaction are therefore visible to the next call.
class EventCommands : public ::testing::Test, public CommandFixture {
protected:
    std::int64_t insert(EventRecord event, std::optional<std::string> snapshot = std::nullopt,
                        std::optional<std::string> clip = std::nullopt) {
        // Defaults for the two texts, only where the test left them empty, so that a bare
        // event_at(ts) can be stored.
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
    // Creates a real file under captures and returns its path, so that a test can see whether the
    // deletion removed it.
    std::string file(const std::string& name) {
        return vistrel::testing::write_file(data() / "captures" / name, "x").string();
    }
    std::int64_t count() { return db::event_stats(*conn)->events; }

    // Opened when the test object is built. The fixture is a base class, so its `env` is ready by
    // then; `conn` points at this member and has to be declared after it.
    db::StoreConnection conn_holder = *open_database(env);
    db::StoreConnection* conn = &conn_holder;
};

// The first event carries a comma, quotes and a line break in its texts and has every optional
// field. The second leaves source, track id, snapshot and clip unset, which shows both forms of an
// empty field.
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
        // Chosen to show the rounding: 0.876 is exported as 0.88, while 0.5 is padded to 0.50.
        e.score = 0.876F;
        e.count = 3;
    }));
    const auto dest = home.path() / "out" / "events.csv";
    ASSERT_EQ(call("export_events_csv", fmt::format(R"({{"filter":{{}},"dest":"{}"}})", dest.string())),
              CommandAnswer("2"));
    // The event with the later time comes first, although it was inserted second.
    EXPECT_EQ(vistrel::testing::read_file(dest),
              "time,source,rule,kind,label,score,count,track_id,snapshot,clip\n"
              "\"2026-03-04T05:06:08\",\"\",\"R\",count,\"car\",0.88,3,,\"\",\"\"\n"
              "\"2026-03-04T05:06:07\",\"Front, \"\"door\"\"\",\"Line\nbreak\",appears,\"say \"\"hi\"\"\",0.50,2,7,"
              "\"/s/a.jpg\",\"/c/a.mp4\"\n");
    // Pins the length that the next test uses to recognise a file holding the header alone.
    EXPECT_EQ(std::string_view("time,source,rule,kind,label,score,count,track_id,snapshot,clip\n").size(), 63U);
}

TEST_F(EventCommands, ExportWritesAtMostTheNewest2000WhateverTheLimit) {
    {
        // One transaction for all 2001 inserts, so the store commits once instead of once for each
        // event. insert() uses the same connection and so writes inside it; the export opens
        // another one and sees the rows only after the commit.
        auto tx = conn->begin_write();
        for (int i = 0; i < 2001; ++i) insert(event_at(i, [i](EventRecord& e) { e.label = fmt::format("n{}", i); }));
        ASSERT_TRUE(tx && tx->commit());
    }
    const auto dest = home.path() / "all.csv";
    ASSERT_EQ(call("export_events_csv", fmt::format(R"({{"filter":{{"limit":10}},"dest":"{}"}})", dest.string())),
              CommandAnswer("2000"));
    const std::string text = vistrel::testing::read_file(dest);
    // One header line and 2000 rows; the labels hold no line breaks that would add to the count.
    // Of n0 to n2000 the oldest, n0, is the one left out.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2001);
    EXPECT_NE(text.find("\"n2000\""), std::string::npos);
    EXPECT_EQ(text.find("\"n0\""), std::string::npos);

    // No match: the header alone.
    ASSERT_EQ(call("export_events_csv", fmt::format(R"({{"filter":{{"sourceId":99}},"dest":"{}"}})", dest.string())),
              CommandAnswer("0"));
    EXPECT_EQ(vistrel::testing::read_file(dest).size(), 63U);
}

// A failed export names the file it could not write (the system's text alone, "No such file or
// directory", left the user guessing which) and keeps the old file whole.
TEST_F(EventCommands, AFailedExportNamesTheFileAndKeepsTheOldOne) {
    // Serves twice: as the old file that must survive and, in the second case below, as a plain
    // file standing where a folder is needed.
    const auto keep = home.path() / "keep.csv";
    vistrel::testing::write_file(keep, "old");
    std::filesystem::create_directories(home.path() / "dir.csv");
    // The destination is itself a folder, its parent is a file, or its parent cannot be created
    // because /proc takes no new folders. The cause after the path is the system's own text.
    const std::pair<std::string, std::string> cases[] = {
        {(home.path() / "dir.csv").string(), "Is a directory"},
        {(keep / "x.csv").string(), "Not a directory"},
        {"/proc/vistrel-no-such-folder/events.csv", "No such file or directory"},
    };
    for (const auto& [dest, cause] : cases) {
        SCOPED_TRACE(dest);
        auto answer = call("export_events_csv", fmt::format(R"({{"filter":{{}},"dest":"{}"}})", dest));
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), fmt::format("Could not write {}: {}", dest, cause));
    }
    EXPECT_EQ(vistrel::testing::read_file(keep), "old");
}

// Two events name one snapshot, and the first also has a clip of its own. Deleting the first may
// remove only the clip; the snapshot has to wait for the second.
TEST_F(EventCommands, ASharedSnapshotGoesOnlyWithItsLastEvent) {
    const std::string shared = file("snapshots/shared.jpg");
    const std::string clip = file("clips/one.mp4");
    const auto first = insert(event_at(1), shared, clip);
    const auto second = insert(event_at(2), shared);
    ASSERT_EQ(call("delete_events", fmt::format(R"({{"ids":[{}]}})", first)), null_answer());
    EXPECT_TRUE(std::filesystem::exists(shared));
    EXPECT_FALSE(std::filesystem::exists(clip));
    EXPECT_EQ(call("get_event", fmt::format(R"({{"id":{}}})", first)), null_answer());
    // 12345 was never stored. An unknown id in the list must neither fail the command nor keep the
    // known one from being deleted.
    ASSERT_EQ(call("delete_events", fmt::format(R"({{"ids":[{}, 12345]}})", second)), null_answer());
    EXPECT_FALSE(std::filesystem::exists(shared));
    EXPECT_EQ(count(), 0);
}

TEST_F(EventCommands, ClearKeepsTheRetentionWindowOrEmptiesEverything) {
    // A fixed clock makes the ages exact: 30 days put the cutoff at 1,797,408,000, one day after
    // the first event and one day before the second.
    const std::int64_t now = 1'800'000'000;
    env.now = [now] { return now; };
    const std::string old_snapshot = file("snapshots/old.jpg");
    insert(event_at(now - 31 * 86'400), old_snapshot);
    insert(event_at(now - 29 * 86'400), file("snapshots/recent.jpg"));
    insert(event_at(now + 3600), std::nullopt, file("clips/future.mp4"));  // a clock set back since
    ASSERT_EQ(call("clear_events", R"({"days":30})"), CommandAnswer("1"));
    EXPECT_FALSE(std::filesystem::exists(old_snapshot));
    EXPECT_EQ(count(), 2);
    // Both remaining events go, including the one an hour ahead of the clock, which a cutoff at
    // now would have kept.
    ASSERT_EQ(call("clear_events", R"({"days":0})"), CommandAnswer("2"));
    EXPECT_EQ(count(), 0);
    EXPECT_FALSE(std::filesystem::exists(data() / "captures/clips/future.mp4"));
}

// The snapshot and clip columns are text anyone with the file can write: deleting an event deletes
// only the regular files it names in the folders snapshots and clips are written to.
TEST_F(EventCommands, DeletingLeavesFilesOutsideTheProgramFoldersAlone) {
    const auto victim = vistrel::testing::write_file(home.path() / "victims/x.txt", "precious");
    std::filesystem::create_directories(data() / "captures/snapshots");
    std::filesystem::create_symlink(victim, data() / "captures/snapshots/link.jpg");
    const std::string inside = file("snapshots/in.jpg");
    // Both columns lead out of the program's folders: the snapshot names the victim outright, the
    // clip starts inside captures and climbs out with "..".
    const auto a = insert(event_at(1), victim.string(), (data() / "captures/../../../../victims/x.txt").string());
    // The snapshot lies in the right folder but is a symbolic link, so neither it nor its target
    // may go. The clip is an ordinary file and must still be deleted: one refused path does not
    // stop the others.
    const auto b = insert(event_at(2), (data() / "captures/snapshots/link.jpg").string(), inside);
    ASSERT_EQ(call("delete_events", fmt::format(R"({{"ids":[{}, {}]}})", a, b)), null_answer());
    EXPECT_EQ(vistrel::testing::read_file(victim), "precious");
    // Looks at the link itself; exists() would follow it and only tell about the victim.
    EXPECT_TRUE(std::filesystem::is_symlink(data() / "captures/snapshots/link.jpg"));
    EXPECT_FALSE(std::filesystem::exists(inside));

    insert(event_at(3), victim.string());
    // The answer is 1 although the file stays, because the command counts what the store released
    // and not what was removed from disk.
    ASSERT_EQ(call("clear_events", R"({"days":0})"), CommandAnswer("1"));
    EXPECT_EQ(vistrel::testing::read_file(victim), "precious");
}

// Every deletion that releases files (the start-up retention pass, deleting and clearing events,
// removing a Sort label or one example) deletes a stored path only in the storage folder's
// snapshots, clips and sort folders: never the store, its write-ahead log or an installed model,
// whether a snapshot, a clip or a thumbnail names it.
TEST_F(EventCommands, EveryDeletionKeepsTheStoreAndTheModels) {
    const std::filesystem::path store = *database_path(env);
    const std::filesystem::path wal = store.string() + "-wal";
    // The fixture's own connection is open, so the log lies beside the store. Without it the row
    // for the log below would prove nothing.
    ASSERT_TRUE(std::filesystem::exists(wal));
    const std::filesystem::path detector = data() / "models" / std::string(model_manifest().front().file_name);
    vistrel::testing::write_file(detector, "model");
    // `deleted` is what must hold after each caller has run, whichever column or table named the
    // path.
    struct Row {
        std::filesystem::path path;
        bool deleted;
    };
    const Row rows[] = {
        {data() / "captures/snapshots/2026-03-04/a.jpg", true},
        {data() / "captures/snapshots/manual/b.jpg", true},
        {data() / "captures/clips/2026-03-04/c.mp4", true},
        {data() / "captures/sort/d.jpg", true},
        {store, false},
        {detector, false},
        {wal, false},
        {data() / "captures/chime.wav", false},
    };
    struct Caller {
        const char* name;
        // Stores the paths where this caller finds them and runs it.
        std::function<void(const std::vector<std::string>&)> run;
    };
    const auto as_events = [this](const std::vector<std::string>& paths, std::int64_t ts) {
        std::vector<std::int64_t> ids;
        // Every other path in the clip column: both columns release files.
        for (std::size_t i = 0; i < paths.size(); ++i) {
            ids.push_back(i % 2 == 0 ? insert(event_at(ts), paths[i]) : insert(event_at(ts), std::nullopt, paths[i]));
        }
        return ids;
    };
    // Returns the label as well as the example ids: removing the label must release the files of
    // its examples, while the last caller removes the examples one by one.
    const auto as_examples = [this](const std::vector<std::string>& paths) {
        const auto label = db::insert_sort_label(*conn, "Cat");
        EXPECT_TRUE(label);
        std::vector<std::int64_t> ids;
        const float vector[] = {1.0F, 0.0F};
        for (const auto& path : paths) ids.push_back(*db::insert_sort_example(*conn, *label, vector, path));
        return std::pair(*label, ids);
    };
    const Caller callers[] = {
        {"start-up retention",
         [&](const std::vector<std::string>& paths) {
             // Stamped 400 days back, old enough for the start-up pass to drop them. That pass is
             // no command, so it is called directly.
             as_events(paths, env.now() - 400 * 86'400);
             apply_retention(env);
         }},
        {"delete_events",
         [&](const std::vector<std::string>& paths) {
             const auto ids = as_events(paths, 1);
             ASSERT_EQ(call("delete_events", fmt::format(R"({{"ids":[{}]}})", fmt::join(ids, ","))), null_answer());
         }},
        {"clear_events",
         [&](const std::vector<std::string>& paths) {
             as_events(paths, 1);
             ASSERT_TRUE(call("clear_events", R"({"days":0})"));
         }},
        {"remove_sort_label",
         [&](const std::vector<std::string>& paths) {
             const auto label = as_examples(paths).first;
             ASSERT_EQ(call("remove_sort_label", fmt::format(R"({{"id":{}}})", label)), null_answer());
         }},
        {"remove_sort_example",
         [&](const std::vector<std::string>& paths) {
             for (const auto id : as_examples(paths).second) {
                 ASSERT_EQ(call("remove_sort_example", fmt::format(R"({{"id":{}}})", id)), null_answer());
             }
         }},
    };
    for (const Caller& caller : callers) {
        SCOPED_TRACE(caller.name);
        std::vector<std::string> paths;
        for (const Row& row : rows) {
            // Puts back the files the previous caller deleted. Existing files are left alone:
            // writing "x" over the open store or its log would ruin the database for the callers
            // that follow.
            if (!std::filesystem::exists(row.path)) vistrel::testing::write_file(row.path, "x");
            paths.push_back(row.path.string());
        }
        caller.run(paths);
        for (const Row& row : rows) EXPECT_EQ(!std::filesystem::exists(row.path), row.deleted) << row.path;
        // Existence alone would not notice a model that was emptied or replaced, so its content is
        // compared too.
        EXPECT_EQ(vistrel::testing::read_file(detector), "model");
        // Stops here if the store is gone, since the next caller needs it to record its paths.
        ASSERT_TRUE(std::filesystem::exists(store));
    }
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
    // The list must hold exactly the text get_event gives for the same event, so the page can
    // treat both alike.
    EXPECT_EQ(*listed, "[" + *one + "]");
    // A filter without a match gives an empty list, not null or an error.
    EXPECT_EQ(call("list_events", R"({"filter":{"sourceId":4}})"), CommandAnswer("[]"));
}

// The page shows the listed ids; a store file deleted and created again must not give them out again.
TEST_F(EventCommands, ListedIdsAreNotGivenAgainByAStoreCreatedAnew) {
    // A new store numbers its events from 1, so these get ids 1 to 3 and the list call below notes
    // 3 as the highest seen.
    for (int i = 0; i < 3; ++i) insert(event_at(5));
    ASSERT_TRUE(call("list_events", R"({"filter":{}})"));
    auto path = database_path(env);
    ASSERT_TRUE(path);
    // The write-ahead log and its index go too; left behind, they would belong to a store that no
    // longer exists. The fixture's connection keeps the removed files open, so only a connection
    // opened after this reaches the new store.
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path->string() + suffix);
    auto fresh = open_database(env);
    ASSERT_TRUE(fresh);
    testing::NoReports reports;
    // Uses the same waiting_events that the list call informed. Time and kind are set here because
    // the insert() helper with its defaults is not involved.
    const auto placed = state.waiting_events->place(*fresh, *path, event_at(6, [](EventRecord& e) {
        e.time = "2026-03-04T05:06:08";
        e.kind = "appears";
    }), reports);
    ASSERT_TRUE(placed.stored);
    // The new store is empty and would give out 1, which the page still shows for an old event;
    // the noted 3 moves the next id to 4.
    EXPECT_EQ(placed.id, 4);
}

}  // namespace
}  // namespace vistrel::app
