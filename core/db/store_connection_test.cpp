#include "db/event_store.hpp"

#include "platform/log.hpp"
#include "support/scratch_dir.hpp"

#include <fmt/core.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vistrel::db {
namespace {

namespace fs = std::filesystem;
using testing::ScratchDir;

StoreConnection open_ok(const fs::path& path) {
    auto conn = open_event_store(path);
    if (!conn) throw std::runtime_error("open failed: " + conn.error().text());
    return std::move(*conn);
}

// Runs a query expected to answer one text value.
std::string query_text(StoreConnection& conn, const std::string& sql) {
    auto stmt = conn.prepare(sql);
    EXPECT_TRUE(stmt) << stmt.error().text();
    auto row = stmt->step();
    EXPECT_TRUE(row && *row);
    auto text = stmt->column_text(0);
    return text ? *text : std::string("<") + text.error().text() + ">";
}

std::int64_t query_int(StoreConnection& conn, const std::string& sql) {
    auto n = count_rows(conn, sql);
    EXPECT_TRUE(n) << n.error().text();
    return n ? *n : -1;
}

// Writes to a database file with plain SQLite, bypassing the store.
void raw_exec(const fs::path& path, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(::sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char* msg = nullptr;
    const int rc = ::sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &msg);
    EXPECT_EQ(rc, SQLITE_OK) << (msg != nullptr ? msg : "");
    ::sqlite3_free(msg);
    ::sqlite3_close(db);
}

unsigned mode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777U;
}

EventRecord sample_event(std::int64_t ts = 1700000000) {
    EventRecord e;
    e.time = "2023-11-14T22:13:20";
    e.ts = ts;
    e.source_id = 1;
    e.source_name = "Yard";
    e.rule_id = 2;
    e.rule_name = "Person";
    e.kind = "appears";
    e.label = "person";
    e.score = 0.75F;
    e.count = 1;
    return e;
}

// The schema as other programs that open this file expect it, typed out independently of the store.
constexpr const char* kExpectedSchema = R"(CREATE TABLE IF NOT EXISTS sources (
                id INTEGER PRIMARY KEY, name TEXT NOT NULL, kind TEXT NOT NULL, config TEXT NOT NULL,
                created INTEGER NOT NULL);
             CREATE TABLE IF NOT EXISTS rules (
                id INTEGER PRIMARY KEY, source_id INTEGER NOT NULL, json TEXT NOT NULL);
             CREATE INDEX IF NOT EXISTS rules_source ON rules(source_id);
             CREATE TABLE IF NOT EXISTS events (
                id INTEGER PRIMARY KEY AUTOINCREMENT, time TEXT NOT NULL, ts INTEGER NOT NULL,
                source_id INTEGER NOT NULL, source_name TEXT NOT NULL,
                rule_id INTEGER NOT NULL, rule_name TEXT NOT NULL,
                kind TEXT NOT NULL, label TEXT NOT NULL, track_id INTEGER, score REAL NOT NULL,
                count INTEGER NOT NULL DEFAULT 0, bbox TEXT, snapshot TEXT, clip TEXT, actions TEXT,
                throttled INTEGER NOT NULL DEFAULT 0);
             CREATE INDEX IF NOT EXISTS events_ts ON events(ts);
             CREATE INDEX IF NOT EXISTS events_source ON events(source_id, ts);
             CREATE TABLE IF NOT EXISTS sort_labels (
                id INTEGER PRIMARY KEY, name TEXT NOT NULL, color TEXT);
             CREATE TABLE IF NOT EXISTS sort_examples (
                id INTEGER PRIMARY KEY, label_id INTEGER NOT NULL, vector BLOB NOT NULL,
                thumb TEXT, created INTEGER NOT NULL);
             CREATE INDEX IF NOT EXISTS sort_examples_label ON sort_examples(label_id);)";

TEST(StoreSchema, BatchTextIsExact) {
    EXPECT_EQ(kSchemaSql.size(), 1486U);
    EXPECT_EQ(kSchemaSql, kExpectedSchema);
}

