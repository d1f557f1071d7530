#pragma once

// One connection to the event store file (vistrel.db) and the thin RAII layer over SQLite that every
// table operation uses.
//
// Every user of the store opens its own connection with open_event_store and uses it from one thread
// at a time. A connection keeps each statement it has prepared and hands it out again (reset, its
// bindings cleared) on the next prepare() of the same text; it keeps no open transaction between
// calls. SQLite's file locking arbitrates between connections: the file is in WAL mode and every
// connection waits up to 5000 ms for another writer before a statement fails with SQLite's busy
// error ("database is locked"). Opening waits the same way: connections that open one new file at
// the same moment all succeed, one of them switching it to the write-ahead log.
//
// Every statement of the program lives in this folder: the rest of the program calls the table
// operations (sources_table.hpp, events_table.hpp, sort_tables.hpp), never prepare() itself.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace vistrel::db {

// A failure of the store: SQLite's (or the reader's, or the system's) message, with an optional
// context in front of it.
struct StoreError {
    // The context when there is one ("opening /home/u/.local/share/com.velmora.vistrel/vistrel.db"),
    // otherwise the cause itself ("database is locked", "file is not a database").
    std::string message;
    // The underlying error under a context; empty when `message` is the error itself.
    std::string cause;
    // SQLite's extended result code, or 0 when the failure did not come from SQLite.
    int code = 0;

    // "message: cause", or just the message: the text a command answers.
    [[nodiscard]] std::string text() const;
};

template <typename T>
using StoreResult = std::expected<T, StoreError>;

// The nine statements that create the store's tables and indexes, run as one batch on every open.
// The text is part of the file format (other programs open the same file), so it is kept byte for
// byte as the store has always written it.
extern const std::string_view kSchemaSql;

// Indexes beyond the schema that keep the desktop program's event list and deletes fast on a large
// store: the query orders by id, which the (source_id, ts) index cannot give for one source; the day
// filter compares the first ten characters of the time text, which no column indexes; and a delete
// looks up whether any other event still names a snapshot or clip file. Other programs ignore
// indexes they do not know, and SQLite keeps them up to date for any writer.
extern const std::array<std::string_view, 4> kQueryIndexesSql;

// Current system time as whole Unix seconds; a clock set before 1970 gives 0.
[[nodiscard]] std::int64_t unix_now();

// A prepared statement, finalised on destruction. Parameters are numbered from 1, columns from 0.
// Column reads are strict: a value of another storage type is an error, never a silent conversion.
class Statement {
public:
    Statement() = default;
    ~Statement();
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Binding. Texts and blobs are copied by SQLite, so the arguments may go away before step().
    StoreResult<void> bind_null(int index);
    StoreResult<void> bind_i64(int index, std::int64_t value);
    StoreResult<void> bind_f64(int index, double value);
    StoreResult<void> bind_text(int index, std::string_view value);
    StoreResult<void> bind_blob(int index, std::span<const std::uint8_t> value);
    StoreResult<void> bind_opt_text(int index, const std::optional<std::string>& value);
    StoreResult<void> bind_opt_i64(int index, std::optional<std::int64_t> value);
    // Binds the values to ?first, ?first+1, ... by their types (those row() reads), or the first error.
    template <class... T>
    StoreResult<void> bind_all(int first, const T&... values) {
        StoreResult<void> result;
        int index = first;
        ((result = result ? bind_value(index++, values) : result), ...);
        return result;
    }
    // Binds one value by its type.
    StoreResult<void> bind_value(int index, std::int64_t value) { return bind_i64(index, value); }
    StoreResult<void> bind_value(int index, double value) { return bind_f64(index, value); }
    StoreResult<void> bind_value(int index, std::string_view value) { return bind_text(index, value); }
    StoreResult<void> bind_value(int index, const std::string& value) { return bind_text(index, value); }
    StoreResult<void> bind_value(int index, std::span<const std::uint8_t> value) { return bind_blob(index, value); }
    StoreResult<void> bind_value(int index, const std::vector<std::uint8_t>& value) { return bind_blob(index, value); }
    StoreResult<void> bind_value(int index, const std::optional<std::string>& value) {
        return bind_opt_text(index, value);
    }
    StoreResult<void> bind_value(int index, std::optional<std::int64_t> value) { return bind_opt_i64(index, value); }

