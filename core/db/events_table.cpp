#include "db/events_table.hpp"

#include "db/store_internal.hpp"
#include "json/value.hpp"
#include "json/write.hpp"
#include "platform/log.hpp"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <limits>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <unordered_set>
#include <utility>
#include <variant>

namespace vistrel::db {

namespace {

constexpr std::uint64_t kDefaultLimit = 200;
constexpr std::uint64_t kMaxLimit = 2000;

// One column of a table row: its name, the type it is bound and read as, and whether the insert of a
// new row writes it.
template <class T>
struct Column {
    using type = T;
    std::string_view name;
    bool inserted = true;
};

// The event row, described once: every column in the order the statements name them, with its type.
// The insert, the select and the row reader are all derived from this list. The id comes from the
// store; snapshot, clip and action results are set later by their own statements.
constexpr std::tuple kEventColumns{
    Column<std::int64_t>{"id", false},
    Column<std::string>{"time"},
    Column<std::int64_t>{"ts"},
    Column<std::int64_t>{"source_id"},
    Column<std::string>{"source_name"},
    Column<std::int64_t>{"rule_id"},
    Column<std::string>{"rule_name"},
    Column<std::string>{"kind"},
    Column<std::string>{"label"},
    Column<std::optional<std::int64_t>>{"track_id"},
    Column<double>{"score"},
    Column<std::int64_t>{"count"},
    Column<std::optional<std::string>>{"bbox"},
    Column<std::optional<std::string>>{"snapshot", false},
    Column<std::optional<std::string>>{"clip", false},
    Column<std::optional<std::string>>{"actions", false},
    Column<std::int64_t>{"throttled"},
};

template <class Columns>
struct RowOfColumns;
template <class... T>
struct RowOfColumns<std::tuple<Column<T>...>> {
    using type = std::tuple<T...>;
};
// The values of one event row, column by column.
using EventRow = RowOfColumns<std::remove_const_t<decltype(kEventColumns)>>::type;

// The names of every column, or of the inserted ones, separated by ", ".
std::string column_names(bool inserted_only) {
    std::string out;
    std::apply(
        [&](const auto&... column) {
            ((!inserted_only || column.inserted ? (out += out.empty() ? "" : ", ", out += column.name, 0) : 0), ...);
        },
        kEventColumns);
    return out;
}

// Every read of events starts with this.
const std::string& event_select() {
    static const std::string sql = "SELECT " + column_names(false) + " FROM events";
    return sql;
}

// The inserted columns, bound to ?1, ?2, ... in order.
const std::string& event_insert() {
    static const std::string sql = [] {
        const std::size_t count = std::apply([](const auto&... column) { return (std::size_t{column.inserted} + ...); },
                                             kEventColumns);
        std::string values;
        for (std::size_t i = 1; i <= count; ++i) values += (i == 1 ? "?" : ", ?") + std::to_string(i);
        return "INSERT INTO events (" + column_names(true) + ") VALUES (" + values + ")";
    }();
    return sql;
}

// Every column, the id included, bound to ?1, ?2, ... in order. The id asked for is taken only when it
// lies above every id the store ever gave and no row holds it; otherwise the store gives the next one,
// so an id is never handed out twice, not even by a file created again after it was deleted.
const std::string& event_insert_as() {
    static const std::string sql = [] {
        const std::size_t count = std::tuple_size_v<EventRow>;
        std::string values =
            "CASE WHEN ?1 > COALESCE((SELECT seq FROM sqlite_sequence WHERE name = 'events'), 0) "
            "AND NOT EXISTS (SELECT 1 FROM events WHERE id = ?1) THEN ?1 END";
        for (std::size_t i = 2; i <= count; ++i) values += ", ?" + std::to_string(i);
        return "INSERT INTO events (" + column_names(false) + ") VALUES (" + values + ")";
    }();
    return sql;
}

// Binds the inserted columns of a row to ?1, ?2, ... as event_insert() numbers them.
template <std::size_t... I>
StoreResult<void> bind_inserted(Statement& stmt, const EventRow& row, std::index_sequence<I...>) {
    StoreResult<void> result;
    int index = 1;
    ((result = result && std::get<I>(kEventColumns).inserted ? stmt.bind_value(index++, std::get<I>(row)) : result),
     ...);
    return result;
}

// The nearest float of a double, as IEEE rounding gives it: beyond the float range an infinity,
// without the undefined behaviour of a plain cast there.
float nearest_float(double d) {
    constexpr double max = static_cast<double>(std::numeric_limits<float>::max());
    // FLT_MAX plus half its ulp: from there on, rounding gives infinity.
    constexpr double overflow = 0x1.ffffffp127;
    if (std::isnan(d)) return std::numeric_limits<float>::quiet_NaN();
    if (std::fabs(d) >= overflow) return d > 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
    if (std::fabs(d) > max) return d < 0 ? -std::numeric_limits<float>::max() : std::numeric_limits<float>::max();
    return static_cast<float>(d);
}

// A JSON number as a 32-bit float; none when it is no number or lies outside the float range.
std::optional<float> number_as_f32(const json::Value& v) {
    double d = 0.0;
    if (const auto* u = v.get_u64()) {
        d = static_cast<double>(*u);
    } else if (const auto* i = v.get_i64()) {
        d = static_cast<double>(*i);
    } else if (const auto* f = v.get_f64()) {
        d = *f;
    } else if (const auto* g = v.get_f32()) {
        d = static_cast<double>(*g);
    } else {
        return std::nullopt;
    }
    const float f = nearest_float(d);
    if (!std::isfinite(f)) return std::nullopt;
    return f;
}

// The low 32 bits of a stored integer: the columns were written from 32-bit values.
std::uint32_t low_32_bits(std::int64_t value) {
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(value) & 0xFFFFFFFFU);
}

EventRow row_of(const EventRecord& event) {
    std::optional<std::string> bbox;
    if (event.bbox) {
        bbox.emplace();
        json::write_box(*bbox, *event.bbox);
    }
    // SQLite binds NaN as NULL, which the NOT NULL score column refuses: the event would be lost.
    double score = static_cast<double>(event.score);
    if (!std::isfinite(event.score)) {
        log::warn("db", "event of rule {} has a non-finite score; stored as 0", event.rule_id);
        score = 0.0;
    }
    const auto track_id = event.track_id ? std::optional<std::int64_t>(*event.track_id) : std::nullopt;
    return EventRow{0,
                    event.time,
                    event.ts,
                    event.source_id,
                    event.source_name,
                    event.rule_id,
                    event.rule_name,
                    event.kind,
                    event.label,
                    track_id,
                    score,
                    static_cast<std::int64_t>(event.count),
                    std::move(bbox),
                    std::nullopt,
                    std::nullopt,
                    std::nullopt,
                    event.throttled ? 1 : 0};
}

EventRecord record_of(EventRow&& row) {
    auto&& [id, time, ts, source_id, source_name, rule_id, rule_name, kind, label, track_id, score, count, bbox,
            snapshot, clip, actions, throttled] = std::move(row);
    EventRecord e;
    e.id = id;
    e.time = std::move(time);
    e.ts = ts;
    e.source_id = source_id;
    e.source_name = std::move(source_name);
    e.rule_id = rule_id;
    e.rule_name = std::move(rule_name);
    e.kind = std::move(kind);
    e.label = std::move(label);
    if (track_id) e.track_id = low_32_bits(*track_id);
    e.score = nearest_float(score);
    e.count = low_32_bits(count);
    e.bbox = parse_bbox_text(bbox);
    e.snapshot = std::move(snapshot);
    e.clip = std::move(clip);
    e.actions = std::move(actions);
    e.throttled = throttled != 0;
    return e;
}

// The paths as a JSON array for json_each. Bytes are passed through as they are (SQLite's JSON
// functions do not insist on UTF-8), so every path comes back out byte for byte.
std::string json_array_of(std::span<const std::string> paths) {
    std::string out;
    json::write_list(out, paths, [](const std::string& path, std::string& text) { json::write_string_bytes(text, path); });
    return out;
}

// Reads every row of a statement that starts with event_select().
StoreResult<std::vector<EventRecord>> read_events(Statement& stmt, std::size_t expected = 0) {
    std::vector<EventRecord> events;
    events.reserve(expected);
    VISTREL_STORE_TRY(for_each_row_as<EventRow>(stmt, [&](EventRow&& row) { events.push_back(record_of(std::move(row))); }));
    return events;
}

}  // namespace

