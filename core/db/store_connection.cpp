#include "db/store_connection.hpp"

#include "platform/error.hpp"
#include "platform/folders.hpp"
#include "platform/log.hpp"
#include "platform/utf8.hpp"

#include <fmt/core.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vistrel::db {

namespace {

// Statements after the first start on a new line indented by 13 spaces, continuation lines by 16.
#define VISTREL_NEXT "\n             "
#define VISTREL_CONT "\n                "
constexpr char kSchemaText[] =
    "CREATE TABLE IF NOT EXISTS sources (" VISTREL_CONT
    "id INTEGER PRIMARY KEY, name TEXT NOT NULL, kind TEXT NOT NULL, config TEXT NOT NULL," VISTREL_CONT
    "created INTEGER NOT NULL);" VISTREL_NEXT
    "CREATE TABLE IF NOT EXISTS rules (" VISTREL_CONT
    "id INTEGER PRIMARY KEY, source_id INTEGER NOT NULL, json TEXT NOT NULL);" VISTREL_NEXT
    "CREATE INDEX IF NOT EXISTS rules_source ON rules(source_id);" VISTREL_NEXT
    "CREATE TABLE IF NOT EXISTS events (" VISTREL_CONT
    "id INTEGER PRIMARY KEY AUTOINCREMENT, time TEXT NOT NULL, ts INTEGER NOT NULL," VISTREL_CONT
    "source_id INTEGER NOT NULL, source_name TEXT NOT NULL," VISTREL_CONT
    "rule_id INTEGER NOT NULL, rule_name TEXT NOT NULL," VISTREL_CONT
    "kind TEXT NOT NULL, label TEXT NOT NULL, track_id INTEGER, score REAL NOT NULL," VISTREL_CONT
    "count INTEGER NOT NULL DEFAULT 0, bbox TEXT, snapshot TEXT, clip TEXT, actions TEXT," VISTREL_CONT
    "throttled INTEGER NOT NULL DEFAULT 0);" VISTREL_NEXT
    "CREATE INDEX IF NOT EXISTS events_ts ON events(ts);" VISTREL_NEXT
    "CREATE INDEX IF NOT EXISTS events_source ON events(source_id, ts);" VISTREL_NEXT
    "CREATE TABLE IF NOT EXISTS sort_labels (" VISTREL_CONT
    "id INTEGER PRIMARY KEY, name TEXT NOT NULL, color TEXT);" VISTREL_NEXT
    "CREATE TABLE IF NOT EXISTS sort_examples (" VISTREL_CONT
    "id INTEGER PRIMARY KEY, label_id INTEGER NOT NULL, vector BLOB NOT NULL," VISTREL_CONT
    "thumb TEXT, created INTEGER NOT NULL);" VISTREL_NEXT
    "CREATE INDEX IF NOT EXISTS sort_examples_label ON sort_examples(label_id);";
#undef VISTREL_NEXT
#undef VISTREL_CONT
static_assert(sizeof(kSchemaText) - 1 == 1486, "the schema text is part of the file format");

// How long a connection waits for another connection's lock before a statement fails.
constexpr int kBusyTimeoutMs = 5000;

StoreError sqlite_error(sqlite3* db, int rc) {
    const char* msg = db != nullptr ? ::sqlite3_errmsg(db) : ::sqlite3_errstr(rc);
    return StoreError{msg != nullptr ? msg : ::sqlite3_errstr(rc), {}, rc};
}

const char* storage_type_name(int type) {
    switch (type) {
        case SQLITE_INTEGER: return "Integer";
        case SQLITE_FLOAT: return "Real";
        case SQLITE_TEXT: return "Text";
        case SQLITE_BLOB: return "Blob";
        default: return "Null";
    }
}

}  // namespace

const std::string_view kSchemaSql{kSchemaText, sizeof(kSchemaText) - 1};

// The expressions match the event query's clauses exactly; SQLite uses an expression index only then.
// The file indexes are partial: a path is set after the insert, so an event without files (every
// event at its insert) costs them nothing.
const std::array<std::string_view, 4> kQueryIndexesSql = {
    "CREATE INDEX IF NOT EXISTS events_source_id ON events(source_id)",
    "CREATE INDEX IF NOT EXISTS events_day_label ON events(substr(time, 1, 10), label COLLATE NOCASE)",
    "CREATE INDEX IF NOT EXISTS events_snapshot ON events(snapshot) WHERE snapshot IS NOT NULL",
    "CREATE INDEX IF NOT EXISTS events_clip ON events(clip) WHERE clip IS NOT NULL",
};

