/*
 * Runs the event functions against a real store file and compares what they return with what the
 * table holds. Most tests insert through `insert_event`, then use raw SQL to set up states the API
 * would not write, and read back through the query, delete or count functions. The fixture owns
 * one connection, so the helpers and the functions under test share the same rows and any open
 * transaction. Ids grow with each insert, and the expected lists rely on that order. The box
 * parser needs no store and is tested alone, and the statistics test also switches the process
 * time zone.
 */
#include "db/event_store.hpp"

#include "platform/log.hpp"
#include "support/scratch_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vistrel::db {
namespace {

using testing::ScratchDir;

// Builds a valid event with no track, box or throttling. Only the fields that the filter tests
// vary are parameters.
EventRecord make_event(std::string time = "2024-05-01T10:00:00", std::string label = "person", std::int64_t source_id = 1,
                    std::int64_t rule_id = 1) {
    EventRecord e;
    e.time = std::move(time);
    // This is 2024-05-01T10:00:00 in UTC and stays the same whatever `time` is passed. A test that
    // depends on age has to set `ts` itself.
    e.ts = 1714557600;
    e.source_id = source_id;
    e.source_name = "Yard";
    e.rule_id = rule_id;
    e.rule_name = "Watch";
    e.kind = "appears";
    e.label = std::move(label);
    e.score = 0.5F;
    e.count = 1;
    return e;
}

// Gives each test its own store. The helpers that return a value use EXPECT, because gtest's
// ASSERT macros only work in functions returning void; they then hand back a fallback such as -1.
class EventsTable : public ::testing::Test {
protected:
    // Opened as the desktop program opens it, with the query indexes the lists and deletes use.
    EventsTable() : conn_(std::move(*open_event_store(dir_ / "vistrel.db", {.create_query_indexes = true}))) {}

    // A failed insert records a test failure and gives -1, which cannot be mistaken for a real id
    // because those start above 0.
    std::int64_t insert(const EventRecord& e) {
        auto id = insert_event(conn_, e);
        EXPECT_TRUE(id) << id.error().text();
        return id ? *id : -1;
    }
    // Records snapshot and clip paths, as the action workers and the clip recorder do later.
    void set_files(std::int64_t id, std::optional<std::string> snapshot, std::optional<std::string> clip) {
        // The parameters are numbered, so the id is bound as 1 although it stands last in the
        // statement. Both columns are assigned on every call, unlike `set_event_actions`, where an
        // absent path keeps the stored one.
        auto stmt = conn_.prepare("UPDATE events SET snapshot = ?2, clip = ?3 WHERE id = ?1");
        // A failed ASSERT leaves only this helper, and the calling test runs on.
        ASSERT_TRUE(stmt) << stmt.error().text();
        ASSERT_TRUE(stmt->bind_i64(1, id));
        ASSERT_TRUE(stmt->bind_opt_text(2, snapshot));
        ASSERT_TRUE(stmt->bind_opt_text(3, clip));
        ASSERT_TRUE(stmt->run());
    }
    void exec(const std::string& sql) {
        auto r = conn_.execute_batch(sql);
        ASSERT_TRUE(r) << r.error().text();
    }
    // Reads the column as stored, without `parse_bbox_text`, so a test can tell a null column from
    // a text that merely parses to no box.
    std::string bbox_text(std::int64_t id) {
        auto stmt = conn_.prepare("SELECT bbox FROM events WHERE id = ?1");
        EXPECT_TRUE(stmt);
        EXPECT_TRUE(stmt->bind_i64(1, id));
        EXPECT_TRUE(*stmt->step());
        auto text = stmt->column_opt_text(0);
        // Two layers are unwrapped: the result of the read, then the optional that is empty for a
        // null column.
        return text && *text ? **text : "NULL";
    }
    // A failed query also gives an empty list, but the EXPECT has already marked the test as
    // failed, so a test that expects no ids cannot pass by accident.
    std::vector<std::int64_t> ids(const EventFilter& filter) {
        auto events = query_events(conn_, filter);
        EXPECT_TRUE(events) << events.error().text();
        std::vector<std::int64_t> out;
        if (events) {
            for (const auto& e : *events) out.push_back(e.id);
        }
        return out;
    }
    // Goes through `count_rows`, so the statement must yield a row and take no parameters.
    std::int64_t count(const std::string& sql) {
        auto n = count_rows(conn_, sql);
        EXPECT_TRUE(n) << n.error().text();
        return n ? *n : -1;
    }
    // Many events quickly, in one transaction.
    std::vector<std::int64_t> insert_many(int n, const EventRecord& e) {
        std::vector<std::int64_t> out;
        // Without an outer transaction SQLite would commit every insert separately, which is slow
        // for thousands of rows. The ids come back in ascending order.
        auto tx = conn_.begin_write();
        EXPECT_TRUE(tx);
        for (int i = 0; i < n; ++i) out.push_back(insert(e));
        EXPECT_TRUE(tx->commit());
        return out;
    }