std::optional<Box> parse_bbox_text(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    auto value = json::parse(*text);
    if (!value) return std::nullopt;
    const json::Array* items = value->get_array();
    if (items == nullptr || items->size() != 4) return std::nullopt;
    Box box{};
    for (std::size_t i = 0; i < 4; ++i) {
        auto f = number_as_f32((*items)[i]);
        if (!f) return std::nullopt;
        box[i] = *f;
    }
    return box;
}

StoreResult<std::int64_t> insert_event(StoreConnection& conn, const EventRecord& event) {
    auto stmt = conn.prepare(event_insert());
    if (!stmt) return std::unexpected(std::move(stmt.error()));
    const EventRow row = row_of(event);
    VISTREL_STORE_TRY(bind_inserted(*stmt, row, std::make_index_sequence<std::tuple_size_v<EventRow>>{}));
    VISTREL_STORE_TRY(stmt->run());
    return conn.last_insert_rowid();
}

StoreResult<std::int64_t> insert_event_as(StoreConnection& conn, const EventRecord& event) {
    auto stmt = conn.prepare(event_insert_as());
    if (!stmt) return std::unexpected(std::move(stmt.error()));
    EventRow row = row_of(event);
    std::get<0>(row) = event.id;
    std::get<13>(row) = event.snapshot;
    std::get<14>(row) = event.clip;
    std::get<15>(row) = event.actions;
    VISTREL_STORE_TRY(std::apply([&](const auto&... value) { return stmt->bind_all(1, value...); }, row));
    VISTREL_STORE_TRY(stmt->run());
    return conn.last_insert_rowid();
}

