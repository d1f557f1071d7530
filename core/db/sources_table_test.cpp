/*
 * Exercises the storage of sources and rules in the event store: inserting, updating, reading
 * back, removing, and what happens when stored text or values cannot be read. A test writes
 * through the store's functions and reads back either through them or as raw column text, which
 * separates what the file holds from what the readers make of it. Content that the store's
 * functions would not write is put in by plain SQL on the same connection. The fixture's helpers
 * unwrap results, recording a failure and handing back -1 or an empty list, so test bodies can
 * work with plain ids and lists.
 */
#include "db/event_store.hpp"

#include "support/scratch_dir.hpp"

#include <gtest/gtest.h>

#include <limits>

#include <string>
#include <vector>

namespace vistrel::db {
namespace {

using testing::ScratchDir;

// GoogleTest builds a new fixture for each test, so a test starts with empty tables and its first
// source gets id 1.
class SourcesTable : public ::testing::Test {
protected:
    // The move takes the handle out of the temporary result, whose destructor then finds a null
    // handle and closes nothing.
    SourcesTable() : conn_(std::move(*open_event_store(dir_ / "vistrel.db"))) {}

    // Uses EXPECT because ASSERT needs a function returning void. After a failed insert the test
    // therefore goes on, with -1 as the id.
    std::int64_t source(std::string_view name, SourceKind kind = SourceKind::Webcam{"Cam"}, SourceConfig config = {}) {
        auto id = insert_source(conn_, name, kind, config);
        EXPECT_TRUE(id) << id.error().text();
        return id ? *id : -1;
    }
    // An id of 0 asks for a new row. The result is the id of the row actually written, which
    // differs from the one passed in when that row does not exist.
    std::int64_t rule(std::int64_t source_id, std::string name, std::int64_t id = 0) {
        Rule r;
        r.id = id;
        r.name = std::move(name);
        r.source_id = source_id;
        auto saved = save_rule_row(conn_, r);
        EXPECT_TRUE(saved) << saved.error().text();
        return saved ? *saved : -1;
    }
    std::vector<SourceRecord> sources() {
        auto list = list_source_rows(conn_);
        EXPECT_TRUE(list) << list.error().text();
        return list ? *list : std::vector<SourceRecord>{};
    }
    // Without a source id the rules of all sources are loaded.
    std::vector<Rule> rules(std::optional<std::int64_t> source_id = std::nullopt) {
        auto list = load_rules(conn_, source_id);
        EXPECT_TRUE(list) << list.error().text();
        return list ? *list : std::vector<Rule>{};
    }
    // Writes a column with a bound value, as another writer of the file might have left it.
    void set_column(const std::string& table, const std::string& column, std::int64_t id, const std::string& text) {
        // SQL parameters cannot stand for table or column names, so these are joined into the
        // statement; the text is bound, so quotes in JSON need no escaping.
        auto stmt = conn_.prepare("UPDATE " + table + " SET " + column + " = ?1 WHERE id = ?2");
        // A failed ASSERT leaves just this helper; the calling test carries on with the column
        // unchanged.
        ASSERT_TRUE(stmt) << stmt.error().text();
        ASSERT_TRUE(stmt->bind_text(1, text));
        ASSERT_TRUE(stmt->bind_i64(2, id));
        ASSERT_TRUE(stmt->run());
    }
    // Returns the stored text without parsing its JSON. The row must exist and the column must
    // hold Text, since Statement::column_text refuses other storage types.
    std::string column_text(const std::string& table, const std::string& column, std::int64_t id) {
        auto stmt = conn_.prepare("SELECT " + column + " FROM " + table + " WHERE id = ?1");
        EXPECT_TRUE(stmt);
        EXPECT_TRUE(stmt->bind_i64(1, id));
        EXPECT_TRUE(*stmt->step());
        return *stmt->column_text(0);
    }