// Every object of the file except SQLite's own, in creation order, and their statements' text.
std::pair<std::vector<std::string>, std::string> schema_objects(StoreConnection& conn) {
    std::vector<std::string> objects;
    std::string all_sql;
    auto stmt = conn.prepare("SELECT type, name, sql FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY rowid");
    EXPECT_TRUE(stmt);
    if (!stmt) return {};
    EXPECT_TRUE((for_each_row<std::string, std::string, std::string>(
        *stmt, [&](const std::string& type, const std::string& name, const std::string& sql) {
            objects.push_back(type + " " + name);
            all_sql += sql + ";";
        })));
    return {objects, all_sql};
}

TEST(StoreSchema, FreshFileGetsEveryTableAndIndexInOrder) {
    // SQLite keeps each statement's text minus "IF NOT EXISTS" and the indentation before it.
    std::string schema = kExpectedSchema;
    for (std::size_t at; (at = schema.find(" IF NOT EXISTS")) != std::string::npos;) schema.erase(at, 14);
    for (std::size_t at; (at = schema.find(";\n             ")) != std::string::npos;) schema.erase(at + 1, 14);
    const std::vector<std::string> schema_objects_expected{
        "table sources",        "table rules",   "index rules_source",        "table events",
        "index events_ts",      "index events_source", "table sort_labels", "table sort_examples",
        "index sort_examples_label",
    };
    struct Case {
        const char* name;
        StoreOptions options;
        std::vector<std::string> extra_objects;
        std::string extra_sql;
    };
    const Case cases[] = {
        {"schema only (the agent server)", {}, {}, ""},
        {"with the query indexes (the desktop program)",
         {.create_query_indexes = true},
         {"index events_source_id", "index events_day_label", "index events_snapshot", "index events_clip"},
         "CREATE INDEX events_source_id ON events(source_id);"
         "CREATE INDEX events_day_label ON events(substr(time, 1, 10), label COLLATE NOCASE);"
         "CREATE INDEX events_snapshot ON events(snapshot) WHERE snapshot IS NOT NULL;"
         "CREATE INDEX events_clip ON events(clip) WHERE clip IS NOT NULL;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const fs::path path = dir / "a" / "b" / "vistrel.db";
        auto conn = open_event_store(path, c.options);
        ASSERT_TRUE(conn) << conn.error().text();
        EXPECT_TRUE(fs::is_regular_file(path));
        auto [objects, all_sql] = schema_objects(*conn);
        std::vector<std::string> expected = schema_objects_expected;
        expected.insert(expected.end(), c.extra_objects.begin(), c.extra_objects.end());
        EXPECT_EQ(objects, expected);
        EXPECT_EQ(all_sql, schema + c.extra_sql);
    }
}

TEST(StoreSchema, PragmasReadBack) {
    ScratchDir dir;
    auto conn = open_ok(dir / "vistrel.db");
    EXPECT_EQ(query_text(conn, "PRAGMA journal_mode"), "wal");
    EXPECT_EQ(query_int(conn, "PRAGMA synchronous"), 1);  // NORMAL
    EXPECT_EQ(query_int(conn, "PRAGMA busy_timeout"), 5000);
}

TEST(StoreOpen, CreatesPrivateFolderAndFileWhateverTheUmask) {
    ScratchDir dir;
    const mode_t old = ::umask(0);
    const fs::path path = dir / "new" / "deeper" / "vistrel.db";
    auto conn = open_event_store(path);
    ::umask(old);
    ASSERT_TRUE(conn) << conn.error().text();
    EXPECT_EQ(mode_of(dir / "new"), 0700U);
    EXPECT_EQ(mode_of(dir / "new" / "deeper"), 0700U);
    EXPECT_EQ(mode_of(path), 0600U);
    // The write-ahead log and shared memory files take the database file's mode.
    ASSERT_TRUE(insert_event(*conn, sample_event()));
    EXPECT_EQ(mode_of(dir / "new" / "deeper" / "vistrel.db-wal"), 0600U);
}

TEST(StoreOpen, ExistingFolderAndFileKeepTheirModes) {
    ScratchDir dir;
    fs::create_directories(dir / "shared");
    ::chmod((dir / "shared").c_str(), 0755);
    { auto first = open_ok(dir / "shared" / "vistrel.db"); }
    ::chmod((dir / "shared" / "vistrel.db").c_str(), 0640);
    auto again = open_ok(dir / "shared" / "vistrel.db");
    EXPECT_EQ(mode_of(dir / "shared"), 0755U);
    EXPECT_EQ(mode_of(dir / "shared" / "vistrel.db"), 0640U);
}

TEST(StoreOpen, SecondConnectionWhileFirstIsOpenChangesNothing) {
    ScratchDir dir;
    auto first = open_ok(dir / "vistrel.db");
    auto id = insert_event(first, sample_event());
    ASSERT_TRUE(id);
    auto second = open_ok(dir / "vistrel.db");
    auto seen = get_event_row(second, *id);
    ASSERT_TRUE(seen && *seen);
    EXPECT_EQ((*seen)->label, "person");
    EXPECT_EQ(query_int(second, "SELECT COUNT(*) FROM sqlite_master"), query_int(first, "SELECT COUNT(*) FROM sqlite_master"));
}

TEST(StoreOpen, OlderTablesWithFewerColumnsAreLeftAlone) {
    ScratchDir dir;
    const fs::path path = dir / "vistrel.db";
    // An events table from before the action results and the throttled flag were recorded.
    const std::string old_events =
        "CREATE TABLE events (id INTEGER PRIMARY KEY AUTOINCREMENT, time TEXT NOT NULL, ts INTEGER NOT NULL, "
        "source_id INTEGER NOT NULL, source_name TEXT NOT NULL, rule_id INTEGER NOT NULL, rule_name TEXT NOT NULL, "
        "kind TEXT NOT NULL, label TEXT NOT NULL, track_id INTEGER, score REAL NOT NULL, count INTEGER NOT NULL "
        "DEFAULT 0, bbox TEXT, snapshot TEXT, clip TEXT)";
    raw_exec(path, old_events);
    auto conn = open_ok(path);  // the agent server's open: no query indexes
    EXPECT_EQ(query_text(conn, "SELECT sql FROM sqlite_master WHERE name = 'events'"), old_events);
    // The other tables and the indexes were created; operations naming missing columns fail with
    // SQLite's error.
    EXPECT_EQ(query_int(conn, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name LIKE 'events_%'"), 2);
    EXPECT_EQ(query_int(conn, "SELECT COUNT(*) FROM sources"), 0);
    auto inserted = insert_event(conn, sample_event());
    ASSERT_FALSE(inserted);
    EXPECT_EQ(inserted.error().text(), "table events has no column named throttled");
    auto listed = query_events(conn, {});
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error().text(), "no such column: actions");
}

// The query indexes are an aid, never a reason to refuse a file: an events table without a column
// one of them names still opens, gets the others, and the cause is logged once per process.
TEST(StoreOpen, QueryIndexesAreBestEffort) {
    std::vector<std::string> warnings;
    log::to_sink(
        [&](log::Level level, std::string_view module, std::string_view text) {
            if (level == log::Level::Warn) warnings.push_back(std::string(module) + ": " + std::string(text));
        },
        false);
    ScratchDir dir;
    const fs::path path = dir / "vistrel.db";
    raw_exec(path,
             "CREATE TABLE events (id INTEGER PRIMARY KEY AUTOINCREMENT, time TEXT NOT NULL, ts INTEGER NOT NULL, "
             "source_id INTEGER NOT NULL, snapshot TEXT, clip TEXT)");
    for (int open = 0; open < 2; ++open) {
        auto conn = open_event_store(path, {.create_query_indexes = true});
        ASSERT_TRUE(conn) << conn.error().text();
        EXPECT_EQ(query_int(*conn, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'events_day_label'"), 0);
        EXPECT_EQ(query_int(*conn, "SELECT COUNT(*) FROM sqlite_master WHERE name IN "
                                   "('events_source_id', 'events_snapshot', 'events_clip')"),
                  3);
    }
    log::to_stderr();
    ASSERT_EQ(warnings.size(), 1U);
    EXPECT_EQ(warnings[0],
              "db: event list index not created, lists may be slow on a large store: no such column: label");
}

TEST(StoreOpen, OlderTableLackingAnIndexedColumnFailsWithSqlitesError) {
    ScratchDir dir;
    const fs::path path = dir / "vistrel.db";
    raw_exec(path, "CREATE TABLE events (id INTEGER PRIMARY KEY, time TEXT NOT NULL)");
    auto conn = open_event_store(path);
    ASSERT_FALSE(conn);
    EXPECT_EQ(conn.error().text(), "no such column: ts");
}

TEST(StoreOpen, Failures) {
    ScratchDir dir;
    testing::write_file(dir / "plain-file", "x");
    fs::create_directories(dir / "a-folder");
    testing::write_file(dir / "garbage.db", std::string(4096, 'z'));

    struct Case {
        const char* name;
        fs::path path;
        std::string message;  // exact
        bool has_cause;
    };
    const std::vector<Case> cases{
        // The folder cannot be created: the system's text alone.
        {"parent is a file", dir / "plain-file" / "sub" / "vistrel.db", "Not a directory", false},
        // The file cannot be opened: the context with SQLite's error as the cause.
        {"path is a folder", dir / "a-folder", "opening " + (dir / "a-folder").string(), true},
        {"path holds NUL", fs::path((dir / "x").string() + std::string(1, '\0') + "y"),
         "opening " + (dir / "x").string() + std::string(1, '\0') + "y", true},
        // Not a database: SQLite's own error, no context.
        {"not a database", dir / "garbage.db", "file is not a database", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto conn = open_event_store(c.path);
        ASSERT_FALSE(conn);
        EXPECT_EQ(conn.error().message, c.message);
        EXPECT_EQ(!conn.error().cause.empty(), c.has_cause) << conn.error().text();
    }
    // The garbage file is left as it was.
    EXPECT_EQ(testing::read_file(dir / "garbage.db"), std::string(4096, 'z'));
}

// A store damaged in part still opens as a database; it is checked first and refused, before
// anything is written to it, and the cause names the damage.
TEST(StoreOpen, APartlyDamagedFileIsRefusedBeforeAnythingIsWritten) {
    struct Case {
        const char* name;
        // The b-tree whose page is overwritten; none leaves the file sound.
        std::optional<std::string> damaged;
    };
    const std::vector<Case> cases{{"sound", std::nullopt}, {"an events page", "events"}, {"an index page", "events_label"}};
    // One folder for all: files that stay give no inode a second life.
    ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = dir / fmt::format("{}.db", c.name);
        std::int64_t page_size = 0;
        std::optional<std::int64_t> page;
        {
            StoreConnection conn = open_ok(path);
            ASSERT_TRUE(conn.execute_batch("CREATE INDEX events_label ON events(label)"));
            for (int i = 0; i < 400; ++i) {
                EventRecord event;
                event.time = "2026-01-01T00:00:00";
                event.kind = "appears";
                event.label = fmt::format("{:0>200}", i);
                ASSERT_TRUE(insert_event(conn, event));
            }
            auto size = count_rows(conn, "PRAGMA page_size");
            ASSERT_TRUE(size);
            page_size = *size;
            if (c.damaged) {
                auto leaf = count_rows(conn, fmt::format("SELECT pageno FROM dbstat WHERE name = '{}' AND pagetype = "
                                                         "'leaf' ORDER BY pageno LIMIT 1 OFFSET 1",
                                                         *c.damaged));
                ASSERT_TRUE(leaf) << leaf.error().text();
                page = *leaf;
            }
            ASSERT_TRUE(conn.execute_batch("PRAGMA wal_checkpoint(TRUNCATE)"));
        }
        if (page) {
            std::string bytes = testing::read_file(path);
            const auto at = static_cast<std::size_t>((*page - 1) * page_size);
            ASSERT_LT(at + 16, bytes.size());
            std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), 16, '\xff');
            testing::write_file(path, bytes);
        }
        const std::string before = testing::read_file(path);
        auto conn = open_event_store(path);
        EXPECT_EQ(conn.has_value(), !c.damaged);
        if (c.damaged && !conn) {
            EXPECT_EQ(conn.error().message,
                      "the event store is damaged and is not written to (move it aside to start a new one)");
            EXPECT_TRUE(conn.error().cause.starts_with("Page ")) << conn.error().cause;
            EXPECT_EQ(testing::read_file(path), before);
        }
    }
}

// "message|cause" of opening each path as a user without write access: this process when it is
// not root, else a child that has given up root (root may write anywhere).
std::vector<std::string> open_errors_unprivileged(const std::vector<fs::path>& paths) {
    auto describe = [](const fs::path& path) {
        auto conn = open_event_store(path);
        return conn ? std::string("opened") : conn.error().message + "|" + conn.error().cause;
    };
    std::vector<std::string> out;
    if (::geteuid() != 0) {
        for (const auto& p : paths) out.push_back(describe(p));
        return out;
    }
    int fds[2];
    if (::pipe(fds) != 0) return out;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        std::string all;
        for (const auto& p : paths) all += describe(p) + "\n";
        const ssize_t n = ::write(fds[1], all.data(), all.size());
        ::_exit(n == static_cast<ssize_t>(all.size()) ? 0 : 3);
    }
    ::close(fds[1]);
    std::string all;
    char buf[512];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) all.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    for (std::size_t at = 0, nl; (nl = all.find('\n', at)) != std::string::npos; at = nl + 1) {
        out.push_back(all.substr(at, nl - at));
    }
    return out;
}