std::string StoreError::text() const {
    if (cause.empty()) return message;
    return message + ": " + cause;
}

std::int64_t unix_now() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    return secs < 0 ? 0 : static_cast<std::int64_t>(secs);
}

// ---- Statement

Statement::~Statement() { release(); }

void Statement::release() {
    if (stmt_ == nullptr) return;
    if (lent_ != nullptr) {
        ::sqlite3_reset(stmt_);
        ::sqlite3_clear_bindings(stmt_);
        *lent_ = false;
    } else {
        ::sqlite3_finalize(stmt_);
    }
    stmt_ = nullptr;
    lent_ = nullptr;
}

Statement::Statement(Statement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      stmt_(std::exchange(other.stmt_, nullptr)),
      lent_(std::exchange(other.lent_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        release();
        db_ = std::exchange(other.db_, nullptr);
        stmt_ = std::exchange(other.stmt_, nullptr);
        lent_ = std::exchange(other.lent_, nullptr);
    }
    return *this;
}

StoreResult<void> Statement::check_bind(int rc) const {
    if (rc == SQLITE_OK) return {};
    return std::unexpected(sqlite_error(db_, rc));
}

StoreResult<void> Statement::bind_null(int index) { return check_bind(::sqlite3_bind_null(stmt_, index)); }

StoreResult<void> Statement::bind_i64(int index, std::int64_t value) {
    return check_bind(::sqlite3_bind_int64(stmt_, index, value));
}

StoreResult<void> Statement::bind_f64(int index, double value) {
    return check_bind(::sqlite3_bind_double(stmt_, index, value));
}

StoreResult<void> Statement::bind_text(int index, std::string_view value) {
    return check_bind(::sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

StoreResult<void> Statement::bind_blob(int index, std::span<const std::uint8_t> value) {
    // A zero-length blob must still be a blob, not NULL: SQLite binds NULL for a null pointer.
    static const std::uint8_t empty = 0;
    const void* data = value.empty() ? &empty : value.data();
    return check_bind(::sqlite3_bind_blob64(stmt_, index, data, value.size(), SQLITE_TRANSIENT));
}

StoreResult<void> Statement::bind_opt_text(int index, const std::optional<std::string>& value) {
    return value ? bind_text(index, *value) : bind_null(index);
}

StoreResult<void> Statement::bind_opt_i64(int index, std::optional<std::int64_t> value) {
    return value ? bind_i64(index, *value) : bind_null(index);
}

StoreResult<bool> Statement::step() {
    const int rc = ::sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    StoreError err = sqlite_error(db_, rc);
    // Leave the statement reusable; the error text was taken above.
    ::sqlite3_reset(stmt_);
    return std::unexpected(std::move(err));
}

StoreResult<void> Statement::run() {
    for (;;) {
        auto row = step();
        if (!row) return std::unexpected(std::move(row.error()));
        if (!*row) return {};
    }
}

void Statement::reset() { ::sqlite3_reset(stmt_); }

StoreError Statement::column_type_error(int index, int found) const {
    const char* name = ::sqlite3_column_name(stmt_, index);
    return StoreError{fmt::format("invalid column type {} at index: {}, name: {}", storage_type_name(found), index,
                                  name != nullptr ? name : "?"),
                      {},
                      0};
}

StoreResult<std::int64_t> Statement::column_i64(int index) const {
    const int type = ::sqlite3_column_type(stmt_, index);
    if (type != SQLITE_INTEGER) return std::unexpected(column_type_error(index, type));
    return static_cast<std::int64_t>(::sqlite3_column_int64(stmt_, index));
}

StoreResult<double> Statement::column_f64(int index) const {
    const int type = ::sqlite3_column_type(stmt_, index);
    if (type == SQLITE_FLOAT) return ::sqlite3_column_double(stmt_, index);
    if (type == SQLITE_INTEGER) return static_cast<double>(::sqlite3_column_int64(stmt_, index));
    return std::unexpected(column_type_error(index, type));
}

StoreResult<std::string> Statement::column_text(int index) const {
    const int type = ::sqlite3_column_type(stmt_, index);
    if (type != SQLITE_TEXT) return std::unexpected(column_type_error(index, type));
    const unsigned char* text = ::sqlite3_column_text(stmt_, index);
    const auto size = static_cast<std::size_t>(::sqlite3_column_bytes(stmt_, index));
    if (text == nullptr) return std::string();
    const std::string_view view(reinterpret_cast<const char*>(text), size);
    if (!platform::is_valid_utf8(view)) {
        const char* name = ::sqlite3_column_name(stmt_, index);
        return std::unexpected(
            StoreError{fmt::format("invalid UTF-8 text in column {}", name != nullptr ? name : "?"), {}, 0});
    }
    return std::string(view);
}

StoreResult<std::vector<std::uint8_t>> Statement::column_blob(int index) const {
    const int type = ::sqlite3_column_type(stmt_, index);
    if (type != SQLITE_BLOB) return std::unexpected(column_type_error(index, type));
    const auto* data = static_cast<const std::uint8_t*>(::sqlite3_column_blob(stmt_, index));
    const auto size = static_cast<std::size_t>(::sqlite3_column_bytes(stmt_, index));
    if (data == nullptr) return std::vector<std::uint8_t>();
    return std::vector<std::uint8_t>(data, data + size);
}

StoreResult<std::optional<std::string>> Statement::column_opt_text(int index) const {
    if (::sqlite3_column_type(stmt_, index) == SQLITE_NULL) return std::optional<std::string>();
    auto text = column_text(index);
    if (!text) return std::unexpected(std::move(text.error()));
    return std::optional<std::string>(std::move(*text));
}

StoreResult<std::optional<std::int64_t>> Statement::column_opt_i64(int index) const {
    if (::sqlite3_column_type(stmt_, index) == SQLITE_NULL) return std::optional<std::int64_t>();
    auto value = column_i64(index);
    if (!value) return std::unexpected(std::move(value.error()));
    return std::optional<std::int64_t>(*value);
}

// ---- Transaction

Transaction::~Transaction() {
    if (db_ != nullptr) ::sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

Transaction::Transaction(Transaction&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

StoreResult<void> Transaction::commit() {
    sqlite3* db = std::exchange(db_, nullptr);
    const int rc = ::sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) return {};
    StoreError err = sqlite_error(db, rc);
    // A failed COMMIT may leave the transaction open (SQLITE_BUSY); never leave it behind.
    if (::sqlite3_get_autocommit(db) == 0) ::sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    return std::unexpected(std::move(err));
}

// ---- StoreConnection

namespace {

StoreResult<sqlite3_stmt*> prepare_raw(sqlite3* db, std::string_view sql, unsigned flags) {
    if (sql.size() > static_cast<std::size_t>(INT_MAX)) return std::unexpected(StoreError{"statement too long", {}, 0});
    sqlite3_stmt* stmt = nullptr;
    const int rc = ::sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), flags, &stmt, nullptr);
    if (rc != SQLITE_OK) {
        ::sqlite3_finalize(stmt);
        return std::unexpected(sqlite_error(db, rc));
    }
    return stmt;
}

}  // namespace

// The statements a connection has prepared, by their text. The program's statements are fixed texts
// (the event query has one per combination of its filters), so the cache stays small; past its
// bound, further texts are prepared per use.
struct StoreConnection::Cache {
    static constexpr std::size_t kMaxStatements = 64;
    struct Entry {
        sqlite3_stmt* stmt = nullptr;
        bool lent = false;
    };
    // Node-based, so an entry's `lent` flag stays put while others are added.
    std::unordered_map<std::string, Entry> entries;

    ~Cache() {
        for (auto& [sql, entry] : entries) ::sqlite3_finalize(entry.stmt);
    }
};

StoreConnection::StoreConnection(sqlite3* db, bool reuse_statements)
    : db_(db), cache_(reuse_statements ? std::make_unique<Cache>() : nullptr) {}

StoreConnection::~StoreConnection() { close(); }

void StoreConnection::close() {
    cache_.reset();  // every statement is finalised before its connection closes
    if (db_ != nullptr) ::sqlite3_close_v2(std::exchange(db_, nullptr));
}

StoreConnection::StoreConnection(StoreConnection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), cache_(std::move(other.cache_)) {}

StoreConnection& StoreConnection::operator=(StoreConnection&& other) noexcept {
    if (this != &other) {
        close();
        db_ = std::exchange(other.db_, nullptr);
        cache_ = std::move(other.cache_);
    }
    return *this;
}

StoreResult<Statement> StoreConnection::prepare(std::string_view sql) {
    if (!cache_) return prepare_once(sql);
    auto found = cache_->entries.find(std::string(sql));
    if (found == cache_->entries.end()) {
        if (cache_->entries.size() >= Cache::kMaxStatements) return prepare_once(sql);
        auto stmt = prepare_raw(db_, sql, SQLITE_PREPARE_PERSISTENT);
        if (!stmt) return std::unexpected(std::move(stmt.error()));
        found = cache_->entries.emplace(std::string(sql), Cache::Entry{*stmt, false}).first;
    }
    Cache::Entry& entry = found->second;
    if (entry.lent) return prepare_once(sql);
    entry.lent = true;
    return Statement(db_, entry.stmt, &entry.lent);
}

StoreResult<Statement> StoreConnection::prepare_once(std::string_view sql) {
    auto stmt = prepare_raw(db_, sql, 0);
    if (!stmt) return std::unexpected(std::move(stmt.error()));
    return Statement(db_, *stmt);
}

StoreResult<void> StoreConnection::execute_batch(const std::string& sql) {
    char* msg = nullptr;
    const int rc = ::sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &msg);
    if (rc == SQLITE_OK) return {};
    StoreError err{msg != nullptr ? msg : ::sqlite3_errstr(rc), {}, rc};
    ::sqlite3_free(msg);
    return std::unexpected(std::move(err));
}

StoreResult<Transaction> StoreConnection::begin_write() {
    const int rc = ::sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return std::unexpected(sqlite_error(db_, rc));
    return Transaction(db_);
}

std::int64_t StoreConnection::last_insert_rowid() const {
    return static_cast<std::int64_t>(::sqlite3_last_insert_rowid(db_));
}

std::int64_t StoreConnection::changes() const { return static_cast<std::int64_t>(::sqlite3_changes64(db_)); }

bool StoreConnection::file_moved() const {
    int moved = 0;
    if (::sqlite3_file_control(db_, "main", SQLITE_FCNTL_HAS_MOVED, &moved) != SQLITE_OK) return false;
    return moved != 0;
}

// ---- Opening

namespace {

// The file holds stream addresses and webhook headers: it is created readable by its owner only.
// SQLite gives its -wal and -shm files the database file's mode. An existing file keeps its mode;
// any failure here is left for SQLite's own open to report.
void create_private_file(const std::filesystem::path& path) {
    const std::string& native = path.native();
    // A URI is SQLite's to resolve; ":memory:" and "" name no file.
    if (native.starts_with("file:") || native == ":memory:" || native.empty()) return;
    const int fd = ::open(native.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return;
    ::fchmod(fd, 0600);
    ::close(fd);
}

// Sets the write-ahead log. The answer row (the mode in force) is not read: a file system that
// refuses the log keeps the old journal mode without an error.
//
// Switching a file that is not yet in the log's mode writes its header under an exclusive lock, and
// SQLite answers "database is locked" at once, without waiting on the busy handler, when another
// connection holds the file's shared lock at that moment (waiting could deadlock inside SQLite). That
// happens whenever several connections open a new file together, as the pipelines do at start-up;
// so the switch is tried again, with short pauses, for as long as the busy timeout would wait. Once
// one connection has switched, the others find the file in the log's mode and the pragma is a no-op.
StoreResult<void> switch_to_wal(StoreConnection& conn) {
    using std::chrono::milliseconds;
    const auto deadline = std::chrono::steady_clock::now() + milliseconds(kBusyTimeoutMs);
    milliseconds pause(1);
    for (;;) {
        auto switched = conn.execute_batch("PRAGMA journal_mode = WAL");
        if (switched || (switched.error().code & 0xff) != SQLITE_BUSY || std::chrono::steady_clock::now() >= deadline) {
            return switched;
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, milliseconds(20));
    }
}

// Creates each query index that can be made, and logs why one could not (once per process: every
// connection of the desktop program would meet the same cause); the store stays usable without it.
void create_query_indexes(StoreConnection& conn) {
    static std::atomic<bool> logged{false};
    for (const std::string_view sql : kQueryIndexesSql) {
        auto made = conn.execute_batch(std::string(sql));
        if (!made && !logged.exchange(true)) {
            log::warn("db", "event list index not created, lists may be slow on a large store: {}",
                      made.error().text());
        }
    }
}

// Files found sound by this process, by device and inode: the check reads the whole file, so it runs
// once per file, and again for a file created anew at the same path. A damage the file takes while the
// program runs is SQLite's to find.
class SoundFiles {
public:
    static SoundFiles& instance() {
        static SoundFiles files;
        return files;
    }
    bool contains(dev_t dev, ino_t ino) {
        std::lock_guard guard(lock_);
        return std::find(files_.begin(), files_.end(), std::pair{dev, ino}) != files_.end();
    }
    void add(dev_t dev, ino_t ino) {
        std::lock_guard guard(lock_);
        files_.emplace_back(dev, ino);
    }

private:
    std::mutex lock_;
    std::vector<std::pair<dev_t, ino_t>> files_;
};

// A file that is partly damaged still opens, and writing to it spreads the damage: it is checked
// before the open writes anything, and a damaged one is refused with the first problem found.
StoreResult<void> check_sound(StoreConnection& conn, const std::string& native) {
    struct stat info {};
    // A new, empty file holds nothing to check, and is not taken as checked: it is once it has content.
    if (::stat(native.c_str(), &info) == 0 && info.st_size == 0) return {};
    const bool known = info.st_size > 0;
    if (known && SoundFiles::instance().contains(info.st_dev, info.st_ino)) return {};
    auto stmt = conn.prepare_once("PRAGMA quick_check(1)");
    if (!stmt) return std::unexpected(std::move(stmt.error()));
    auto row = stmt->step();
    if (!row) return std::unexpected(std::move(row.error()));
    std::string verdict = "ok";
    if (*row) {
        auto text = stmt->column_text(0);
        verdict = text ? std::move(*text) : std::string("unreadable check result");
    }
    // SQLite's report starts with a line naming the schema ("*** in database main ***").
    if (verdict.starts_with("*** ")) {
        const auto line_end = verdict.find('\n');
        verdict.erase(0, line_end == std::string::npos ? verdict.size() : line_end + 1);
    }
    std::replace(verdict.begin(), verdict.end(), '\n', ' ');
    if (verdict.empty()) verdict = "damaged";
    if (verdict != "ok") {
        log::error("db", "the event store {} is damaged: {}", native, verdict);
        return std::unexpected(StoreError{"the event store is damaged and is not written to (move it aside to start a new one)",
                                          std::move(verdict), SQLITE_CORRUPT});
    }
    if (known) SoundFiles::instance().add(info.st_dev, info.st_ino);
    return {};
}

}  // namespace

StoreResult<StoreConnection> open_event_store(const std::filesystem::path& path, const StoreOptions& options) {
    const std::string& native = path.native();

    if (path.has_parent_path()) {
        if (auto made = platform::ensure_private_dir(path.parent_path()); !made) {
            return std::unexpected(StoreError{made.error().message, {}, 0});
        }
    }

    const std::string context = "opening " + path.string();
    if (native.find('\0') != std::string::npos) {
        return std::unexpected(StoreError{context, "path contains a NUL character", SQLITE_CANTOPEN});
    }
    create_private_file(path);

    sqlite3* raw = nullptr;
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
    const int rc = ::sqlite3_open_v2(native.c_str(), &raw, flags, nullptr);
    if (rc != SQLITE_OK) {
        StoreError err{context, raw != nullptr ? ::sqlite3_errmsg(raw) : ::sqlite3_errstr(rc), rc};
        ::sqlite3_close_v2(raw);
        return std::unexpected(std::move(err));
    }
    StoreConnection conn(raw, options.reuse_statements);  // closed on every failure below

    if (const int brc = ::sqlite3_busy_timeout(raw, kBusyTimeoutMs); brc != SQLITE_OK) {
        return std::unexpected(sqlite_error(raw, brc));
    }
    if (options.check_integrity && native != ":memory:") {
        if (auto r = check_sound(conn, native); !r) return std::unexpected(std::move(r.error()));
    }
    if (auto r = switch_to_wal(conn); !r) return std::unexpected(std::move(r.error()));
    if (auto r = conn.execute_batch("PRAGMA synchronous = NORMAL"); !r) return std::unexpected(std::move(r.error()));
    if (auto r = conn.execute_batch(std::string(kSchemaSql)); !r) return std::unexpected(std::move(r.error()));
    if (options.create_query_indexes) create_query_indexes(conn);
    return conn;
}

}  // namespace vistrel::db