    // Declared before `conn_` because members are built in this order and the connection's path
    // needs the directory. Destruction runs in reverse, so the connection goes first.
    ScratchDir dir_;
    StoreConnection conn_;
};

TEST_F(EventsTable, InsertedEventReadsBackEqual) {
    EventRecord e = make_event();
    // The largest 32-bit value: it would come back negative if it passed through a signed 32-bit
    // integer on the way.
    e.track_id = 4294967295U;
    e.score = 0.8765F;
    e.count = 3;
    e.bbox = Box{0.1F, 0.2F, 0.3F, 0.4F};
    e.throttled = true;
    e.kind = "crossed";
    const auto id = insert(e);
    auto got = get_event_row(conn_, id);
    // The message tells apart the two ways to fail: a read that worked but found no event, and a
    // read that returned an error.
    ASSERT_TRUE(got && *got) << (got ? "none" : got.error().text());
    const EventRecord& r = **got;
    EXPECT_EQ(r.id, id);
    EXPECT_EQ(r.time, e.time);
    EXPECT_EQ(r.ts, e.ts);
    EXPECT_EQ(r.source_id, e.source_id);
    EXPECT_EQ(r.source_name, e.source_name);
    EXPECT_EQ(r.rule_id, e.rule_id);
    EXPECT_EQ(r.rule_name, e.rule_name);
    EXPECT_EQ(r.kind, "crossed");
    EXPECT_EQ(r.label, e.label);
    EXPECT_EQ(r.track_id, e.track_id);
    EXPECT_EQ(r.score, e.score);  // a 32-bit float survives the 64-bit real column exactly
    EXPECT_EQ(r.count, 3U);
    EXPECT_EQ(r.bbox, e.bbox);
    EXPECT_TRUE(r.throttled);
    EXPECT_EQ(r.snapshot, std::nullopt);
    EXPECT_EQ(r.clip, std::nullopt);
    EXPECT_EQ(r.actions, std::nullopt);
    // Each coordinate is written with the few digits that identify the 32-bit float. Widened to 64
    // bits first, 0.1F would appear as 0.10000000149011612.
    EXPECT_EQ(bbox_text(id), "[0.1,0.2,0.3,0.4]");

    // Without track, box and throttling.
    const auto plain = insert(make_event());
    auto p = get_event_row(conn_, plain);
    ASSERT_TRUE(p && *p);
    EXPECT_EQ((*p)->track_id, std::nullopt);
    EXPECT_EQ((*p)->bbox, std::nullopt);
    EXPECT_FALSE((*p)->throttled);
    EXPECT_EQ(bbox_text(plain), "NULL");

    // An id that was never given is a successful read with no event, not an error.
    auto missing = get_event_row(conn_, plain + 100);
    ASSERT_TRUE(missing);
    EXPECT_EQ(*missing, std::nullopt);
}

TEST_F(EventsTable, NonFiniteValuesNeverLoseTheEvent) {
    std::vector<std::string> warnings;
    log::to_sink(
        [&](log::Level level, std::string_view module, std::string_view text) {
            // Only warnings are collected, so messages of other levels cannot disturb the count
            // checked at the end.
            if (level == log::Level::Warn) warnings.push_back(std::string(module) + ": " + std::string(text));
        },
        false);
    for (const float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity()}) {
        SCOPED_TRACE(bad);
        EventRecord e = make_event();
        e.score = bad;
        // One bad coordinate among three good ones shows that the good ones are still written,
        // while the box as a whole reads as absent.
        e.bbox = Box{0.1F, bad, 0.3F, 0.4F};
        const auto id = insert(e);
        ASSERT_GT(id, 0);
        auto got = get_event_row(conn_, id);
        ASSERT_TRUE(got && *got);
        EXPECT_EQ((*got)->score, 0.0F);
        // A non-finite coordinate is written as null, and such a box reads as none.
        EXPECT_EQ(bbox_text(id), "[0.1,null,0.3,0.4]");
        EXPECT_EQ((*got)->bbox, std::nullopt);
    }
    log::to_stderr();
    // Three bad values give three warnings although each event also had a bad coordinate: only the
    // score is reported at this level.
    ASSERT_EQ(warnings.size(), 3U);
    EXPECT_EQ(warnings[0], "db: event of rule 1 has a non-finite score; stored as 0");
}