TEST(StoreOpen, UnwritableFolderReportsTheSystemError) {
    ScratchDir dir;
    ::chmod(dir.path().c_str(), 0755);
    fs::create_directories(dir / "locked");
    ::chmod((dir / "locked").c_str(), 0555);
    const auto errors =
        open_errors_unprivileged({dir / "locked" / "sub" / "vistrel.db", dir / "locked" / "vistrel.db"});
    ::chmod((dir / "locked").c_str(), 0700);
    ASSERT_EQ(errors.size(), 2U);
    // The folder cannot be created: the system's text alone.
    EXPECT_EQ(errors[0], "Permission denied|");
    // The file cannot be created: the context, with SQLite's error as the cause.
    EXPECT_EQ(errors[1], "opening " + (dir / "locked" / "vistrel.db").string() + "|unable to open database file");
    EXPECT_FALSE(fs::exists(dir / "locked" / "vistrel.db"));
}

TEST(StoreOpen, ProcFileCannotBeCreatedEvenByRoot) {
    // /proc refuses new files to everyone, root included.
    const fs::path path = "/proc/self/vistrel.db";
    auto conn = open_event_store(path);
    ASSERT_FALSE(conn);
    EXPECT_EQ(conn.error().message, "opening /proc/self/vistrel.db");
    EXPECT_EQ(conn.error().cause, "unable to open database file");
}