    // Declared before the connection: members are built in this order and destroyed in reverse, so
    // the directory exists before the file is opened and the connection closes before the
    // directory object goes.
    ScratchDir dir_;
    StoreConnection conn_;
};

TEST_F(SourcesTable, InsertedSourcesListInIdOrderWithTheirCreationTime) {
    SourceConfig config;
    // These settings differ from the defaults, so a field lost on the way to the file and back
    // would break the comparison below.
    config.model = Model::Accurate;
    config.fps = 12.5F;
    config.classes = {"person", "dog"};
    config.sort = SortSettings{true, Box{0.25F, 0.25F, 0.75F, 0.75F}, 250, 0.5F};
    // unix_now() counts whole seconds, so both bounds may equal the creation time and the checks
    // must be inclusive.
    const auto before = unix_now();
    const auto first = source("  Front door ", SourceKind::Stream{"rtsp://user:pw@cam/1"}, config);
    const auto second = source("Desk", SourceKind::Screen{1, std::nullopt});
    const auto after = unix_now();
    EXPECT_LT(first, second);

    const auto list = sources();
    ASSERT_EQ(list.size(), 2U);
    EXPECT_EQ(list[0].id, first);
    EXPECT_EQ(list[0].name, "  Front door ");  // names are stored as given
    EXPECT_EQ(list[0].kind, SourceKind(SourceKind::Stream{"rtsp://user:pw@cam/1"}));
    EXPECT_EQ(list[0].config, config);
    EXPECT_EQ(list[1].kind, SourceKind(SourceKind::Screen{1, std::nullopt}));
    for (const auto& s : list) {
        EXPECT_GE(s.created, before);
        EXPECT_LE(s.created, after);
    }
    // The columns hold the records' compact JSON.
    EXPECT_EQ(column_text("sources", "kind", second), R"({"type":"screen","monitor":1,"window":null})");
    // This source was inserted with a default config, so the comparison fixes the default values,
    // the key order and the number form (5.0, not 5).
    EXPECT_EQ(column_text("sources", "config", second),
              R"({"model":"standard","fps":5.0,"minScore":0.5,"classes":[],"processor":"auto","size":0,)"
              R"("width":960,"masks":[],"autostart":false,"sort":null})");
}

TEST_F(SourcesTable, UpdateKeepsCreatedAndIgnoresMissingIds) {
    const auto id = source("Old");
    // A fixed old time is needed: if the update rewrote the column with the current time, that
    // could fall in the same second as the insert and go unnoticed.
    ASSERT_TRUE(conn_.execute_batch("UPDATE sources SET created = 1234;"));
    SourceConfig config;
    config.autostart = true;
    ASSERT_TRUE(update_source_row(conn_, id, "New", SourceKind::File{"/v/yard.mp4", false}, config));
    auto got = get_source_row(conn_, id);
    // Two layers are checked: the result says whether the query worked, the optional inside it
    // whether a row was found.
    ASSERT_TRUE(got && *got);
    EXPECT_EQ((*got)->name, "New");
    EXPECT_EQ((*got)->kind, SourceKind(SourceKind::File{"/v/yard.mp4", false}));
    EXPECT_TRUE((*got)->config.autostart);
    EXPECT_EQ((*got)->created, 1234);

    // An UPDATE that matches no row succeeds in SQLite. The count after it shows that no row was
    // inserted instead.
    ASSERT_TRUE(update_source_row(conn_, id + 10, "Ghost", SourceKind::Webcam{"x"}, {}));
    EXPECT_EQ(sources().size(), 1U);
}

TEST_F(SourcesTable, GetMissingSourceIsNoneNotAnError) {
    source("a");
    auto got = get_source_row(conn_, 999);
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(*got, std::nullopt);
}

TEST_F(SourcesTable, RemovingASourceTakesItsRulesAndKeepsItsEvents) {
    const auto gone = source("gone");
    const auto stays = source("stays");
    rule(gone, "r1");
    rule(gone, "r2");
    const auto other = rule(stays, "r3");
    EventRecord e;
    e.time = "2024-01-01T00:00:00";
    e.source_id = gone;
    e.source_name = "gone";
    e.kind = "appears";
    ASSERT_TRUE(insert_event(conn_, e));

    ASSERT_TRUE(remove_source_rows(conn_, gone));
    const auto list = sources();
    ASSERT_EQ(list.size(), 1U);
    EXPECT_EQ(list[0].id, stays);
    const auto left = rules();
    ASSERT_EQ(left.size(), 1U);
    EXPECT_EQ(left[0].id, other);
    auto events = query_events(conn_, {});
    ASSERT_TRUE(events);
    ASSERT_EQ(events->size(), 1U);
    // The event row has its own copy of the name, so it stays readable once the source row is
    // gone.
    EXPECT_EQ((*events)[0].source_name, "gone");

    EXPECT_TRUE(remove_source_rows(conn_, 4242));  // no such source: no error
}

TEST_F(SourcesTable, FailedRemovalLeavesSourceAndRules) {
    const auto id = source("guarded");
    rule(id, "r");
    // RAISE(ABORT) undoes just the statement that hit it. An earlier delete of the rules would
    // stand unless both deletes share a transaction that is rolled back.
    ASSERT_TRUE(conn_.execute_batch(
        "CREATE TRIGGER keep BEFORE DELETE ON sources BEGIN SELECT RAISE(ABORT, 'source is locked'); END;"));
    auto removed = remove_source_rows(conn_, id);
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().text(), "source is locked");
    EXPECT_EQ(sources().size(), 1U);
    EXPECT_EQ(rules(id).size(), 1U);  // the rules' delete, which ran first, was undone
}

TEST_F(SourcesTable, IdOfTheDeletedNewestSourceIsHandedOutAgain) {
    source("a");
    const auto newest = source("b");
    ASSERT_TRUE(remove_source_rows(conn_, newest));
    // The id column has no AUTOINCREMENT, so SQLite takes the largest id plus one: a is 1, b is 2,
    // and with b gone c is 2 again. Since events outlive their source, an old event's source_id
    // can match a later source.
    EXPECT_EQ(source("c"), newest);
}

TEST_F(SourcesTable, StoredTextThatNoLongerReadsFallsBack) {
    struct Case {
        const char* name;
        const char* column;
        std::string text;
    };
    // Several broken configs name the accurate model, so a reader that accepted the part before
    // the damage, or the last of two equal keys, would not yield the default config expected
    // below.
    const std::vector<Case> cases{
        {"kind not JSON", "kind", "webcam"},
        {"kind of unknown type", "kind", R"({"type":"usb","device":"x"})"},
        {"kind missing its field", "kind", R"({"type":"webcam"})"},
        {"config unfinished", "config", R"({"model":"accurate","fps":)"},
        {"config with trailing characters", "config", R"({"model":"accurate"} x)"},
        {"config with a repeated key", "config", R"({"model":"standard","model":"accurate"})"},
        {"config with a bad value", "config", R"({"fps":"5"})"},
        {"config empty", "config", ""},
    };
    const SourceKind kind = SourceKind::Webcam{"Cam"};
    SourceConfig config;
    config.model = Model::Accurate;
    config.width = 640;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto id = source("s", kind, config);
        set_column("sources", c.column, id, c.text);
        auto got = get_source_row(conn_, id);
        ASSERT_TRUE(got && *got);
        // The column is a C string, so a plain == would compare addresses; the string_view
        // compares the characters.
        if (std::string_view(c.column) == "kind") {
            EXPECT_EQ((*got)->kind, fallback_source_kind());
            // Fixes the fallback itself; the check above would follow a change to
            // fallback_source_kind().
            EXPECT_EQ((*got)->kind, SourceKind(SourceKind::File{"", true}));
            // The two columns are read independently: an unreadable kind does not cost the source
            // its config, nor the other way round.
            EXPECT_EQ((*got)->config, config);
        } else {
            EXPECT_EQ((*got)->kind, kind);
            EXPECT_EQ((*got)->config, SourceConfig{});
        }
        // The stored text is left as it is.
        EXPECT_EQ(column_text("sources", c.column, id), c.text);
        ASSERT_TRUE(remove_source_rows(conn_, id));
    }
    // White space after the JSON is fine.
    const auto id = source("s");
    // The other keys are absent, yet the text still reads: fps comes out as 7, where a fallback
    // would give the default 5.
    set_column("sources", "config", id, "{\"fps\":7}\r\n\t ");
    EXPECT_EQ(get_source_row(conn_, id)->value().config.fps, 7.0F);
}