TEST_F(EventsTable, StoredValuesAreConvertedAsDocumented) {
    const auto id = insert(make_event());
    // Raw SQL is needed because the record's 32-bit fields cannot hold these values. 4294967301 is
    // 4294967296 + 5, so its low 32 bits are 5.
    exec("UPDATE events SET track_id = 4294967301, count = -1, score = 1, throttled = 7, actions = '[{\"a\":1}]' "
         "WHERE id = " + std::to_string(id) + ";");
    auto got = get_event_row(conn_, id);
    ASSERT_TRUE(got && *got) << (got ? "none" : got.error().text());
    EXPECT_EQ((*got)->track_id, 5U);            // low 32 bits
    EXPECT_EQ((*got)->count, 4294967295U);      // low 32 bits of -1
    EXPECT_EQ((*got)->score, 1.0F);             // an integer reads as a real
    EXPECT_TRUE((*got)->throttled);             // any non-zero value
    EXPECT_EQ((*got)->actions, "[{\"a\":1}]");  // passed on unparsed
}

TEST_F(EventsTable, WrongTypeInAnyColumnFailsTheWholeRead) {
    const auto good = insert(make_event());
    struct Case {
        const char* column;
        const char* value;
    };
    // SQLite keeps a value that it cannot convert to the column's type: 'noon' stays text and 1.5
    // stays a real in an integer column. The last case has the right type, text, but the byte ff
    // never occurs in valid UTF-8.
    for (const Case c : {Case{"ts", "'noon'"}, Case{"label", "x'00'"}, Case{"throttled", "'yes'"},
                         Case{"score", "'high'"}, Case{"snapshot", "x'2f61'"}, Case{"track_id", "1.5"},
                         Case{"kind", "CAST(x'ff' AS TEXT)"}}) {
        SCOPED_TRACE(c.column);
        const std::string bad = std::to_string(insert(make_event()));
        exec(std::string("UPDATE events SET ") + c.column + " = " + c.value + " WHERE id = " + bad + ";");
        EXPECT_FALSE(query_events(conn_, {}));  // no row is skipped
        EXPECT_FALSE(get_event_row(conn_, std::stoll(bad)));
        // Reading by id touches one row only, so the intact event stays readable beside the broken
        // one.
        EXPECT_TRUE(get_event_row(conn_, good));
        // The broken row has to go before the next round, or the next query would fail because of
        // this column and prove nothing about its own.
        exec("DELETE FROM events WHERE id = " + bad + ";");
    }
    EXPECT_EQ(ids({}), std::vector<std::int64_t>{good});
}