TEST(StoreTransaction, DroppedWithoutCommitRollsBack) {
    ScratchDir dir;
    auto conn = open_ok(dir / "vistrel.db");
    {
        auto tx = conn.begin_write();
        ASSERT_TRUE(tx);
        ASSERT_TRUE(insert_event(conn, sample_event()));
        EXPECT_EQ(query_int(conn, "SELECT COUNT(*) FROM events"), 1);
    }
    EXPECT_EQ(query_int(conn, "SELECT COUNT(*) FROM events"), 0);
    {
        auto tx = conn.begin_write();
        ASSERT_TRUE(tx);
        ASSERT_TRUE(insert_event(conn, sample_event()));
        ASSERT_TRUE(tx->commit());
    }
    EXPECT_EQ(query_int(conn, "SELECT COUNT(*) FROM events"), 1);
}

TEST(StoreStatement, StrictColumnTypes) {
    ScratchDir dir;
    auto conn = open_ok(dir / "vistrel.db");
    auto stmt = conn.prepare("SELECT 1, 2.5, 'text', x'00ff', NULL, CAST(x'c328' AS TEXT)");
    ASSERT_TRUE(stmt);
    ASSERT_TRUE(*stmt->step());
    EXPECT_EQ(*stmt->column_i64(0), 1);
    EXPECT_EQ(*stmt->column_f64(0), 1.0);  // an integer reads as a real
    EXPECT_EQ(*stmt->column_f64(1), 2.5);
    EXPECT_EQ(*stmt->column_text(2), "text");
    EXPECT_EQ(*stmt->column_blob(3), (std::vector<std::uint8_t>{0x00, 0xff}));
    EXPECT_EQ(*stmt->column_opt_text(4), std::nullopt);
    EXPECT_EQ(*stmt->column_opt_i64(4), std::nullopt);

    EXPECT_EQ(stmt->column_i64(1).error().message, "invalid column type Real at index: 1, name: 2.5");
    EXPECT_FALSE(stmt->column_i64(2));
    EXPECT_FALSE(stmt->column_text(0));
    EXPECT_FALSE(stmt->column_text(3));  // a blob is not text
    EXPECT_FALSE(stmt->column_blob(2));
    EXPECT_FALSE(stmt->column_text(4));  // NULL only where the read allows it
    EXPECT_FALSE(stmt->column_f64(2));
    EXPECT_FALSE(stmt->column_opt_i64(2));
    auto bad = stmt->column_text(5);
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().message.find("UTF-8"), std::string::npos);
}