TEST_F(SourcesTable, ValueOfAWrongTypeFailsTheWholeListing) {
    source("a");
    const auto bad = source("b");
    // The column has INTEGER affinity, but SQLite keeps text it cannot convert, so the value stays
    // Text and column_i64 refuses it. Unlike unreadable JSON, this has no fallback.
    set_column("sources", "created", bad, "yesterday");
    auto list = list_source_rows(conn_);
    ASSERT_FALSE(list);
    EXPECT_EQ(list.error().text(), "invalid column type Text at index: 4, name: created");
    // Id 1 is the intact first source, so a wrong type in another row makes single lookups fail
    // too.
    EXPECT_FALSE(get_source_row(conn_, 1));
}

TEST_F(SourcesTable, SavingRules) {
    const auto src = source("s");
    // A new rule is inserted; saving it again with its id updates the same row.
    const auto id = rule(src, "first");
    ASSERT_GT(id, 0);
    Rule r;
    r.id = id;
    r.name = "renamed";
    r.source_id = src;
    r.cooldown_seconds = 30.0F;
    auto again = save_rule_row(conn_, r);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, id);
    auto loaded = rules(src);
    ASSERT_EQ(loaded.size(), 1U);
    EXPECT_EQ(loaded[0], r);

    // A rule whose row has gone gets a new row and id; its text keeps the stale id.
    auto stale = rule(src, "stale", 42);
    EXPECT_NE(stale, 42);
    // The comma in the search text keeps a longer number such as 420 from matching.
    EXPECT_NE(column_text("rules", "json", stale).find("\"id\":42,"), std::string::npos);
    EXPECT_EQ(rules(src).back().id, stale);

    // A negative id counts as new.
    EXPECT_GT(rule(src, "negative", -5), stale);
}