TEST(ParseBboxText, OnlyFourNumbers) {
    struct Case {
        std::optional<std::string> text;
        std::optional<Box> box;
    };
    // The absent text stands for a null column. The accepted cases cover integers, exponents
    // (2.5E1 is 25) and white space inside and after the array; the others each break one
    // condition, such as a fifth number or text after the bracket.
    const std::vector<Case> cases{
        {std::nullopt, std::nullopt},
        {"[0.1,0.2,0.3,0.4]", Box{0.1F, 0.2F, 0.3F, 0.4F}},
        {"[0,1,1,0]", Box{0.0F, 1.0F, 1.0F, 0.0F}},
        {"[-1e-3, 2.5E1 ,3,4] \n\t\r", Box{-0.001F, 25.0F, 3.0F, 4.0F}},
        {"[1,2,3]", std::nullopt},
        {"[1,2,3,4,5]", std::nullopt},
        {"[1,null,3,4]", std::nullopt},
        {"[\"1\",2,3,4]", std::nullopt},
        {"[1,2,3,4] x", std::nullopt},
        {"[1,2,3,4][", std::nullopt},
        {"[1e39,0,0,0]", std::nullopt},  // outside the 32-bit float range
        {"{\"x\":1}", std::nullopt},
        {"", std::nullopt},
        {"null", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.value_or("<absent>"));
        EXPECT_EQ(parse_bbox_text(c.text), c.box);
    }
}

// Six events whose ids rise from a to f, so every expected list runs from f towards a.
TEST_F(EventsTable, QueryFilters) {
    // source, rule, label, day
    const auto a = insert(make_event("2024-05-01T08:00:00", "person", 1, 10));
    const auto b = insert(make_event("2024-05-01T09:00:00", "Person", 2, 20));
    const auto c = insert(make_event("2024-05-02T08:00:00", "dog", 1, 11));
    const auto d = insert(make_event("2024-05-02T09:30:00", "PERSON", 1, 10));
    // The first ten bytes of this time are "2024-05-1T", which is no date but has the length a day
    // filter needs.
    const auto e = insert(make_event("2024-05-1T09:30:00", "Ärger", 2, 20));
    // A time of exactly ten bytes, with nothing after the date, still has to match its day.
    const auto f = insert(make_event("2024-05-02", "ärger", 3, 30));

    struct Case {
        const char* name;
        EventFilter filter;
        std::vector<std::int64_t> expected;
    };
    // Applies the given setters from left to right to a fresh filter, so a case names only the
    // conditions it sets.
    auto filter = [](auto&&... setters) {
        EventFilter fl;
        (setters(fl), ...);
        return fl;
    };
    // Each setter captures its value by copy, because the parameter is gone by the time the
    // returned lambda runs.
    auto source = [](std::int64_t v) { return [v](EventFilter& fl) { fl.source_id = v; }; };
    auto rule = [](std::int64_t v) { return [v](EventFilter& fl) { fl.rule_id = v; }; };
    auto label = [](std::string v) { return [v](EventFilter& fl) { fl.label = v; }; };
    auto day = [](std::string v) { return [v](EventFilter& fl) { fl.day = v; }; };
    auto before = [](std::int64_t v) { return [v](EventFilter& fl) { fl.before_id = v; }; };
    auto limit = [](std::uint64_t v) { return [v](EventFilter& fl) { fl.limit = v; }; };

    // With "ÄRGER" only the ASCII letters fold: "Ä" must match byte for byte, which fits "Ärger"
    // (e) but not "ärger" (f). In the last case source 1 and rule 10 leave d and a, and the day
    // then leaves d alone.
    const std::vector<Case> cases{
        {"no filter: newest first", {}, {f, e, d, c, b, a}},
        {"source", filter(source(1)), {d, c, a}},
        {"rule", filter(rule(20)), {e, b}},
        {"source and rule", filter(source(1), rule(10)), {d, a}},
        {"label ignores ASCII case", filter(label("Person")), {d, b, a}},
        {"label folds nothing beyond ASCII", filter(label("ÄRGER")), {e}},
        {"empty label is ignored", filter(label("")), {f, e, d, c, b, a}},
        {"day", filter(day("2024-05-02")), {f, d, c}},
        {"day of another length is ignored", filter(day("2024-5-1")), {f, e, d, c, b, a}},
        {"day of 11 characters is ignored", filter(day("2024-05-02T")), {f, e, d, c, b, a}},
        {"day content is not checked", filter(day("2024-05-1T")), {e}},
        {"label and day", filter(label("person"), day("2024-05-01")), {b, a}},
        {"before id", filter(before(d)), {c, b, a}},
        {"before the first id", filter(before(a)), {}},
        {"limit", filter(limit(2)), {f, e}},
        {"limit 0", filter(limit(0)), {}},
        {"no match", filter(source(9)), {}},
        {"everything at once", filter(source(1), rule(10), label("PERSON"), day("2024-05-02"), before(f), limit(5)),
         {d}},
    };
    for (const auto& cs : cases) {
        SCOPED_TRACE(cs.name);
        EXPECT_EQ(ids(cs.filter), cs.expected);
    }
}