StoreResult<std::int64_t> highest_event_id(StoreConnection& conn) {
    return count_rows(conn, "SELECT COALESCE((SELECT seq FROM sqlite_sequence WHERE name = 'events'), 0)");
}

StoreResult<void> set_event_actions(StoreConnection& conn, std::int64_t event_id, std::string_view actions,
                                    const std::optional<std::string>& snapshot, const std::optional<std::string>& clip) {
    auto stmt = conn.prepare(
        "UPDATE events SET actions = ?2, snapshot = COALESCE(?3, snapshot), clip = COALESCE(?4, clip) WHERE id = ?1");
    if (!stmt) return std::unexpected(std::move(stmt.error()));
    VISTREL_STORE_TRY(stmt->bind_i64(1, event_id));
    VISTREL_STORE_TRY(stmt->bind_text(2, actions));
    VISTREL_STORE_TRY(stmt->bind_opt_text(3, snapshot));
    VISTREL_STORE_TRY(stmt->bind_opt_text(4, clip));
    return stmt->run();
}

StoreResult<void> set_event_clip(StoreConnection& conn, std::int64_t event_id, std::string_view clip) {
    auto stmt = conn.prepare("UPDATE events SET clip = ?2 WHERE id = ?1");
    if (!stmt) return std::unexpected(std::move(stmt.error()));
    VISTREL_STORE_TRY(stmt->bind_i64(1, event_id));
    VISTREL_STORE_TRY(stmt->bind_text(2, clip));
    return stmt->run();
}

StoreResult<std::optional<EventRecord>> get_event_row(StoreConnection& conn, std::int64_t id) {
    auto stmt = conn.prepare(event_select() + " WHERE id = ?1");
    if (!stmt) return std::unexpected(std::move(stmt.error()));
    VISTREL_STORE_TRY(stmt->bind_i64(1, id));
    auto events = read_events(*stmt, 1);
    if (!events) return std::unexpected(std::move(events.error()));
    if (events->empty()) return std::optional<EventRecord>();
    return std::optional<EventRecord>(std::move(events->front()));
}

StoreResult<std::vector<EventRecord>> query_events(StoreConnection& conn, const EventFilter& filter) {
    // The text is built from fixed pieces only; every value is a bound parameter.
    std::string sql = event_select();
    sql += " WHERE 1=1";
    std::vector<std::variant<std::int64_t, std::string>> params;
    if (filter.source_id) {
        sql += " AND source_id = ?";
        params.emplace_back(*filter.source_id);
    }
    if (filter.rule_id) {
        sql += " AND rule_id = ?";
        params.emplace_back(*filter.rule_id);
    }
    if (filter.label && !filter.label->empty()) {
        sql += " AND label = ? COLLATE NOCASE";
        params.emplace_back(*filter.label);
    }
    if (filter.day && filter.day->size() == 10) {
        sql += " AND substr(time, 1, 10) = ?";
        params.emplace_back(*filter.day);
    }
    if (filter.before_id) {
        sql += " AND id < ?";
        params.emplace_back(*filter.before_id);
    }
    sql += " ORDER BY id DESC LIMIT ?";
    const std::uint64_t limit = filter.limit ? std::min(*filter.limit, kMaxLimit) : kDefaultLimit;
    params.emplace_back(static_cast<std::int64_t>(limit));

    auto stmt = conn.prepare(sql);
    if (!stmt) return std::unexpected(std::move(stmt.error()));
    int index = 1;
    for (const auto& param : params) {
        if (const auto* i = std::get_if<std::int64_t>(&param)) {
            VISTREL_STORE_TRY(stmt->bind_i64(index, *i));
        } else {
            VISTREL_STORE_TRY(stmt->bind_text(index, std::get<std::string>(param)));
        }
        ++index;
    }
    return read_events(*stmt, static_cast<std::size_t>(limit));
}

namespace {

void add_candidates(std::vector<std::string>& candidates, std::optional<std::string> snapshot,
                    std::optional<std::string> clip) {
    if (snapshot) candidates.push_back(std::move(*snapshot));
    if (clip) candidates.push_back(std::move(*clip));
}

}  // namespace