    // Runs to the next row: true when a row is ready to read, false when the statement is done.
    StoreResult<bool> step();
    // Runs a statement that answers no rows (INSERT, UPDATE, DELETE) to completion.
    StoreResult<void> run();
    // Makes the statement ready to run again; bindings stay until rebound.
    void reset();

    // Reading the current row.
    [[nodiscard]] StoreResult<std::int64_t> column_i64(int index) const;
    // Accepts an integer too, converted to a real.
    [[nodiscard]] StoreResult<double> column_f64(int index) const;
    // Must be valid UTF-8 text.
    [[nodiscard]] StoreResult<std::string> column_text(int index) const;
    [[nodiscard]] StoreResult<std::vector<std::uint8_t>> column_blob(int index) const;
    // NULL reads as absent.
    [[nodiscard]] StoreResult<std::optional<std::string>> column_opt_text(int index) const;
    [[nodiscard]] StoreResult<std::optional<std::int64_t>> column_opt_i64(int index) const;

    // Reads columns 0, 1, ... of the current row as the given types (std::int64_t, double,
    // std::string, std::vector<std::uint8_t>, std::optional<std::string>, std::optional<std::int64_t>),
    // or the first column's error.
    template <class... T>
    [[nodiscard]] StoreResult<std::tuple<T...>> row() const {
        return row_from<T...>(std::index_sequence_for<T...>{});
    }

private:
    template <class T>
    [[nodiscard]] StoreResult<T> column(int index) const {
        if constexpr (std::is_same_v<T, std::int64_t>) return column_i64(index);
        else if constexpr (std::is_same_v<T, double>) return column_f64(index);
        else if constexpr (std::is_same_v<T, std::string>) return column_text(index);
        else if constexpr (std::is_same_v<T, std::vector<std::uint8_t>>) return column_blob(index);
        else if constexpr (std::is_same_v<T, std::optional<std::string>>) return column_opt_text(index);
        else {
            static_assert(std::is_same_v<T, std::optional<std::int64_t>>, "no column reader for this type");
            return column_opt_i64(index);
        }
    }

    template <class... T, std::size_t... I>
    [[nodiscard]] StoreResult<std::tuple<T...>> row_from(std::index_sequence<I...>) const {
        std::tuple<StoreResult<T>...> cells{column<T>(static_cast<int>(I))...};
        std::optional<StoreError> first_error;
        (
            [&] {
                if (!first_error && !std::get<I>(cells)) first_error = std::get<I>(cells).error();
            }(),
            ...);
        if (first_error) return std::unexpected(std::move(*first_error));
        return std::tuple<T...>{std::move(*std::get<I>(cells))...};
    }

    friend class StoreConnection;
    // `lent` is set for a statement lent out of its connection's cache: it is handed back (reset,
    // bindings cleared) instead of finalised, by clearing the flag.
    Statement(sqlite3* db, sqlite3_stmt* stmt, bool* lent = nullptr) : db_(db), stmt_(stmt), lent_(lent) {}
    void release();
    [[nodiscard]] StoreError column_type_error(int index, int found) const;
    StoreResult<void> check_bind(int rc) const;

    sqlite3* db_ = nullptr;
    sqlite3_stmt* stmt_ = nullptr;
    bool* lent_ = nullptr;
};

// Reads columns 0, 1, ... of the current row as the types of a std::tuple.
template <class Tuple>
struct RowReader;
template <class... T>
struct RowReader<std::tuple<T...>> {
    static StoreResult<std::tuple<T...>> read(const Statement& stmt) { return stmt.row<T...>(); }
};

// Steps through every row of a statement, handing each row's columns, read as T..., to `fn`.
template <class... T, class Fn>
StoreResult<void> for_each_row(Statement& stmt, Fn&& fn) {
    for (;;) {
        auto more = stmt.step();
        if (!more) return std::unexpected(std::move(more.error()));
        if (!*more) return {};
        auto row = stmt.template row<T...>();
        if (!row) return std::unexpected(std::move(row.error()));
        std::apply(fn, std::move(*row));
    }
}