TEST_F(EventsTable, FilterTextsAreValuesNeverSql) {
    insert(make_event("2024-05-01T08:00:00", "person"));
    // The label is itself the text that the filter will look for, so a correct search finds
    // exactly this event.
    const auto odd = insert(make_event("2024-05-01T08:00:00", "x' OR '1'='1"));
    EventFilter fl;
    fl.label = "x' OR '1'='1";
    EXPECT_EQ(ids(fl), std::vector<std::int64_t>{odd});
    // Pasted into the statement, the quote would end the literal and the dashes would hide the
    // rest, so the "person" event would match. As a plain value it matches nothing.
    fl.label = "person' --";
    EXPECT_TRUE(ids(fl).empty());
    // The label has to be cleared, or it would empty the result by itself and the day condition
    // would go untested.
    fl.label.reset();
    fl.day = "' OR 1=1--";  // 10 bytes
    EXPECT_TRUE(ids(fl).empty());
}

TEST_F(EventsTable, LimitsAndPaging) {
    // 2100 events are 100 more than the largest page, so a missing cap would show.
    const auto all = insert_many(2100, make_event());
    EXPECT_EQ(ids({}).size(), 200U);
    EventFilter big;
    big.limit = 5000;
    const auto capped = ids(big);
    ASSERT_EQ(capped.size(), 2000U);
    EXPECT_EQ(capped.front(), all.back());
    // Turned into a signed 64-bit number this would be -1, and SQLite takes a negative LIMIT as no
    // limit. All 2100 events would then come back instead of 2000.
    big.limit = std::numeric_limits<std::uint64_t>::max();
    EXPECT_EQ(ids(big).size(), 2000U);

    // Pages of 300 joined together give every event once, newest first.
    // A broken page condition must fail here, not loop for ever: 7 full pages, then an empty one.
    std::vector<std::int64_t> seen;
    EventFilter page;
    page.limit = 300;
    bool ended = false;
    for (int pages = 0; pages < 8 && !ended; ++pages) {
        const auto got = ids(page);
        ended = got.empty();
        seen.insert(seen.end(), got.begin(), got.end());
        // The last id of a page is its lowest, as the newest come first. `before_id` excludes the
        // id itself, so the next page starts just below it without repeating an event.
        if (!got.empty()) page.before_id = got.back();
    }
    EXPECT_TRUE(ended);
    std::vector<std::int64_t> expected(all.rbegin(), all.rend());
    EXPECT_EQ(seen, expected);
}

