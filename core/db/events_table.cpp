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
#include <unordered_set>
#include <utility>
#include <variant>

namespace vistrel::db {

const std::string_view EVENT_SELECT =
    "SELECT id, time, ts, source_id, source_name, rule_id, rule_name, kind, label, track_id, score, count, bbox, "
    "snapshot, clip, actions, throttled FROM events";

namespace {

constexpr std::uint64_t DEFAULT_LIMIT = 200;
constexpr std::uint64_t MAX_LIMIT = 2000;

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
    const auto f = static_cast<float>(d);
    if (!std::isfinite(f)) return std::nullopt;
    return f;
}

// Appends each path as a JSON string to a JSON array. Bytes are passed through as they are (SQLite's
// JSON functions do not insist on UTF-8), so every path comes back out byte for byte.
std::string json_array_of(std::span<const std::string> paths) {
    std::string out;
    json::write_list(out, paths, [](const std::string& path, std::string& text) {
        text += '"';
        for (const char ch : path) {
            const auto c = static_cast<unsigned char>(ch);
            if (c == '"' || c == '\\') {
                text += '\\';
                text += ch;
            } else if (c < 0x20) {
                static constexpr char HEX[] = "0123456789abcdef";
                text += "\\u00";
                text += HEX[c >> 4U];
                text += HEX[c & 0x0FU];
            } else {
                text += ch;
            }
        }
        text += '"';
    });
    return out;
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

StoreResult<EventRecord> event_from_row(const Statement& row) {
    EventRecord e;
#define VISTREL_COLUMN(target, read, index)                               \
    do {                                                                  \
        auto column_ = row.read(index);                                   \
        if (!column_) return std::unexpected(std::move(column_.error())); \
        target = std::move(*column_);                                     \
    } while (false)
    VISTREL_COLUMN(e.id, column_i64, 0);
    VISTREL_COLUMN(e.time, column_text, 1);
    VISTREL_COLUMN(e.ts, column_i64, 2);
    VISTREL_COLUMN(e.source_id, column_i64, 3);
    VISTREL_COLUMN(e.source_name, column_text, 4);
    VISTREL_COLUMN(e.rule_id, column_i64, 5);
    VISTREL_COLUMN(e.rule_name, column_text, 6);
    VISTREL_COLUMN(e.kind, column_text, 7);
    VISTREL_COLUMN(e.label, column_text, 8);
    std::optional<std::int64_t> track_id;
    VISTREL_COLUMN(track_id, column_opt_i64, 9);
    double score = 0.0;
    VISTREL_COLUMN(score, column_f64, 10);
    std::int64_t count = 0;
    VISTREL_COLUMN(count, column_i64, 11);
    std::optional<std::string> bbox;
    VISTREL_COLUMN(bbox, column_opt_text, 12);
    VISTREL_COLUMN(e.snapshot, column_opt_text, 13);
    VISTREL_COLUMN(e.clip, column_opt_text, 14);
    VISTREL_COLUMN(e.actions, column_opt_text, 15);
    std::int64_t throttled = 0;
    VISTREL_COLUMN(throttled, column_i64, 16);
#undef VISTREL_COLUMN
    // Integers keep their low 32 bits, as they were written from 32-bit values.
    if (track_id) e.track_id = static_cast<std::uint32_t>(static_cast<std::uint64_t>(*track_id) & 0xFFFFFFFFU);
    e.score = static_cast<float>(score);
    e.count = static_cast<std::uint32_t>(static_cast<std::uint64_t>(count) & 0xFFFFFFFFU);
    e.bbox = parse_bbox_text(bbox);
    e.throttled = throttled != 0;
    return e;
}

StoreResult<std::int64_t> insert_event(StoreConnection& conn, const NewEvent& event) {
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
    auto stmt = conn.prepare(
        "INSERT INTO events (time, ts, source_id, source_name, rule_id, rule_name, kind, label, track_id, score, "
        "count, bbox, throttled)\n             VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)");
    if (!stmt) return std::unexpected(std::move(stmt.error()));
    VISTREL_STORE_TRY(stmt->bind_text(1, event.time));
    VISTREL_STORE_TRY(stmt->bind_i64(2, event.ts));
    VISTREL_STORE_TRY(stmt->bind_i64(3, event.source_id));
    VISTREL_STORE_TRY(stmt->bind_text(4, event.source_name));
    VISTREL_STORE_TRY(stmt->bind_i64(5, event.rule_id));
    VISTREL_STORE_TRY(stmt->bind_text(6, event.rule_name));
    VISTREL_STORE_TRY(stmt->bind_text(7, event.kind));
    VISTREL_STORE_TRY(stmt->bind_text(8, event.label));
    VISTREL_STORE_TRY(stmt->bind_opt_i64(9, event.track_id ? std::optional<std::int64_t>(*event.track_id)
                                                            : std::nullopt));
    VISTREL_STORE_TRY(stmt->bind_f64(10, score));
    VISTREL_STORE_TRY(stmt->bind_i64(11, static_cast<std::int64_t>(event.count)));
    VISTREL_STORE_TRY(stmt->bind_opt_text(12, bbox));
    VISTREL_STORE_TRY(stmt->bind_i64(13, event.throttled ? 1 : 0));
    VISTREL_STORE_TRY(stmt->run());
    return conn.last_insert_rowid();
}

StoreResult<std::optional<EventRecord>> get_event_row(StoreConnection& conn, std::int64_t id) {
    auto stmt = conn.prepare(std::string(EVENT_SELECT) + " WHERE id = ?1");
    if (!stmt) return std::unexpected(std::move(stmt.error()));
    VISTREL_STORE_TRY(stmt->bind_i64(1, id));
    auto row = stmt->step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return std::optional<EventRecord>();
    auto event = event_from_row(*stmt);
    if (!event) return std::unexpected(std::move(event.error()));
    return std::optional<EventRecord>(std::move(*event));
}

StoreResult<std::vector<EventRecord>> query_events(StoreConnection& conn, const EventFilter& filter) {
    // The text is built from fixed pieces only; every value is a bound parameter.
    std::string sql(EVENT_SELECT);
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
    const std::uint64_t limit = filter.limit ? std::min(*filter.limit, MAX_LIMIT) : DEFAULT_LIMIT;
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
    std::vector<EventRecord> events;
    events.reserve(static_cast<std::size_t>(limit));
    for (;;) {
        auto row = stmt->step();
        if (!row) return std::unexpected(std::move(row.error()));
        if (!*row) break;
        auto event = event_from_row(*stmt);
        if (!event) return std::unexpected(std::move(event.error()));
        events.push_back(std::move(*event));
    }
    return events;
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