TEST_F(SourcesTable, LoadedRulesTakeIdAndSourceFromTheirColumns) {
    const auto a = source("a");
    const auto b = source("b");
    const auto r1 = rule(a, "one");
    const auto r2 = rule(b, "two");
    const auto r3 = rule(a, "three");
    // The text now claims id 77 and source 99 while the row's columns keep the real ones. Were the
    // filter to use the text, this rule would be missing from its source's list below.
    set_column("rules", "json", r1, R"({"id":77,"name":"one","sourceId":99})");

    const auto all = rules();
    ASSERT_EQ(all.size(), 3U);
    EXPECT_EQ(all[0].id, r1);
    EXPECT_EQ(all[0].source_id, a);
    EXPECT_EQ(all[1].id, r2);
    EXPECT_EQ(all[2].id, r3);

    const auto of_a = rules(a);
    ASSERT_EQ(of_a.size(), 2U);
    EXPECT_EQ(of_a[0].name, "one");
    EXPECT_EQ(of_a[1].name, "three");
    EXPECT_TRUE(rules(b + 100).empty());
}

TEST_F(SourcesTable, RuleThatNoLongerReadsIsLeftOutAndLeftInPlace) {
    const auto src = source("s");
    const auto good = rule(src, "good");
    const auto bad = rule(src, "bad");
    const auto trailing = rule(src, "trailing");
    set_column("rules", "json", bad, R"({"enabled":true})");  // no name
    set_column("rules", "json", trailing, R"({"name":"t"}{})");
    const auto loaded = rules(src);
    ASSERT_EQ(loaded.size(), 1U);
    EXPECT_EQ(loaded[0].id, good);
    EXPECT_EQ(column_text("rules", "json", bad), R"({"enabled":true})");
    // Counts the rows directly, because load_rules skips the two unreadable ones: three rows are
    // stored, one is loaded.
    auto n = count_rows(conn_, "SELECT COUNT(*) FROM rules");
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, 3);
}