TEST_F(EventsTable, EventIdsAreNeverReused) {
    insert(make_event());
    const auto newest = insert(make_event());
    // Deleting the newest row is the telling case: a plain SQLite row id is one above the highest
    // remaining id, so it would hand out `newest` again.
    ASSERT_TRUE(delete_event_rows(conn_, std::vector<std::int64_t>{newest}));
    EXPECT_GT(insert(make_event()), newest);
    // The largest cutoff empties the table, so the next id cannot be derived from the remaining
    // rows.
    ASSERT_TRUE(purge_events_before(conn_, std::numeric_limits<std::int64_t>::max()));
    EXPECT_GT(insert(make_event()), newest + 1);
}

TEST_F(EventsTable, DeletingReturnsOnlyFilesNoRemainingEventNames) {
    const auto e1 = insert(make_event());
    const auto e2 = insert(make_event());
    const auto e3 = insert(make_event());
    const auto e4 = insert(make_event());
    // The shared snapshot is named by e1, e2 and e3, and the first clip by e1 and e4. A path may
    // come back only once its last holder is deleted.
    set_files(e1, "/c/shared.jpg", "/c/one.mp4");
    set_files(e2, "/c/shared.jpg", std::nullopt);
    set_files(e3, "/c/shared.jpg", "/c/three.mp4");
    set_files(e4, "/c/four.jpg", "/c/one.mp4");  // names e1's clip as its own clip

    // e3 still names the shared snapshot and e4 the first clip.
    auto paths = delete_event_rows(conn_, std::vector<std::int64_t>{e1, e2, 999});
    ASSERT_TRUE(paths) << paths.error().text();
    EXPECT_TRUE(paths->empty());

    // Once per deleted event that named it, snapshot before clip, in id order.
    paths = delete_event_rows(conn_, std::vector<std::int64_t>{e4, e3});
    ASSERT_TRUE(paths);
    // The order follows the ids as passed, e4 before e3. The first clip appears now because e4 was
    // the last event naming it, although e1 went in the earlier call.
    EXPECT_EQ(*paths, (std::vector<std::string>{"/c/four.jpg", "/c/one.mp4", "/c/shared.jpg", "/c/three.mp4"}));
    EXPECT_EQ(count("SELECT COUNT(*) FROM events"), 0);
}

TEST_F(EventsTable, SharedFileDeletedWithEveryEventNamingItComesBackForEach) {
    const auto e1 = insert(make_event());
    const auto e2 = insert(make_event());
    const auto e3 = insert(make_event());
    for (const auto id : {e1, e2, e3}) set_files(id, "/c/shared.jpg", std::nullopt);
    auto paths = delete_event_rows(conn_, std::vector<std::int64_t>{e1, e2, e3});
    ASSERT_TRUE(paths);
    // The list is not reduced to distinct paths, so a caller removing the files must expect to
    // meet one that it has already removed.
    EXPECT_EQ(*paths, (std::vector<std::string>(3, "/c/shared.jpg")));
}

// The search for remaining references has to look at both columns: a check of snapshots against
// snapshots only would release a file that e2 still uses as its clip.
TEST_F(EventsTable, SnapshotOfOneEventCanBeTheClipOfAnother) {
    const auto e1 = insert(make_event());
    const auto e2 = insert(make_event());
    set_files(e1, "/c/same", std::nullopt);
    set_files(e2, std::nullopt, "/c/same");
    auto paths = delete_event_rows(conn_, std::vector<std::int64_t>{e1});
    ASSERT_TRUE(paths);
    EXPECT_TRUE(paths->empty());
}