// for_each_row with the column types of a std::tuple; `fn` takes the whole row.
template <class Tuple, class Fn>
StoreResult<void> for_each_row_as(Statement& stmt, Fn&& fn) {
    for (;;) {
        auto more = stmt.step();
        if (!more) return std::unexpected(std::move(more.error()));
        if (!*more) return {};
        auto row = RowReader<Tuple>::read(stmt);
        if (!row) return std::unexpected(std::move(row.error()));
        fn(std::move(*row));
    }
}

// A write transaction (BEGIN IMMEDIATE, so the busy timeout applies when it starts rather than part
// way through). Rolled back on destruction unless committed.
class Transaction {
public:
    ~Transaction();
    Transaction(Transaction&& other) noexcept;
    Transaction& operator=(Transaction&&) = delete;
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    StoreResult<void> commit();

private:
    friend class StoreConnection;
    explicit Transaction(sqlite3* db) : db_(db) {}
    // Null once committed, rolled back or moved from.
    sqlite3* db_ = nullptr;
};

struct StoreOptions {
    // Create kQueryIndexesSql's indexes (the desktop program asks for them). Best effort: a failure
    // (an older events table without a column they name, a busy file) is logged once per process and
    // the open goes on. A connection that only reads (the agent server) leaves them out, so it never
    // writes to an existing store nor holds its write lock while building them.
    bool create_query_indexes = false;
    // Check an existing file for damage (SQLite's quick check) before anything is written to it,
    // once per file and process; a damaged file is refused ("the event store is damaged and is not
    // written to (move it aside to start a new one)", the first problem as the cause).
    bool check_integrity = true;
    // Keep prepared statements for reuse (see prepare()). Off only to measure what reuse saves.
    bool reuse_statements = true;
};

// One open connection to the store file; closed when dropped. Move-only; used by one thread at a time.
class StoreConnection {
public:
    ~StoreConnection();
    StoreConnection(StoreConnection&& other) noexcept;
    StoreConnection& operator=(StoreConnection&& other) noexcept;
    StoreConnection(const StoreConnection&) = delete;
    StoreConnection& operator=(const StoreConnection&) = delete;

    // The statement for `sql`, prepared on its first use and kept for the connection's life; the
    // statement handed out must not outlive the connection. While it is out, another prepare() of the
    // same text (a nested use) gets a statement of its own.
    StoreResult<Statement> prepare(std::string_view sql);
    // A statement prepared for this use alone and finalised when dropped (text run once).
    StoreResult<Statement> prepare_once(std::string_view sql);
    // Runs a batch of statements that take no parameters and whose rows are not read.
    StoreResult<void> execute_batch(const std::string& sql);
    // Starts a write transaction; only one may be open at a time.
    StoreResult<Transaction> begin_write();

    // The row id of the latest successful INSERT on this connection.
    [[nodiscard]] std::int64_t last_insert_rowid() const;
    // Rows changed by the latest INSERT, UPDATE or DELETE on this connection.
    [[nodiscard]] std::int64_t changes() const;

    // Whether the file this connection writes was deleted, renamed or replaced since it was opened
    // (its data folder removed, say): rows written from then on would go where nobody reads them,
    // so a long-lived writer checks this and opens the path again. False for ":memory:".
    [[nodiscard]] bool file_moved() const;

private:
    friend StoreResult<StoreConnection> open_event_store(const std::filesystem::path& path,
                                                         const StoreOptions& options);
    StoreConnection(sqlite3* db, bool reuse_statements);
    void close();

    struct Cache;
    sqlite3* db_ = nullptr;
    std::unique_ptr<Cache> cache_;  // null when statements are not reused
};

// Opens the store file, creating its folder (mode 0700), the file (mode 0600) and the schema when they
// are missing. ":memory:" opens a private in-memory store and touches no file. Errors:
// - a folder that cannot be created: the system's text ("Permission denied");
// - a file that cannot be opened: "opening {path}" with SQLite's error as the cause;
// - a file that is not a database, or any later step: SQLite's error without context;
// - a damaged file (see StoreOptions::check_integrity).
[[nodiscard]] StoreResult<StoreConnection> open_event_store(const std::filesystem::path& path,
                                                            const StoreOptions& options = {});

}  // namespace vistrel::db