// A statement comes back from the connection's cache as a fresh one: reset, its bindings cleared,
// and a nested use of the same text gets a statement of its own.
TEST(StoreStatement, ReusedStatementsStartClean) {
    ScratchDir dir;
    auto conn = open_ok(dir / "vistrel.db");
    const std::string sql = "SELECT ?1 IS NULL, ?1";
    {
        auto first = conn.prepare(sql);
        ASSERT_TRUE(first);
        ASSERT_TRUE(first->bind_i64(1, 7));
        ASSERT_TRUE(*first->step());  // left part way through its rows
        EXPECT_EQ(*first->column_i64(1), 7);

        auto nested = conn.prepare(sql);  // while the first is out
        ASSERT_TRUE(nested);
        ASSERT_TRUE(nested->bind_i64(1, 8));
        ASSERT_TRUE(*nested->step());
        EXPECT_EQ(*nested->column_i64(1), 8);
        EXPECT_EQ(*first->column_i64(1), 7);  // untouched by the nested use
    }
    auto again = conn.prepare(sql);
    ASSERT_TRUE(again);
    ASSERT_TRUE(*again->step());
    EXPECT_EQ(*again->column_i64(0), 1);  // the old binding is gone

    // A statement that failed part way is handed out ready to run again.
    const std::string insert = "INSERT INTO sort_labels (id, name) VALUES (?1, 'x')";
    for (const auto& [id, ok] : {std::pair{1, true}, std::pair{1, false}, std::pair{2, true}}) {
        auto stmt = conn.prepare(insert);
        ASSERT_TRUE(stmt);
        ASSERT_TRUE(stmt->bind_i64(1, id));
        EXPECT_EQ(stmt->run().has_value(), ok) << id;
    }
    EXPECT_EQ(query_int(conn, "SELECT COUNT(*) FROM sort_labels"), 2);
}