TEST_F(EventsTable, FailedDeletionDeletesNothing) {
    const auto e1 = insert(make_event());
    const auto e2 = insert(make_event());
    set_files(e1, "/c/1.jpg", std::nullopt);
    // The trigger refuses only e2. RAISE(ABORT) by itself undoes just the statement it stops, so a
    // deletion made by an earlier statement comes back only if the whole transaction is rolled
    // back.
    exec("CREATE TRIGGER keep BEFORE DELETE ON events WHEN old.id = " + std::to_string(e2) +
         " BEGIN SELECT RAISE(ABORT, 'event is locked'); END;");
    auto paths = delete_event_rows(conn_, std::vector<std::int64_t>{e1, e2});
    ASSERT_FALSE(paths);
    EXPECT_EQ(paths.error().text(), "event is locked");
    EXPECT_EQ(count("SELECT COUNT(*) FROM events"), 2);  // e1's delete was undone

    // The new trigger has no WHEN condition and refuses every row, so the purge fails as well.
    exec("DROP TRIGGER keep; CREATE TRIGGER keep BEFORE DELETE ON events BEGIN SELECT RAISE(ABORT, 'no'); END;");
    EXPECT_FALSE(purge_events_before(conn_, std::numeric_limits<std::int64_t>::max()));
    EXPECT_EQ(count("SELECT COUNT(*) FROM events"), 2);
    exec("DROP TRIGGER keep;");
    EXPECT_TRUE(delete_event_rows(conn_, std::vector<std::int64_t>{e1}));  // no transaction left open
}

TEST_F(EventsTable, PurgeKeepsEventsAtTheCutoff) {
    EventRecord old = make_event();
    old.ts = 1000;
    EventRecord edge = make_event();
    edge.ts = 2000;
    const auto o1 = insert(old);
    const auto o2 = insert(old);
    const auto at = insert(edge);
    set_files(o1, "/c/o1.jpg", "/c/o1.mp4");
    set_files(o2, "/c/kept.jpg", std::nullopt);
    set_files(at, "/c/kept.jpg", std::nullopt);

    // At cutoff 2000 the two events with ts 1000 go and the one at 2000 stays. That one still
    // names kept.jpg, so only the files of o1 are returned.
    auto paths = purge_events_before(conn_, 2000);
    ASSERT_TRUE(paths) << paths.error().text();
    EXPECT_EQ(*paths, (std::vector<std::string>{"/c/o1.jpg", "/c/o1.mp4"}));
    EXPECT_EQ(ids({}), std::vector<std::int64_t>{at});

    paths = purge_events_before(conn_, 2000);
    ASSERT_TRUE(paths);
    EXPECT_TRUE(paths->empty());
    // One second more takes in the event at 2000, and with it goes the last reference to kept.jpg.
    paths = purge_events_before(conn_, 2001);
    ASSERT_TRUE(paths);
    EXPECT_EQ(*paths, std::vector<std::string>{"/c/kept.jpg"});
}

TEST_F(EventsTable, UnreferencedFilesKeepOrderAndDuplicatesAndMatchBytesExactly) {
    // These paths contain characters with a meaning in JSON or SQL, or bytes beyond ASCII. All are
    // referenced, so a path altered on its way into the comparison would wrongly be reported as
    // unreferenced, and the caller removes such files.
    const std::vector<std::string> odd{"/c/quote\"d.jpg", "/c/back\\slash.jpg", "/c/new\nline.jpg", "/c/tab\t.jpg",
                                       "/c/ünïcödé.jpg", "/c/x'); DROP TABLE events;--.jpg"};
    for (const auto& p : odd) set_files(insert(make_event()), p, std::nullopt);
    const auto referenced = insert(make_event());
    set_files(referenced, "/c/a.jpg", "/c/A.mp4");

    std::vector<std::string> asked = odd;
    // "A.JPG" differs from the stored path in case and the last entry by a trailing space, so both
    // count as unreferenced. The path asked for twice is returned twice.
    asked.insert(asked.end(), {"/c/a.jpg", "/c/A.JPG", "/c/A.mp4", "/c/free.jpg", "/c/free.jpg", "/c/a.jpg "});
    auto kept = unreferenced_files(conn_, asked);
    ASSERT_TRUE(kept) << kept.error().text();
    EXPECT_EQ(*kept, (std::vector<std::string>{"/c/A.JPG", "/c/free.jpg", "/c/free.jpg", "/c/a.jpg "}));
    // Six odd paths and one more event make 7, which also shows that the DROP TABLE text was not
    // run.
    EXPECT_EQ(count("SELECT COUNT(*) FROM events"), 7);

    auto none = unreferenced_files(conn_, {});
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
}