// One pass over the events answers for the whole list: a count per path would scan the table once
// per path (nothing indexes snapshot and clip), which turns a large purge into hours.
StoreResult<std::vector<std::string>> unreferenced_files(StoreConnection& conn, std::span<const std::string> paths) {
    std::vector<std::string> kept;
    if (paths.empty()) return kept;
    auto stmt = conn.prepare(
        "SELECT snapshot, clip FROM events WHERE snapshot IN (SELECT value FROM json_each(?1)) "
        "OR clip IN (SELECT value FROM json_each(?1))");
    if (!stmt) return std::unexpected(std::move(stmt.error()));
    VISTREL_STORE_TRY(stmt->bind_text(1, json_array_of(paths)));
    std::unordered_set<std::string> named(paths.begin(), paths.end());
    std::unordered_set<std::string> referenced;
    for (;;) {
        auto row = stmt->step();
        if (!row) return std::unexpected(std::move(row.error()));
        if (!*row) break;
        // The row matched through one column or both; the other may hold anything. A value that does
        // not read as text (a blob, invalid UTF-8) is not one of the paths the store hands out.
        for (int column = 0; column < 2; ++column) {
            auto text = stmt->column_opt_text(column);
            if (text && *text && named.contains(**text)) referenced.insert(std::move(**text));
        }
    }
    for (const auto& path : paths) {
        if (!referenced.contains(path)) kept.push_back(path);
    }
    return kept;
}

StoreResult<std::vector<std::string>> delete_event_rows(StoreConnection& conn, std::span<const std::int64_t> ids) {
    auto tx = conn.begin_write();
    if (!tx) return std::unexpected(std::move(tx.error()));
    auto del = conn.prepare("DELETE FROM events WHERE id = ?1");
    if (!del) return std::unexpected(std::move(del.error()));
    std::vector<std::string> candidates;
    for (const std::int64_t id : ids) {
        auto event = get_event_row(conn, id);
        if (!event) return std::unexpected(std::move(event.error()));
        if (*event) add_candidates(candidates, std::move((*event)->snapshot), std::move((*event)->clip));
        VISTREL_STORE_TRY(del->bind_i64(1, id));
        VISTREL_STORE_TRY(del->run());
        del->reset();
    }
    auto kept = unreferenced_files(conn, candidates);
    if (!kept) return std::unexpected(std::move(kept.error()));
    VISTREL_STORE_TRY(tx->commit());
    return kept;
}

StoreResult<std::vector<std::string>> purge_events_before(StoreConnection& conn, std::int64_t cutoff) {
    auto tx = conn.begin_write();
    if (!tx) return std::unexpected(std::move(tx.error()));
    std::vector<std::string> candidates;
    VISTREL_STORE_TRY(append_texts(conn, "SELECT snapshot, clip FROM events WHERE ts < ?1", cutoff, 2, candidates));
    VISTREL_STORE_TRY(run_with(conn, "DELETE FROM events WHERE ts < ?1", cutoff));
    auto kept = unreferenced_files(conn, candidates);
    if (!kept) return std::unexpected(std::move(kept.error()));
    VISTREL_STORE_TRY(tx->commit());
    return kept;
}

StoreResult<std::int64_t> count_rows(StoreConnection& conn, std::string_view sql) {
    auto stmt = conn.prepare(sql);
    if (!stmt) return std::unexpected(std::move(stmt.error()));
    auto row = stmt->step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return std::unexpected(StoreError{"query returned no rows", {}, 0});
    return stmt->column_i64(0);
}

StoreResult<StoreStats> event_stats(StoreConnection& conn) {
    char today[16] = {};
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    std::strftime(today, sizeof today, "%Y-%m-%d", &local);

    StoreStats stats;
    {
        auto stmt = conn.prepare("SELECT COUNT(*) FROM events WHERE substr(time,1,10) = ?1");
        if (!stmt) return std::unexpected(std::move(stmt.error()));
        VISTREL_STORE_TRY(stmt->bind_text(1, today));
        auto row = stmt->step();
        if (!row) return std::unexpected(std::move(row.error()));
        if (!*row) return std::unexpected(StoreError{"query returned no rows", {}, 0});
        auto n = stmt->column_i64(0);
        if (!n) return std::unexpected(std::move(n.error()));
        stats.events_today = *n;
    }
    const std::pair<std::int64_t*, const char*> counts[] = {
        {&stats.sources, "SELECT COUNT(*) FROM sources"},
        {&stats.rules, "SELECT COUNT(*) FROM rules"},
        {&stats.events, "SELECT COUNT(*) FROM events"},
        {&stats.sort_labels, "SELECT COUNT(*) FROM sort_labels"},
        {&stats.sort_examples, "SELECT COUNT(*) FROM sort_examples"},
    };
    for (const auto& [target, sql] : counts) {
        auto n = count_rows(conn, sql);
        if (!n) return std::unexpected(std::move(n.error()));
        *target = *n;
    }
    return stats;
}

}  // namespace vistrel::db