// A value JSON cannot carry would be written as null and then never read back: the rule would drop
// out of every listing, the source's config fall back to defaults. Such a record is refused and the
// stored one stays as it was.
TEST_F(SourcesTable, RecordsThatWouldNotReadBackAreRefused) {
    const std::int64_t src = source("Yard");
    const std::int64_t kept_rule = rule(src, "kept");
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();

    // A lambda converts to a plain function pointer only if it captures nothing, so the bad number
    // travels in its own field and is passed in.
    struct RuleCase {
        const char* name;
        void (*spoil)(Rule&, float);
        float value;
    };
    const RuleCase rule_cases[] = {
        {"minScore NaN", [](Rule& r, float v) { r.min_score = v; }, nan},
        {"cooldown infinite", [](Rule& r, float v) { r.cooldown_seconds = v; }, -inf},
    };
    for (const RuleCase& c : rule_cases) {
        SCOPED_TRACE(c.name);
        // Starts each case from a fresh copy of the stored rule, so one case's bad number does not
        // carry over to the next.
        Rule r = rules().front();
        c.spoil(r, c.value);
        for (const std::int64_t id : {kept_rule, std::int64_t{0}}) {  // update, then insert
            r.id = id;
            auto saved = save_rule_row(conn_, r);
            ASSERT_FALSE(saved);
            EXPECT_EQ(saved.error().message, "rule not stored: its JSON text would not read back");
            EXPECT_NE(saved.error().cause.find("expected f32"), std::string::npos) << saved.error().cause;
        }
        // One rule left means the refused insert added no row.
        ASSERT_EQ(rules().size(), 1U);
        EXPECT_EQ(rules().front().min_score, 0.5F);
    }

    struct ConfigCase {
        const char* name;
        void (*spoil)(SourceConfig&, float);
        float value;
    };
    // The second case hides the bad number in a list of mask points, so nested values are covered
    // as well as top-level ones.
    const ConfigCase config_cases[] = {
        {"fps NaN", [](SourceConfig& c, float v) { c.fps = v; }, nan},
        {"mask point infinite", [](SourceConfig& c, float v) { c.masks = {{{0.1F, 0.1F}, {v, 0.5F}, {0.2F, 0.9F}}}; },
         inf},
    };
    for (const ConfigCase& c : config_cases) {
        SCOPED_TRACE(c.name);
        SourceConfig config;
        c.spoil(config, c.value);
        // Called directly, because the source() helper would record the expected refusal as a test
        // failure.
        auto inserted = insert_source(conn_, "Spoilt", SourceKind::Webcam{"Cam"}, config);
        ASSERT_FALSE(inserted);
        EXPECT_EQ(inserted.error().message, "source not stored: its JSON text would not read back");
        auto updated = update_source_row(conn_, src, "Spoilt", SourceKind::Webcam{"Cam"}, config);
        ASSERT_FALSE(updated);
        ASSERT_EQ(sources().size(), 1U);
        // The new name was valid by itself; the old one remaining shows that the update is refused
        // as a whole, not just its config.
        EXPECT_EQ(sources().front().name, "Yard");
    }
}

}  // namespace
}  // namespace vistrel::db