// Sets TZ for the life of the object (and tells the C library), then puts the old value back.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* tz) {
        // The text is copied because a later setenv may invalidate the pointer that getenv
        // returned. `old_` stays empty when TZ was not set.
        if (const char* old = std::getenv("TZ")) old_ = old;
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    ~ScopedTimeZone() {
        // An unset TZ is removed again instead of being set to an empty text, which the C library
        // treats differently.
        if (old_) ::setenv("TZ", old_->c_str(), 1);
        else ::unsetenv("TZ");
        ::tzset();
    }
    // A copy would restore the old zone a second time when destroyed, possibly in the middle of
    // another zone's life.
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    std::optional<std::string> old_;
};

TEST_F(EventsTable, StatsCountEveryTableAndTodaysLocalDate) {
    ASSERT_TRUE(insert_source(conn_, "s", SourceKind::Webcam{"c"}, {}));
    Rule r;
    r.name = "r";
    ASSERT_TRUE(save_rule_row(conn_, r));
    // Saving the same record again adds a second row, which is why two rules are expected below.
    ASSERT_TRUE(save_rule_row(conn_, r));
    const auto label = insert_sort_label(conn_, "l");
    ASSERT_TRUE(label);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(insert_sort_example(conn_, *label, std::vector<float>{1.0F}, std::nullopt));

    // UTC, and zones 14 hours ahead and 12 behind: at any moment the local date differs from the UTC
    // date in one of them, so counting by the UTC date fails here whenever the test runs.
    for (const char* tz : {"UTC0", "XST-14", "YST12"}) {
        // POSIX writes the offset with the sign reversed: "XST-14" is 14 hours ahead of UTC and
        // "YST12" is 12 behind.
        SCOPED_TRACE(tz);
        const ScopedTimeZone zone(tz);
        // Clears the events of the previous zone. The sources, rules, labels and examples stay, so
        // their counts are the same in every round.
        exec("DELETE FROM events;");
        char today[16];
        char yesterday[16];
        const std::time_t now = std::time(nullptr);
        // 86400 seconds are one day. None of the three zones has daylight saving time, so this
        // always falls on the previous local date.
        const std::time_t then = now - 86400;
        std::tm local{};
        ::localtime_r(&now, &local);
        std::strftime(today, sizeof today, "%Y-%m-%d", &local);
        ::localtime_r(&then, &local);
        std::strftime(yesterday, sizeof yesterday, "%Y-%m-%d", &local);

        // `ts` keeps its fixed value from 2024 here, so these events can count as today's only
        // through the text of `time`.
        insert(make_event(std::string(today) + "T00:00:01"));
        insert(make_event(std::string(today) + "T23:59:59"));
        insert(make_event(std::string(yesterday) + "T23:59:59"));
        insert(make_event(std::string(today).substr(0, 9)));  // too short to be today

        auto stats = event_stats(conn_);
        ASSERT_TRUE(stats) << stats.error().text();
        // In order: 1 source, 2 rules, 4 events, 2 of them today, 1 label and 3 examples. The
        // event with the shortened date counts in the total but not for today.
        EXPECT_EQ(*stats, (StoreStats{1, 2, 4, 2, 1, 3}));
    }
}

TEST_F(EventsTable, CountRowsNeedsARow) {
    // This statement yields no row at all, and that is an error, not a count of 0. A COUNT(*) over
    // an empty table would yield one row holding 0.
    auto none = count_rows(conn_, "SELECT 1 WHERE 0");
    ASSERT_FALSE(none);
    auto bad = count_rows(conn_, "SELECT COUNT(*) FROM nowhere");
    ASSERT_FALSE(bad);
    // SQLite's own message is passed on unchanged.
    EXPECT_EQ(bad.error().text(), "no such table: nowhere");
}

}  // namespace
}  // namespace vistrel::db