TEST(StoreStatement, StatementsOutliveNoConnection) {
    ScratchDir dir;
    auto conn = open_ok(dir / "vistrel.db");
    ASSERT_TRUE(insert_event(conn, sample_event()));
    ASSERT_TRUE(query_events(conn, {}));
    // Moving the connection keeps its statements working; dropping it finalises them first.
    StoreConnection moved = std::move(conn);
    auto listed = query_events(moved, {});
    ASSERT_TRUE(listed) << listed.error().text();
    EXPECT_EQ(listed->size(), 1U);
}

// ":memory:" is SQLite's private in-memory store, never a file of that name.
TEST(StoreOpen, InMemoryStoreLeavesNoFile) {
    ScratchDir dir;
    const fs::path old_cwd = fs::current_path();
    fs::current_path(dir.path());
    {
        auto conn = open_event_store(":memory:");
        ASSERT_TRUE(conn) << conn.error().text();
        EXPECT_TRUE(insert_event(*conn, sample_event()));
    }
    const bool empty = fs::is_empty(dir.path());
    fs::current_path(old_cwd);
    EXPECT_TRUE(empty);
}

// ---- Several connections on one file

TEST(StoreConcurrency, TwoConnectionsWritingAtOnceBothSucceed) {
    ScratchDir dir;
    const fs::path path = dir / "vistrel.db";
    { auto init = open_ok(path); }
    constexpr int kPerThread = 300;
    std::atomic<int> ready{0};
    std::atomic<int> failures{0};
    auto writer = [&](std::int64_t source) {
        auto conn = open_event_store(path);
        if (!conn) {
            ++failures;
            return;
        }
        ++ready;
        while (ready.load() < 2) std::this_thread::yield();
        for (int i = 0; i < kPerThread; ++i) {
            EventRecord e = sample_event(1700000000 + i);
            e.source_id = source;
            if (!insert_event(*conn, e)) ++failures;
            // Now and then a multi-statement write, which takes the write lock for longer.
            if (i % 50 == 0 && !purge_events_before(*conn, 0)) ++failures;
        }
    };
    std::thread a(writer, 1);
    std::thread b(writer, 2);
    a.join();
    b.join();
    EXPECT_EQ(failures.load(), 0);
    auto conn = open_ok(path);
    EXPECT_EQ(query_int(conn, "SELECT COUNT(*) FROM events WHERE source_id = 1"), kPerThread);
    EXPECT_EQ(query_int(conn, "SELECT COUNT(*) FROM events WHERE source_id = 2"), kPerThread);
}

// Every pipeline, command and action worker opens its own connection, so at start-up several of
// them can meet a file that does not exist yet: each one creates the schema and switches the file to
// the write-ahead log at the same moment. Every open must succeed and leave the whole schema.
TEST(StoreConcurrency, ManyConnectionsOpeningOneFreshFileAtOnceAllSucceed) {
    constexpr int kThreads = 8;
    constexpr int kFiles = 40;
    ScratchDir dir;
    std::vector<std::string> failures;
    std::mutex failures_mutex;
    for (int file = 0; file < kFiles; ++file) {
        const fs::path path = dir / ("store-" + std::to_string(file)) / "vistrel.db";
        std::barrier start(kThreads);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                // The desktop program's connections build the query indexes, the agent server's do not.
                const StoreOptions options{.create_query_indexes = t % 2 == 0};
                start.arrive_and_wait();
                auto conn = open_event_store(path, options);
                std::string failed;
                if (!conn) {
                    failed = "open: " + conn.error().text();
                } else if (auto id = insert_event(*conn, sample_event()); !id) {
                    failed = "insert: " + id.error().text();
                }
                if (!failed.empty()) {
                    const std::lock_guard lock(failures_mutex);
                    failures.push_back(fmt::format("file {} thread {}: {}", file, t, failed));
                }
            });
        }
        for (auto& thread : threads) thread.join();

        auto conn = open_event_store(path, {.create_query_indexes = true});
        ASSERT_TRUE(conn) << conn.error().text();
        EXPECT_EQ(query_text(*conn, "PRAGMA journal_mode"), "wal") << "file " << file;
        EXPECT_EQ(query_int(*conn, "SELECT COUNT(*) FROM sqlite_master WHERE name NOT LIKE 'sqlite_%'"),
                  9 + static_cast<std::int64_t>(kQueryIndexesSql.size()))
            << "file " << file;
        EXPECT_EQ(query_int(*conn, "SELECT COUNT(*) FROM events"), std::int64_t{kThreads})
            << "file " << file;
    }
    EXPECT_EQ(failures.size(), 0U) << (failures.empty() ? "" : "the first: " + failures.front());
}

TEST(StoreConcurrency, WriterWaitsForAnotherWritersTransaction) {
    ScratchDir dir;
    const fs::path path = dir / "vistrel.db";
    auto holder = open_ok(path);
    auto tx = holder.begin_write();
    ASSERT_TRUE(tx);
    ASSERT_TRUE(insert_event(holder, sample_event()));

    std::atomic<bool> started{false};
    StoreResult<std::int64_t> waited = std::unexpected(StoreError{"not run", {}, 0});
    std::thread other([&] {
        auto conn = open_event_store(path);
        if (!conn) return;
        started = true;
        waited = insert_event(*conn, sample_event());
    });
    while (!started.load()) std::this_thread::yield();
    // Give the other writer a moment to start waiting; it succeeds whether or not it had begun to.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(tx->commit());
    other.join();
    ASSERT_TRUE(waited) << waited.error().text();
    EXPECT_EQ(*waited, 2);  // after the holder's event
}

TEST(StoreConcurrency, WriterGivesUpAfterTheBusyTimeout) {
    ScratchDir dir;
    const fs::path path = dir / "vistrel.db";
    auto holder = open_ok(path);
    auto tx = holder.begin_write();
    ASSERT_TRUE(tx);

    auto other = open_ok(path);
    const auto start = std::chrono::steady_clock::now();
    auto inserted = insert_event(other, sample_event());
    const auto waited = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(inserted);
    EXPECT_EQ(inserted.error().text(), "database is locked");
    EXPECT_GE(waited, std::chrono::milliseconds(4900));
    // Reading goes on while the writer holds its lock (write-ahead log).
    EXPECT_EQ(query_int(other, "SELECT COUNT(*) FROM events"), 0);
    // The connection is usable again once the lock is gone.
    ASSERT_TRUE(tx->commit());
    EXPECT_TRUE(insert_event(other, sample_event()));
}

}  // namespace
}  // namespace vistrel::db
